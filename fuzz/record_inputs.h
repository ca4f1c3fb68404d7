// The inputs of the record fuzz targets, shared with tools/make_fuzz_corpus,
// which writes their seeds: a header of fixed size, then each record file as
// its length and its bytes, so that a file holds whole records at their
// offsets and a mutation within a record keeps the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The header, then each file as its length (4 bytes, little-endian) and its
// bytes. A header or a length cut short by the end of the input reads as
// zeros, a file's bytes as far as the input goes.
struct RecordInput {
  std::string header;
  std::vector<std::string> files;
};

inline RecordInput ParseRecordInput(const std::uint8_t* data, std::size_t size,
                                    std::size_t header_size, std::size_t file_count) {
  std::size_t at = 0;
  const auto take = [&](std::size_t n) {
    const std::size_t start = at < size ? at : size;
    const std::size_t length = n < size - start ? n : size - start;
    at = start + length;
    return std::string(reinterpret_cast<const char*>(data) + start, length);
  };
  RecordInput input;
  input.header = take(header_size);
  input.header.resize(header_size, '\0');
  for (std::size_t i = 0; i < file_count; ++i) {
    std::string length = take(4);
    length.resize(4, '\0');
    std::size_t n = 0;
    for (int b = 3; b >= 0; --b) n = n << 8 | static_cast<std::uint8_t>(length[b]);
    input.files.push_back(take(n));
  }
  return input;
}

inline std::string JoinRecordInput(const RecordInput& input) {
  std::string joined = input.header;
  for (const std::string& file : input.files) {
    for (int b = 0; b < 4; ++b) joined.push_back(static_cast<char>(file.size() >> (8 * b) & 0xFF));
    joined += file;
  }
  return joined;
}

// fuzz_drop_records: the drop record PCEDOOR.DAn, then the node
// configuration EXPRESS.CFn. Header: flags, the node digit, start hour and
// minute, minutes until the write-back, a BBS colour to set (number, length
// of the sequence, the sequence).
namespace drop_records {
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kColourSequenceAt = 7;
enum Flag : std::uint8_t {
  kDropPresent = 1,
  kConfigPresent = 2,
  kDirectoryForDrop = 4,     // a directory stands where the drop record would be
  kDropGoneBeforeSave = 8,   // the drop record is removed before the write-back
  kTimeLeftNotUpdated = 16,  // the run does not update the time left
};
}  // namespace drop_records

// fuzz_board_files: CONFER.CFG, then BBS.DAT. Header: two conference
// numbers to look up, flags.
namespace board_files {
inline constexpr std::size_t kHeaderSize = 3;
enum Flag : std::uint8_t {
  kConferencesPresent = 1,
  kTotalsPresent = 2,
};
}  // namespace board_files

// fuzz_user_file: USERS.DAT. Header: flags, then for a sysop of its own the
// length of the name and the name.
namespace user_file {
inline constexpr std::size_t kHeaderSize = 34;
inline constexpr std::size_t kSysopAt = 2;
enum Flag : std::uint8_t {
  kConfigLoaded = 1,     // a node configuration with a sysop is loaded
  kRepeatedUsers = 2,    // the file's users are repeated past the caller table's size
  kSysopIsFirstUser = 4  // the sysop's name is that of the file's first user
};
}  // namespace user_file

}  // namespace fuzz
