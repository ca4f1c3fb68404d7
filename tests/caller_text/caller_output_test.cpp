// The caller output path against a fake serial port: what reaches the caller,
// what the local screen shows, the carrier check and the transmitter wait.
#include "caller_text/caller_output.h"

#include <gtest/gtest.h>

#include <string>

#include "bbs_fixture.h"
#include "caller_text/pipe_codes.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "platform/screen/screen.h"
#include "platform/settings/host_settings.h"
#include "port/port_interface.h"

namespace {

// Calls the caller output routines with the port operations replaced by fakes that record into the
// global line, and with handlers on interrupts 15h and 2Fh that count idle calls. SetUp starts the
// emulated PC, installs these and resets the run values; GoRemote then switches a test to the path
// that uses the port. Tests compare line.sent for the caller's side with Row for the local screen,
// and use RunHalting where the routine is expected to end the run.
const std::string E = "\x1b[";

// The caller's end of the line: what was sent, and the lines the door sees.
struct FakeLine {
  std::string sent;
  bool carrier = true;
  int busy_polls = 0;  // PortTransmitReady answers false this many times
  int port_calls = 0;
  int desqview_idle = 0;
  int multiplex_idle = 0;
} line;

// The two values differ in bit 80h alone (B0h = 30h + 80h), so that bit is what tells the door the
// carrier is there.
std::uint8_t FakeModemStatus(PortRecord*) {
  ++line.port_calls;
  return line.carrier ? 0xB0 : 0x30;
}
bool FakeTransmitReady(PortRecord*) {
  ++line.port_calls;
  if (line.busy_polls > 0) {
    --line.busy_polls;
    return false;
  }
  return true;
}
void FakePutChar(PortRecord*, std::uint8_t b) {
  ++line.port_calls;
  line.sent.push_back(static_cast<char>(b));
}
// Counts one AX value and ignores other calls to the interrupt, so unrelated services do not
// disturb the totals.
void CountInt15(Registers& r) {
  if (r.ax == 0x1000) ++line.desqview_idle;
}
void CountInt2F(Registers& r) {
  if (r.ax == 0x1680) ++line.multiplex_idle;
}

// Reads the row back without its trailing blanks and NULs, so expected texts need no padding and a
// cleared row compares equal to "".
std::string Row(int row) {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column)
    text.push_back(static_cast<char>(ScreenCellAt(column, row).ch));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

class CallerOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostSettings settings;
    settings.screen = ScreenPresentation::kOff;
    StartEmulatedPc(settings);
    saved_ops_ = PortOps;
    PortOps.PortModemStatus = FakeModemStatus;
    PortOps.PortTransmitReady = FakeTransmitReady;
    PortOps.PortPutChar = FakePutChar;
    SetIntVec(0x15, CountInt15);
    SetIntVec(0x2F, CountInt2F);
    // The line is a global: without this its counters and sent bytes would carry over into the
    // next test, or into the next case where a test calls SetUp in a loop.
    line = FakeLine{};
    Kit = KitRunValues{};
    DoorCopy = DoorRecord{};
    NodeConfigCopy = NodeConfig{};
    ScreenClear();
  }
  void TearDown() override {
    PortOps = saved_ops_;
    Kit = KitRunValues{};
  }
  // A caller on line: remote mode with carrier checking.
  void GoRemote() {
    Kit.LocalMode = false;
    Kit.CarrierCheck = true;
    Kit.CallerPort = &port_;
  }

  // Lends its address to Kit.CallerPort; the fakes ignore the record they are handed.
  PortRecord port_;
  PortOperationTable saved_ops_{};
};

struct LineCase {
  std::string text;
  std::string sent;
  std::string shown;  // row 1 of the local screen
};

TEST_F(CallerOutputTest, WriteLnSendsTheLineWithCrLfAndShowsIt) {
  const std::string a254(254, 'a'), a255(255, 'a');
  // The lengths sit around the 255-byte limit, which the line end shares with the text: of 300
  // characters, 45 are lost and CR LF with them.
  const LineCase cases[] = {
      {"", "\r\n", ""},
      {"Plain text, no codes.", "Plain text, no codes.\r\n", "Plain text, no codes."},
      {a254, a254 + "\r", a254.substr(0, 80)},  // CR fits, LF does not
      {a255, a255, a255.substr(0, 80)},
      {std::string(300, 'b'), std::string(255, 'b'), std::string(80, 'b')},
  };
  for (const auto& c : cases) {
    // Gives each case an empty line and a cleared screen; otherwise the sent bytes would add up
    // and the text would land below row 1.
    SetUp();
    GoRemote();
    CallerWriteLn(c.text);
    EXPECT_EQ(line.sent, c.sent) << c.text.size();
    EXPECT_EQ(Row(1), c.shown) << c.text.size();
  }
}

TEST_F(CallerOutputTest, EmptyLineMovesTheLocalCursorDown) {
  GoRemote();
  CallerWriteLn("");
  EXPECT_EQ(ScreenWhereX(), 1);
  EXPECT_EQ(ScreenWhereY(), 2);
}

TEST_F(CallerOutputTest, WriteAndNewLineAppendNothingElse) {
  GoRemote();
  CallerWrite("one");
  CallerNewLine();
  CallerWrite("two");
  EXPECT_EQ(line.sent, "one\r\ntwo");
  EXPECT_EQ(Row(1), "one");
  EXPECT_EQ(Row(2), "two");
}

TEST_F(CallerOutputTest, LocalModeTouchesNoPort) {
  Kit.LocalMode = true;
  Kit.CarrierCheck = false;
  line.carrier = false;
  CallerWriteLn("local only");
  CallerWrite("x");
  CallerNewLine();
  CallerClearScreen();
  CallerWrite("after");
  // The count covers status reads, ready polls and sent bytes alike, so zero means that none of
  // the three fakes was called.
  EXPECT_EQ(line.port_calls, 0);
  EXPECT_EQ(Row(1), "after");
}

