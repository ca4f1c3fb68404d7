/*
 * Builds the byte images a test lays down for a program to read, and provides loopback sockets for
 * it to talk to. The record builders start from a filled buffer and overwrite just the fields a
 * test cares about, so the remaining bytes hold filler and not zeros. CallerPeer plays the remote
 * end: its constructor opens a listener and starts a thread that gathers what one connection
 * sends, and Received ends the wait and hands the bytes over. The program must have finished, or
 * at least connected, before Received is called.
 */
#include "bbs_fixture.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

RawRecord DropRecord(bool local, std::int16_t time_left, bool ansi, int seed) {
  // The cast further down keeps the bit pattern of a negative time: -1 is stored as 0xFFFF.
  RawRecord r(kDoorRecordSize, seed);
  r.Text(0, "JANE CALLER").Byte(kLocalLoginOffset, local ? 1 : 0).Byte(kAnsiOffset, ansi ? 1 : 0);
  r.Word(kTimeLeftOffset, static_cast<std::uint16_t>(time_left)).Byte(kComPortOffset, 1);
  r.Byte(kComDriverOffset, 0);
  return r;
}

RawRecord NodeConfiguration(int seed, const std::string& sysop) {
  RawRecord r(kNodeConfigSize, seed);
  r.Text(501, "MOSS BOARD").Text(532, sysop).Byte(5053, 0).Word(5054, 0);
  return r;
}

RawRecord Conference(const std::string& name, const std::string& path, bool enabled, int seed) {
  RawRecord r(kConferenceRecordSize, seed);
  r.Text(0, name).Text(17, path).Byte(691, enabled ? 1 : 0);
  return r;
}

RawRecord BoardTotalsRecord(std::int32_t total_calls, std::uint16_t today_calls, int seed) {
  RawRecord r(kBoardTotalsSize, seed);
  r.Long(0, static_cast<std::uint32_t>(total_calls)).Word(17, today_calls);
  return r;
}

std::vector<std::string> RunTimeErrorReport(const std::string& program,
                                            const std::string& error_line) {
  // The heading's 7 + 21 + 37 characters equal the 65 of the closing rule; error_line goes in as
  // given, so the caller supplies its indentation.
  const char box = '\xC4';
  return {"  VORLAN has intercepted a run-time error!",
          "",
          "  Exception: Your computer has attempted to execute an invalid",
          "  instruction due to an error in one of your programs,",
          "  namely: " + program,
          "",
          "  This is NOT a VORLAN error, but VORLAN is reporting the error so",
          "  you will know what program caused the error and so you can take",
          "  appropriate steps to prevent this same error from occuring again.",
          "",
          "  Please write down the information below and contact the publisher",
          "  of " + program + " so they may correct the problem. ",
          "  It might also be a good idea to write down WHEN this error occures,",
          "  it may be valuable information for the programmer.",
          "",
          "  " + std::string(7, box) + "[ ERROR INFORMATION ]" + std::string(37, box),
          error_line,
          "  " + std::string(65, box),
          ""};
}

std::string UserRecordBytes(const TestUser& user) {
  std::string record(kUserRecordSize, '\0');
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>('a' + i % 26);
  // Writes a length byte and then the text. A length of 0 or more is stored as given, even where
  // it disagrees with the text; a negative one means the text's real size. The text must fit in
  // the record, since replace would otherwise lengthen it.
  auto put_text = [&](std::size_t offset, const std::string& text, int length) {
    record[offset] = static_cast<char>(length >= 0 ? length : static_cast<int>(text.size()));
    record.replace(offset + 1, text.size(), text);
  };
  put_text(kUserNameOffset, user.name, user.name_length);
  put_text(kUserLocationOffset, user.location, -1);
  // Low byte first: 300 calls (0x012C) become 2C 01.
  record[kUserCallCountOffset] = static_cast<char>(user.calls & 0xFF);
  record[kUserCallCountOffset + 1] = static_cast<char>(user.calls >> 8);
  return record;
}

std::string UserFileBytes(const std::vector<TestUser>& users) {
  std::string bytes;
  for (const TestUser& user : users) bytes += UserRecordBytes(user);
  return bytes;
}

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

// Port 0 lets the kernel pick a free port, which getsockname then reads back, so tests running
// side by side don't collide. The caller owns the descriptor; port is set only on success.
int ListenOnLoopback(int& port, int backlog, int receive_buffer) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Set before listening, so that the window of accepted connections follows.
  if (receive_buffer != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      listen(fd, backlog) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

int ConnectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string LoopbackLine(int port) {
  return "connect:127.0.0.1:" + std::to_string(port);
}

CallerPeer::CallerPeer() {
  listener_ = ListenOnLoopback(port_);
  reader_ = std::thread([this] {
    // Once the program has ended, a connection it made is already waiting:
    // one last look after done_ finds it.
    pollfd p{listener_, POLLIN, 0};
    for (;;) {
      // Read before the poll, not after: a connection made between a timed-out poll and a later
      // check of done_ would be missed.
      const bool last = done_;
      if (poll(&p, 1, last ? 0 : 20) > 0) break;
      if (last) {
        received_ = "(no connection)";
        return;
      }
    }
    const int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    char buffer[65536];
    ssize_t n;
    // Runs until the other end closes or the read fails, so joining the thread waits for that too.
    while ((n = read(conn, buffer, sizeof buffer)) > 0)
      received_.append(buffer, static_cast<std::size_t>(n));
    close(conn);
  });
}

CallerPeer::~CallerPeer() {
  done_ = true;
  if (reader_.joinable()) reader_.join();
  close(listener_);
}

// The join is what makes received_ readable without a lock, and the joinable test lets this be
// called again and the destructor follow.
const std::string& CallerPeer::Received() {
  done_ = true;
  if (reader_.joinable()) reader_.join();
  return received_;
}

}  // namespace test_support
