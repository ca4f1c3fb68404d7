// The kit's exit procedure in process: the chain, the run-time error report
// on the local screen and down the line, the port close, the screen restore,
// halts inside the procedure and ErrorLine.
#include "door/exit_procedure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "bbs_fixture.h"
#include "door_data/kit_fixture.h"
#include "platform/dos/halt.h"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = "/bbs/doors/mossgate";

// The report as the caller's screen gets it: a new line after the clear
// screen, then the report itself.
std::vector<std::string> ReportLines(const std::string& error_line) {
  std::vector<std::string> lines = {""};
  for (const std::string& line : test_support::RunTimeErrorReport(kProgram, error_line))
    lines.push_back(line);
  return lines;
}

// The port the exit procedure closes, and the calls made on it.
struct FakePort {
  std::string sent;
  std::vector<std::string> calls;
  bool carrier = true;
} fake;

std::uint8_t FakeModemStatus(PortRecord*) {
  return fake.carrier ? 0xB0 : 0x30;
}
std::uint8_t FakeLineStatus(PortRecord*) {
  fake.calls.push_back("LineStatus");
  return 0x20;  // holding register empty, transmitter still busy
}
bool FakeTransmitReady(PortRecord*) {
  return true;
}
void FakePutChar(PortRecord*, std::uint8_t b) {
  fake.sent.push_back(static_cast<char>(b));
}
void FakeFlush(PortRecord*, bool receive, bool transmit) {
  fake.calls.push_back(std::string("Flush ") + (receive ? "rx" : "") + (transmit ? "tx" : ""));
}
void FakeClose(PortRecord*& port) {
  fake.calls.push_back("Close");
  port = nullptr;
}

int chained_runs = 0;
void NextInChain() {
  ++chained_runs;
}

class ExitProcedureTest : public door_test::KitFixture {
 protected:
  void SetUp() override {
    KitFixture::SetUp();
    fake = FakePort{};
    chained_runs = 0;
    Kit.SavedTextAttr = 0x1E;
    Kit.SavedVideoMode = 3;
    SetScreenTextAttr(0x4F);
    ScreenClear();
  }
  void GoRemote() {
    PortOps.PortModemStatus = FakeModemStatus;
    PortOps.PortLineStatus = FakeLineStatus;
    PortOps.PortTransmitReady = FakeTransmitReady;
    PortOps.PortPutChar = FakePutChar;
    PortOps.PortFlush = FakeFlush;
    PortOps.PortClose = FakeClose;
    Kit.LocalMode = false;
    Kit.CarrierCheck = true;
    Kit.AnsiEnabled = true;
    Kit.CallerPort = &port_;
  }
  // Runs body with the kit's procedure installed in front of NextInChain.
  static int RunWithKitExit(void (*body)()) {
    return RunHalting([body] {
      SavedExitProc = NextInChain;
      ExitProc = KitExitProcedure;
      body();
    });
  }
  static std::vector<std::string> ScreenLines(int rows) {
    std::vector<std::string> lines;
    for (int row = 1; row <= rows; ++row) lines.push_back(Row(row));
    return lines;
  }

  PortRecord port_;
};

TEST_F(ExitProcedureTest, EveryHaltRunsItOnceThenTheRestOfTheChain) {
  FileMode = 0x22;
  ScreenWrite("kept");
  EXPECT_EQ(RunWithKitExit([] { Halt(7); }), 7);
  EXPECT_EQ(chained_runs, 1);
  EXPECT_EQ(FileMode, kDefaultFileMode);
  EXPECT_EQ(ScreenTextAttr(), 0x1E);
  EXPECT_EQ(ScreenVideoMode(), 3);
  // The mode was already right, so the screen was not switched (and cleared).
  EXPECT_EQ(Row(1), "kept");
}

TEST_F(ExitProcedureTest, VideoModeFoundAtStartIsPutBack) {
  SetScreenVideoMode(2);
  EXPECT_EQ(RunWithKitExit([] { Halt(0); }), 0);
  EXPECT_EQ(ScreenVideoMode(), 3);
  EXPECT_EQ(ScreenTextAttr(), 0x1E);
}

TEST_F(ExitProcedureTest, RunTimeErrorIsReportedOnTheLocalScreen) {
  EXPECT_EQ(RunWithKitExit([] { RunError(kIoFileNotOpen); }), kIoFileNotOpen);
  std::vector<std::string> shown = ReportLines("  I/O ERROR: File not open");
  shown[12].pop_back();  // the screen rows are read without trailing blanks
  EXPECT_EQ(ScreenLines(20), shown);
  // The kit took the error over: no message of the platform's follows.
  EXPECT_FALSE(RunTimeErrorPending);
  EXPECT_EQ(ExitCode, 0);
  EXPECT_EQ(Row(21), "");
  EXPECT_EQ(chained_runs, 1);
  EXPECT_EQ(ScreenTextAttr(), 0x1E);
}

