// Shared fixtures of the tests and benchmarks that stand in for a BBS: its
// records (drop record, node configuration, conferences, board totals, user
// file), the kit's run-time error report as a caller reads it, and the
// caller's end of a TCP line on 127.0.0.1.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/user_file_scan.h"
#include "door_data/bbs_records.h"

namespace test_support {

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
  // The record as the bytes of a memory copy (DoorCopy.bytes and the like).
  template <std::size_t N>
  std::array<std::uint8_t, N> Array() const {
    if (bytes.size() != N) throw std::logic_error("record size differs from the copy's");
    std::array<std::uint8_t, N> copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    return copy;
  }
};

// Drop record offsets the tests set.
inline constexpr std::size_t kComPortOffset = 1306;
inline constexpr std::size_t kTimeLeftOffset = 1317;
inline constexpr std::size_t kAnsiOffset = 1319;
inline constexpr std::size_t kLocalLoginOffset = 1383;
inline constexpr std::size_t kComDriverOffset = 1384;

// A drop record for a caller at the node's keyboard (local) or on COM1.
RawRecord DropRecord(bool local, std::int16_t time_left, bool ansi = false, int seed = 1);

// A node configuration with the given sysop and no port resources given.
RawRecord NodeConfiguration(int seed = 2, const std::string& sysop = "THE SYSOP");

// One conference of CONFER.CFG: its name, message base path and whether the
// message base is on.
RawRecord Conference(const std::string& name, const std::string& path = "", bool enabled = false,
                     int seed = 3);

// The first record of BBS.DAT with the board's total and today's calls.
RawRecord BoardTotalsRecord(std::int32_t total_calls, std::uint16_t today_calls, int seed = 4);

// The line the bulletin run shows (without its CR LF) when the user file cannot be opened.
inline const std::string kMissingUserFileLine =
    "ERROR! FILE .\\USERS.DAT NOT FOUND. PLEASE READ THE DOCS!";

// The lines of the kit's run-time error report, from its heading to the blank
// line that ends it, for the program at that path; error_line is the line
// naming the error ("  I/O ERROR: File not open").
std::vector<std::string> RunTimeErrorReport(const std::string& program,
                                            const std::string& error_line);

struct TestUser {
  std::string name;
  std::string location;
  std::uint16_t calls = 0;
  int name_length = -1;  // length byte to store instead of name.size()
};

// One 1,781-byte user record; the bytes the ranking ignores are filled with
// a pattern so that a scan reading them would show.
std::string UserRecordBytes(const TestUser& user);
std::string UserFileBytes(const std::vector<TestUser>& users);

// A TCP socket listening on 127.0.0.1 at a port the system picks, closed
// on exec; receive_buffer, when not 0, is the accepted sockets' window.
int ListenOnLoopback(int& port, int backlog = 1, int receive_buffer = 0);
// A connection to the port on 127.0.0.1, or -1.
int ConnectToLoopback(int port);
// The COM attachment setting that connects to the port on 127.0.0.1.
std::string LoopbackLine(int port);

// The caller's end of the line: takes one connection and keeps everything
// that arrives until the program closes its end.
class CallerPeer {
 public:
  CallerPeer();
  ~CallerPeer();
  CallerPeer(const CallerPeer&) = delete;
  CallerPeer& operator=(const CallerPeer&) = delete;

  std::string Address() const { return LoopbackLine(port_); }
  // What arrived; call it once the program has ended. "(no connection)"
  // when the program never connected.
  const std::string& Received();

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread reader_;
  std::string received_;
};

}  // namespace test_support
