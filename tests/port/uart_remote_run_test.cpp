// The door with a caller on line through the direct UART driver, on every
// chip type, as a BBS starts it: the built program on a node in a scratch
// drive C, COM1 connected to a TCP peer on 127.0.0.1. What reaches the
// caller, the exit code and the records must be those of the FOSSIL driver.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/user_file_scan.h"
#include "caller_text/caller_output.h"
#include "door/door_test_support.h"
#include "door/kit_run_values.h"
#include "platform/runtime.h"
#include "port/uart_fixture.h"

namespace {

namespace fs = std::filesystem;
using door_test::DropRecord;
using door_test::NodeConfiguration;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

// A caller's end of the line: takes one connection and keeps what arrives.
class Peer {
 public:
  Peer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 1);
    reader_ = std::thread([this] {
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char buffer[4096];
      ssize_t n;
      while ((n = read(conn, buffer, sizeof buffer)) > 0) received_.append(buffer, n);
      close(conn);
    });
  }
  ~Peer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (reader_.joinable()) reader_.join();
  }
  std::string Address() const { return "connect:127.0.0.1:" + std::to_string(port_); }
  const std::string& Received() {
    if (reader_.joinable()) reader_.join();
    return received_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::string received_;
};

std::string UserRecord(const std::string& name, std::uint16_t calls) {
  std::string record(kUserRecordSize, ' ');
  record[0] = static_cast<char>(name.size());
  record.replace(1, name.size(), name);
  record[kUserCallCountOffset] = static_cast<char>(calls & 0xFF);
  record[kUserCallCountOffset + 1] = static_cast<char>(calls >> 8);
  return record;
}

struct Outcome {
  int status;
  std::string received, drop, config, ascii, ansi;
};

class UartRemoteRunTest : public ::testing::Test {
 protected:
  void Node(bool with_users) {
    fs::remove_all(c_.path());
    fs::create_directories(c_.path() + "/PCE");
    if (with_users)
      c_.Write("BBS/USERS.DAT", UserRecord("THE SYSOP", 900) + UserRecord("ANN", 12) +
                                    UserRecord("BOB", 30) + UserRecord("CAROL", 7));
    c_.Write("WORK/MOSSGATE.CFG", "|07\r\n|14\r\n|15\r\n|11\r\n|00\r\n");
  }

  Outcome Run(int driver, const char* chip, bool with_users, bool attached = true) {
    Node(with_users);
    c_.Write("PCE/PCEDOOR.DA0",
             DropRecord(false, 30, true).Byte(door_test::kComDriverOffset, driver).bytes);
    c_.Write("PCE/EXPRESS.CF0", NodeConfiguration().bytes);
    Peer peer;
    RunOptions options;
    options.args = {"TOP10"};
    options.env = {{"MOSSGATE_DRIVE_C", c_.path()},
                   {"MOSSGATE_CLOCK", "2026-12-22T10:59:05"},
                   {"PCEXPRESS", "C:\\PCE"},
                   {"MOSSGATE_UART", chip},
                   {"MOSSGATE_FOSSIL", driver == 3 ? "on" : "off"}};
    if (attached) options.env["MOSSGATE_COM1"] = peer.Address();
    options.cwd = c_.path() + "/WORK";
    const RunResult r = RunProgram(options);
    Outcome o;
    o.status = r.status;
    if (!attached) {
      o.received = r.out;  // the local screen
      return o;
    }
    o.received = peer.Received();
    o.drop = c_.Read("PCE/PCEDOOR.DA0");
    o.config = c_.Read("PCE/EXPRESS.CF0");
    if (c_.Exists("WORK/TOP10.ASC")) o.ascii = c_.Read("WORK/TOP10.ASC");
    if (c_.Exists("WORK/TOP10.ANS")) o.ansi = c_.Read("WORK/TOP10.ANS");
    return o;
  }

  ScratchDir c_;
};

const char* const kChips[] = {"8250B", "16450", "16550", "16550A"};

// A run with users writes its bulletins and sends the caller nothing; a run
// without the user file sends the caller the error line and the report.
TEST_F(UartRemoteRunTest, SameRunAsThroughTheFossilDriver) {
  for (bool with_users : {true, false}) {
    const Outcome fossil = Run(3, "16550A", with_users);
    EXPECT_EQ(fossil.status, with_users ? 0 : 103);
    EXPECT_EQ(fossil.ascii.empty(), !with_users);
    if (!with_users) {
      EXPECT_NE(fossil.received.find("VORLAN has intercepted"), std::string::npos);
    }
    for (const char* chip : kChips) {
      const Outcome uart = Run(0, chip, with_users);
      EXPECT_EQ(uart.status, fossil.status) << chip;
      EXPECT_EQ(uart.received, fossil.received) << chip;
      EXPECT_EQ(uart.drop.substr(0, door_test::kComDriverOffset),
                fossil.drop.substr(0, door_test::kComDriverOffset))
          << chip;
      EXPECT_EQ(uart.drop.substr(door_test::kComDriverOffset + 1),
                fossil.drop.substr(door_test::kComDriverOffset + 1))
          << chip;
      EXPECT_EQ(uart.config, fossil.config) << chip;
      EXPECT_EQ(uart.ascii, fossil.ascii) << chip;
      EXPECT_EQ(uart.ansi, fossil.ansi) << chip;
    }
  }
}

TEST_F(UartRemoteRunTest, PortWithoutAttachmentFailsToOpen) {
  for (const char* chip : kChips) {
    const Outcome o = Run(0, chip, true, false);
    EXPECT_EQ(o.status, 202) << chip;
    EXPECT_NE(o.received.find("\r\nFailed to open port...\r\nError code: 202\r\n"),
              std::string::npos)
        << o.received;
  }
}

// A line whose carrier drops after the first bytes have gone out.
class HangingUpLine : public UartTestLine {
 public:
  std::size_t hang_up_after = 100;
  std::size_t Transmit(const std::uint8_t* data, std::size_t count) override {
    const std::size_t n = UartTestLine::Transmit(data, count);
    if (sent.size() >= hang_up_after) lines.dcd = lines.dsr = false;
    return n;
  }
};

class UartCarrierTest : public UartFixture {};

TEST_F(UartCarrierTest, CarrierLossMidOutputEndsWith99) {
  for (UartChipType type : {UartChipType::k8250B, UartChipType::k16550A}) {
    StartPc(type);
    HangingUpLine hanging;
    chip = AddUart(0x3F8, 4, type, &hanging);
    Kit = KitRunValues{};
    Kit.LocalMode = false;
    Kit.CarrierCheck = true;
    const int status = RunHalting([] {
      PortOps.PortOpen(Kit.CallerPort, 0, ReceiveBufferSize, TransmitBufferSize);
      ASSERT_EQ(PortStatus, 0);
      PortSetDtr(Kit.CallerPort, true);
      PortSetRts(Kit.CallerPort, true);
      PortSetHardwareFlow(Kit.CallerPort, 4000, 500, 10);
      for (int i = 0; i < 10000; ++i) CallerWriteLn("A line of the bulletin for the caller");
    });
    EXPECT_EQ(status, 99);
    EXPECT_GE(hanging.sent.size(), hanging.hang_up_after);
    EXPECT_LT(hanging.sent.size(), 10000u * 39);
    Kit = KitRunValues{};
    RemoveUarts();
  }
}

}  // namespace