TEST_F(ExitProcedureTest, RemoteReportGoesDownTheLineThenThePortIsClosed) {
  GoRemote();
  EXPECT_EQ(RunWithKitExit([] { RunError(kDosFileNotFound); }), kDosFileNotFound);
  std::string expected = "\x1b[0;37;40m\x1b[2J";
  for (const auto& line : ReportLines("  DOS ERROR: File not found")) expected += line + "\r\n";
  EXPECT_EQ(fake.sent, expected);
  // Carrier present and the transmitter busy: drained, input emptied, closed.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"LineStatus", "Flush rx", "Close"}));
  EXPECT_EQ(Kit.CallerPort, nullptr);
  EXPECT_FALSE(Kit.CarrierCheck);
}

TEST_F(ExitProcedureTest, PortIsClosedWithoutDrainWhenTheCallerIsGone) {
  GoRemote();
  fake.carrier = false;
  EXPECT_EQ(RunWithKitExit([] { Halt(0); }), 0);
  EXPECT_EQ(fake.sent, "");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"Flush rx", "Close"}));
}

TEST_F(ExitProcedureTest, LocalModeMakesNoPortOperation) {
  GoRemote();
  Kit.LocalMode = true;
  Kit.CarrierCheck = false;
  EXPECT_EQ(RunWithKitExit([] { RunError(kIoFileNotOpen); }), kIoFileNotOpen);
  EXPECT_EQ(fake.sent, "");
  EXPECT_TRUE(fake.calls.empty());
}

// A write-back that fails inside the procedure is a run-time error of its
// own: the rest is abandoned (no report, no close, no restore), the chain
// goes on, and the platform reports the new error.
TEST_F(ExitProcedureTest, FailedWriteBackAbandonsTheRest) {
  GoRemote();
  fs::create_symlink("/dev/full", HomeFile("PCEDOOR.DA0"));
  Kit.DoorRecordLoaded = true;
  EXPECT_EQ(RunWithKitExit([] { RunError(kIoFileNotOpen); }), kIoDiskWriteError);
  EXPECT_EQ(chained_runs, 1);
  EXPECT_EQ(fake.sent, "");
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(ScreenTextAttr(), 0x4F);
  EXPECT_EQ(Row(1), "Runtime error 101");
}

TEST_F(ExitProcedureTest, CarrierLostDuringTheReportEndsWith99) {
  GoRemote();
  fake.carrier = false;
  EXPECT_EQ(RunWithKitExit([] { RunError(kIoFileNotOpen); }), 99);
  EXPECT_EQ(chained_runs, 1);
  EXPECT_EQ(fake.sent, "");
  EXPECT_TRUE(fake.calls.empty());  // the port layer's clean-up closes it
  EXPECT_EQ(Row(1), "No carrier..., Exiting with error level 99.");
  EXPECT_EQ(Row(2), "");
}

// The class follows the code's range; the meaning comes from the kit's table
// (first and last entries of each range shown), "Unkown." for a code the
// table lacks.
TEST_F(ExitProcedureTest, ErrorLineNamesClassAndMeaning) {
  struct Case {
    int code;
    const char* line;
  };
  const Case cases[] = {
      {0, "  UNKNOWN ERROR: Unkown."},
      {1, "  DOS ERROR: Unkown."},
      {2, "  DOS ERROR: File not found"},
      {17, "  DOS ERROR: Can't rename across drives"},
      {99, "  DOS ERROR: Unkown."},
      {100, "  I/O ERROR: Disk read error, read past eof on Typed File"},
      {106, "  I/O ERROR: Bad numeric format"},
      {149, "  I/O ERROR: Unkown."},
      {150, "  CRITICAL ERROR: Disk is write-protected"},
      {162, "  CRITICAL ERROR: Hardware failure"},
      {199, "  CRITICAL ERROR: Unkown."},
      {200, "  FATAL ERROR: Division by zero"},
      {207, "  FATAL ERROR: Bad floating point operation"},
      {208, "  FATAL ERROR: Unkown."},
      {249, "  FATAL ERROR: Unkown."},
      {250, "  UNKNOWN ERROR: Unkown."},
      {255, "  UNKNOWN ERROR: Unkown."},
  };
  for (const Case& c : cases) {
    ScreenClear();
    ErrorLine(static_cast<std::uint8_t>(c.code));
    EXPECT_EQ(Row(1), c.line) << c.code;
    EXPECT_EQ(ScreenWhereY(), 2) << c.code;
  }
}

}  // namespace
