// The kit's exit procedure in process: the chain, the run-time error report
// on the local screen and down the line, the port close, the screen restore,
// halts inside the procedure, ErrorLine and TimeLeftNow.
#include "door/exit_procedure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "kit_fixture.h"
#include "platform/dos/halt.h"

namespace {

namespace fs = std::filesystem;

const std::string kBox = "\xC4";
const std::string kProgram = "/bbs/doors/mossgate";

std::vector<std::string> ReportLines(const std::string& error_line) {
  return {"",
          "  VORLAN has intercepted a run-time error!",
          "",
          "  Exception: Your computer has attempted to execute an invalid",
          "  instruction due to an error in one of your programs,",
          "  namely: " + kProgram,
          "",
          "  This is NOT a VORLAN error, but VORLAN is reporting the error so",
          "  you will know what program caused the error and so you can take",
          "  appropriate steps to prevent this same error from occuring again.",
          "",
          "  Please write down the information below and contact the publisher",
          "  of " + kProgram + " so they may correct the problem. ",
          "  It might also be a good idea to write down WHEN this error occures,",
          "  it may be valuable information for the programmer.",
          "",
          "  " + std::string(7 * kBox.size(), kBox[0]) + "[ ERROR INFORMATION ]" +
              std::string(37, kBox[0]),
          error_line,
          "  " + std::string(65, kBox[0]),
          ""};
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

TEST_F(ExitProcedureTest, ErrorLineCoversEveryCode) {
  struct Text {
    int code;
    const char* text;
  };
  const Text texts[] = {{2, "File not found"},
                        {3, "Path not found"},
                        {4, "Too many open files"},
                        {5, "File access denied"},
                        {6, "Bad file handle"},
                        {12, "Bad file access code"},
                        {15, "Bad drive number"},
                        {16, "Can't remove current dir"},
                        {17, "Can't rename across drives"},
                        {100, "Disk read error, read past eof on Typed File"},
                        {101, "Disk write error"},
                        {102, "File not assigned"},
                        {103, "File not open"},
                        {104, "File not open for input"},
                        {105, "File not open for output"},
                        {106, "Bad numeric format"},
                        {150, "Disk is write-protected"},
                        {151, "Unknown diskette unit"},
                        {152, "Drive not ready"},
                        {153, "Unknown command"},
                        {154, "CRC error in data"},
                        {155, "Bad drive request structure length"},
                        {156, "Disk seek error"},
                        {157, "Unknown diskette type"},
                        {158, "Sector not found"},
                        {159, "Printer out of paper"},
                        {160, "Device write fault"},
                        {161, "Device read fault"},
                        {162, "Hardware failure"},
                        {200, "Division by zero"},
                        {201, "Range check"},
                        {202, "Stack overflow"},
                        {203, "Heap overflow (Not enough memory to run)"},
                        {204, "Bad pointer operation"},
                        {205, "Floating point overflow"},
                        {206, "Floating point underflow"},
                        {207, "Bad floating point operation"}};
  for (int code = 0; code <= 255; ++code) {
    std::string kind = "UNKNOWN ERROR";
    if (code >= 1 && code <= 99) kind = "DOS ERROR";
    if (code >= 100 && code <= 149) kind = "I/O ERROR";
    if (code >= 150 && code <= 199) kind = "CRITICAL ERROR";
    if (code >= 200 && code <= 249) kind = "FATAL ERROR";
    std::string text = "Unkown.";
    for (const auto& t : texts)
      if (t.code == code) text = t.text;
    ScreenClear();
    ErrorLine(static_cast<std::uint8_t>(code));
    EXPECT_EQ(Row(1), "  " + kind + ": " + text) << code;
    EXPECT_EQ(ScreenWhereY(), 2) << code;
  }
}

TEST_F(ExitProcedureTest, TimeLeftNowCountsWholeClockMinutes) {
  struct Case {
    int start_hour, start_minute, start_second;
    std::int16_t at_start;
    int hour, minute;
    std::int16_t expected;
  };
  const Case cases[] = {
      {10, 59, 0, 30, 11, 1, 28},
      {10, 59, 59, 30, 11, 0, 29},  // seconds play no part
      {10, 0, 0, 30, 10, 0, 30},
      {23, 58, 0, 10, 0, 3, 5},  // past midnight
      {22, 58, 0, 10, 0, 3, -55},
      {10, 30, 0, -32768, 10, 31, 32767},  // modulo 65,536
      {10, 31, 0, 32767, 10, 30, -32768},
      {12, 0, 0, 0, 11, 0, -1380},  // an earlier hour counts as the next day
  };
  for (const auto& c : cases) {
    Kit.TimeLeftAtStart = c.at_start;
    Kit.DoorStartTime =
        DosTime{static_cast<std::uint8_t>(c.start_hour), static_cast<std::uint8_t>(c.start_minute),
                static_cast<std::uint8_t>(c.start_second), 0};
    SetClock(c.hour, c.minute);
    EXPECT_EQ(TimeLeftNow(), c.expected)
        << c.start_hour << ":" << c.start_minute << " " << c.hour << ":" << c.minute;
  }
}

}  // namespace
