// The door with a caller on line through the direct UART driver, on every
// chip type, as a BBS starts it: the built program on a node in a scratch
// drive C, COM1 connected to a TCP peer on 127.0.0.1. What reaches the
// caller, the exit code and the records must be those of the FOSSIL driver.
#include <gtest/gtest.h>

#include "caller_text/caller_output.h"
#include "door_data/kit_run_values.h"
#include "platform/runtime.h"
#include "port/uart_fixture.h"
#include "remote_run_fixture.h"

namespace {

using test_support::kFossilDriver;
using test_support::kUartDriver;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

struct Outcome {
  int status;
  std::string received, drop, config, ascii, ansi;
};

class UartRemoteRunTest : public ::testing::Test {
 protected:
  Outcome Run(int driver, const char* chip, bool with_users, bool attached = true) {
    node_.Make(driver);
    if (with_users)
      node_.c.Write("BBS/USERS.DAT", test_support::UserFileBytes({{"THE SYSOP", "MOSS", 900},
                                                                  {"ANN", "OSLO", 12},
                                                                  {"BOB", "RIGA", 30},
                                                                  {"CAROL", "BERN", 7}}));
    test_support::CallerPeer peer;
    RunOptions options = node_.Options(attached ? peer.Address() : "", driver);
    options.env["MOSSGATE_CLOCK"] = "2026-12-22T10:59:05";
    options.env["MOSSGATE_UART"] = chip;
    const RunResult r = RunProgram(options);
    Outcome o;
    o.status = r.status;
    if (!attached) {
      o.received = r.out;  // the local screen
      return o;
    }
    const ScratchDir& c = node_.c;
    o.received = peer.Received();
    o.drop = c.Read("PCE/PCEDOOR.DA0");
    o.config = c.Read("PCE/EXPRESS.CF0");
    if (c.Exists("WORK/TOP10.ASC")) o.ascii = c.Read("WORK/TOP10.ASC");
    if (c.Exists("WORK/TOP10.ANS")) o.ansi = c.Read("WORK/TOP10.ANS");
    return o;
  }

  test_support::RemoteNode node_;
};

const char* const kChips[] = {"8250B", "16450", "16550", "16550A"};

// A run with users writes its bulletins and sends the caller nothing; a run
// without the user file sends the caller the error line and the report.
TEST_F(UartRemoteRunTest, SameRunAsThroughTheFossilDriver) {
  for (bool with_users : {true, false}) {
    const Outcome fossil = Run(kFossilDriver, "16550A", with_users);
    EXPECT_EQ(fossil.status, with_users ? 0 : 103);
    EXPECT_EQ(fossil.ascii.empty(), !with_users);
    if (!with_users) {
      EXPECT_NE(fossil.received.find("VORLAN has intercepted"), std::string::npos);
    }
    for (const char* chip : kChips) {
      const Outcome uart = Run(kUartDriver, chip, with_users);
      EXPECT_EQ(uart.status, fossil.status) << chip;
      EXPECT_EQ(uart.received, fossil.received) << chip;
      EXPECT_EQ(uart.drop.substr(0, test_support::kComDriverOffset),
                fossil.drop.substr(0, test_support::kComDriverOffset))
          << chip;
      EXPECT_EQ(uart.drop.substr(test_support::kComDriverOffset + 1),
                fossil.drop.substr(test_support::kComDriverOffset + 1))
          << chip;
      EXPECT_EQ(uart.config, fossil.config) << chip;
      EXPECT_EQ(uart.ascii, fossil.ascii) << chip;
      EXPECT_EQ(uart.ansi, fossil.ansi) << chip;
    }
  }
}

TEST_F(UartRemoteRunTest, PortWithoutAttachmentFailsToOpen) {
  for (const char* chip : kChips) {
    const Outcome o = Run(kUartDriver, chip, true, false);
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
