// Fixtures of the door kit tests: raw BBS records with every byte set, and a
// node of a BBS in a scratch drive C for runs of the built program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "door/bbs_records.h"
#include "test_support.h"

namespace door_test {

// A record whose every byte is set (so carried-through bytes show), with
// named fields written on top.
struct RawRecord {
  std::string bytes;

  RawRecord(std::size_t size, int seed) : bytes(size, '\0') {
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 17 + 1) & 0xFF);
  }
  RawRecord& Byte(std::size_t offset, std::uint8_t value) {
    bytes[offset] = static_cast<char>(value);
    return *this;
  }
  RawRecord& Word(std::size_t offset, std::uint16_t value) {
    Byte(offset, value & 0xFF);
    return Byte(offset + 1, value >> 8);
  }
  RawRecord& Long(std::size_t offset, std::uint32_t value) {
    Word(offset, value & 0xFFFF);
    return Word(offset + 2, value >> 16);
  }
  RawRecord& Text(std::size_t offset, const std::string& text) {
    Byte(offset, static_cast<std::uint8_t>(text.size()));
    bytes.replace(offset + 1, text.size(), text);
    return *this;
  }
};

// Drop record offsets the tests set.
inline constexpr std::size_t kComPortOffset = 1306;
inline constexpr std::size_t kTimeLeftOffset = 1317;
inline constexpr std::size_t kAnsiOffset = 1319;
inline constexpr std::size_t kLocalLoginOffset = 1383;
inline constexpr std::size_t kComDriverOffset = 1384;

// A drop record for a caller at the node's keyboard (local) or on COM1.
inline RawRecord DropRecord(bool local, std::int16_t time_left, bool ansi = false, int seed = 1) {
  RawRecord r(kDoorRecordSize, seed);
  r.Text(0, "JANE CALLER").Byte(kLocalLoginOffset, local ? 1 : 0).Byte(kAnsiOffset, ansi ? 1 : 0);
  r.Word(kTimeLeftOffset, static_cast<std::uint16_t>(time_left)).Byte(kComPortOffset, 1);
  r.Byte(kComDriverOffset, 0);
  return r;
}

// A node configuration with no port resources given.
inline RawRecord NodeConfiguration(int seed = 2) {
  RawRecord r(kNodeConfigSize, seed);
  r.Text(501, "MOSS BOARD").Text(532, "THE SYSOP").Byte(5053, 0).Word(5054, 0);
  return r;
}

inline std::string Utf8(const std::string& cp437) {
  return test_support::Cp437ToUtf8(cp437);
}

// The text lines of the plain presenter's output (split at CR LF).
inline std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = out.find("\r\n", start);
    if (end == std::string::npos) {
      if (start < out.size()) lines.push_back(out.substr(start));
      return lines;
    }
    lines.push_back(out.substr(start, end - start));
    start = end + 2;
  }
}

}  // namespace door_test