TEST_F(CallerOutputTest, QuietModeKeepsBellsFromTheLocalScreenOnly) {
  GoRemote();
  Kit.QuietMode = true;
  CallerWriteLn("\aring\a");
  EXPECT_EQ(line.sent, "\aring\a\r\n");
  EXPECT_EQ(Row(1), "ring");
  // The line end still takes effect on the local screen although the bells around the text are
  // held back.
  EXPECT_EQ(ScreenWhereY(), 2);
}

// Pipe codes first, then macros, then @-colours: a macro value holding "|"
// reaches the caller as written, one holding an @-colour code is expanded.
TEST_F(CallerOutputTest, ExpansionOrderIsPipeMacroAtColour) {
  GoRemote();
  Kit.AnsiEnabled = true;
  // The user name sits at offset 0. The bar code in it arrives after the pipe pass and stays,
  // while its @X0F is still ahead of the colour pass.
  DoorCopy.bytes =
      test_support::DropRecord(false, 30).Text(0, "x|07y@X0F").Array<kDoorRecordSize>();
  CallerWriteLn("|07@USERNAME@!");
  EXPECT_EQ(line.sent, E + "0;37m" + "x|07y" + E + "0m" + E + "1;37m" + "!\r\n");
  // The local screen acts on the colour sequences instead of showing them; the bar code is plain
  // text there too.
  EXPECT_EQ(Row(1), "x|07y!");
}

TEST_F(CallerOutputTest, ClearScreenSendsTheSequenceWithoutCarrierCheck) {
  GoRemote();
  line.carrier = false;
  ScreenWrite("old text");
  // Called directly and not through RunHalting, since the missing carrier must not end the run
  // here.
  CallerClearScreen();
  EXPECT_EQ(line.sent, "\x1b[2J");
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(ScreenWhereX(), 1);
  EXPECT_EQ(ScreenWhereY(), 1);
}

TEST_F(CallerOutputTest, LostCarrierEndsTheRunWith99BeforeAnythingIsShown) {
  struct Operation {
    const char* name;
    void (*run)();
  };
  const Operation operations[] = {
      {"WriteLn", [] { CallerWriteLn("CLS@never shown"); }},
      {"Write", [] { CallerWrite("@CLS@never shown"); }},
      {"NewLine", [] { CallerNewLine(); }},
      {"SetCallerColour", [] { SetCallerColour(7, 0); }},
  };
  for (const auto& op : operations) {
    SetUp();
    GoRemote();
    // With ANSI off SetCallerColour sends nothing, so the flag is needed to bring it to the port.
    Kit.AnsiEnabled = true;
    line.carrier = false;
    // The exit message follows the marker on the same row, so one comparison shows that nothing
    // was cleared or written in between.
    ScreenWrite("marker");
    EXPECT_EQ(RunHalting(op.run), 99) << op.name;
    EXPECT_EQ(line.sent, "") << op.name;
    // The screen was not cleared: the carrier check comes before the macros.
    EXPECT_EQ(Row(1), "markerNo carrier..., Exiting with error level 99.") << op.name;
  }
}

TEST_F(CallerOutputTest, CarrierCheckOffSendsWithoutCarrier) {
  GoRemote();
  Kit.CarrierCheck = false;
  line.carrier = false;
  CallerWriteLn("still here");
  EXPECT_EQ(line.sent, "still here\r\n");
}

TEST_F(CallerOutputTest, BusyTransmitterGivesUpTheTimeSliceEachTime) {
  GoRemote();
  line.busy_polls = 3;
  CallerSendByte('z');
  EXPECT_EQ(line.sent, "z");
  // Three busy answers give three idle calls on each interrupt; the fourth poll finds the
  // transmitter ready and the byte goes out.
  EXPECT_EQ(line.desqview_idle, 3);
  EXPECT_EQ(line.multiplex_idle, 3);
}

// A caller who hangs up while output is held would keep the transmitter busy
// for good; with carrier checking the wait ends in the lost-carrier exit.
TEST_F(CallerOutputTest, HangUpDuringTransmitWaitEndsWith99) {
  GoRemote();
  // Far more refusals than a test can wait for, so the run has to end through the carrier check
  // inside the wait.
  line.busy_polls = 1 << 30;
  line.carrier = false;
  EXPECT_EQ(RunHalting([] { CallerSendByte('z'); }), 99);
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(Row(1), "No carrier..., Exiting with error level 99.");
}

TEST_F(CallerOutputTest, SetCallerColourSendsOnlyWithAnsi) {
  GoRemote();
  SetCallerColour(7, 0);
  EXPECT_EQ(line.sent, "");
  Kit.AnsiEnabled = true;
  SetCallerColour(7, 0);
  EXPECT_EQ(line.sent, E + "0;37;40m");
  line.sent.clear();
  SetCallerColour(14, 1);
  // Colour 14 is 8 + 6: the 8 becomes "1" for bright and PC colour 6 is ANSI 33. Background 1 is
  // ANSI 44, and the local attribute is 1 x 16 + 14 = 1Eh.
  EXPECT_EQ(line.sent, E + "0;1;33;44m");
  EXPECT_EQ(ScreenTextAttr(), 0x1E);
}

TEST_F(CallerOutputTest, TheCallersStringIsNotChanged) {
  GoRemote();
  Kit.AnsiEnabled = true;
  const CountedString text = "|14yellow";
  CallerWriteLn(text);
  CallerWrite(text);
  EXPECT_EQ(text, "|14yellow");
}

}  // namespace
