// The local screen of the built program on real pseudo-terminals: a stdio
// door whose caller's line is also its controlling terminal (as a BBS runs
// doors on a pty) never shows the sysop's screen on that line; a door whose
// line is elsewhere shows it on its terminal; and the terminal presenter
// follows the terminal's type; a terminal smaller than the screen shows the
// window that holds the cursor, and the door says so once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bbs_fixture.h"
#include "terminal_emulator.h"
#include "test_support.h"

namespace {

using test_support::PtyProgram;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::ScratchDir;

const std::string kReportLine = "VORLAN has intercepted a run-time error!";

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Everything that arrives on fd until the other end is closed.
std::string ReadToEnd(int fd) {
  std::string data;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, n);
  return data;
}

// A node with a caller on COM1 through the resident FOSSIL, COM1 on
// standard I/O; the user file is there for a normal run, else missing.
class StdioDoor : public testing::Test {
 protected:
  ScratchDir c;

  void SetUp() override {
    c.Write("WORK/MOSSGATE.CFG", "|07\r\n|14\r\n|15\r\n|11\r\n|00\r\n");
    c.Write(
        "PCE/PCEDOOR.DA0",
        test_support::DropRecord(false, 30, true).Byte(test_support::kComDriverOffset, 3).bytes);
    c.Write("PCE/EXPRESS.CF0", test_support::NodeConfiguration().bytes);
  }
  RunOptions Options() const {
    RunOptions options;
    options.args = {"TOP10"};
    options.env = {{"MOSSGATE_DRIVE_C", c.path()},  {"PCEXPRESS", "C:\\PCE"},
                   {"MOSSGATE_COM1", "stdio"},      {"MOSSGATE_FOSSIL", "on"},
                   {"MOSSGATE_SCREEN", "terminal"}, {"TERM", "xterm-256color"}};
    options.cwd = c.path() + "/WORK";
    return options;
  }

  struct Outcome {
    RunResult run;
    std::string caller;  // what the caller's end received
    std::string local;   // what the controlling terminal showed
  };

  // The line is a socket; the controlling terminal is a pty of its own.
  Outcome LineApartFromTheTerminal() {
    int line[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    PtyProgram door(Options(), line[0]);
    close(line[0]);
    Outcome o;
    o.run = door.Wait();
    o.caller = ReadToEnd(line[1]);
    close(line[1]);
    o.local = o.run.out;
    return o;
  }

  // The line is the controlling terminal itself.
  Outcome LineIsTheTerminal() {
    PtyProgram door(Options());
    Outcome o;
    o.run = door.Wait();
    o.caller = o.run.out;
    EXPECT_TRUE(SameMode(door.ModeNow(), door.mode_before())) << "the line's modes put back";
    return o;
  }
};

TEST_F(StdioDoor, TheCallersLineNeverShowsTheLocalScreen) {
  const Outcome apart = LineApartFromTheTerminal();
  EXPECT_EQ(apart.run.status, 103) << apart.run.err;
  EXPECT_EQ(Count(apart.caller, kReportLine), 1u) << apart.caller;
  EXPECT_EQ(apart.caller.find("\x1b[?1049h"), std::string::npos);
  // The sysop's terminal shows the local screen, report included.
  EXPECT_NE(apart.local.find("\x1b[?1049h"), std::string::npos) << apart.local;
  EXPECT_NE(apart.local.find(kReportLine), std::string::npos);

  const Outcome same = LineIsTheTerminal();
  EXPECT_EQ(same.run.status, 103) << same.run.err;
  EXPECT_EQ(same.caller, apart.caller) << "exactly the caller's text, nothing of the screen";
  EXPECT_EQ(Count(same.caller, kReportLine), 1u);
}

TEST_F(StdioDoor, ANormalRunSendsTheCallerOnlyTheCallersText) {
  c.Write("BBS/USERS.DAT", test_support::UserFileBytes({{"ANN SMITH", "OSLO", 12}}));
  const Outcome apart = LineApartFromTheTerminal();
  EXPECT_EQ(apart.run.status, 0) << apart.run.err;
  EXPECT_TRUE(c.Exists("WORK/TOP10.ASC"));
  const Outcome same = LineIsTheTerminal();
  EXPECT_EQ(same.run.status, 0) << same.run.err;
  EXPECT_EQ(same.caller, apart.caller);
  EXPECT_EQ(same.caller.find("\x1b[?1049h"), std::string::npos);
}

// A bulletin in the viewer on a terminal of each type: what arrives is what
// the type's entry allows, and the end puts back only what was changed.
TEST(TerminalTypes, ThePresenterFollowsTheTerminfoEntry) {
  const struct {
    const char* term;  // nullptr: unset
    bool painted;      // cursor addressing, else plain text
    bool alternate_screen;
    bool colours;
    bool bright_colours;  // else high intensity as bold
  } cases[] = {
      {nullptr, false, false, false, false},
      {"dumb", false, false, false, false},
      {"no-such-terminal-type", false, false, false, false},
      {"vt100", true, false, false, false},
      {"linux", true, false, true, false},
      {"xterm-256color", true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term ? c.term : "TERM unset");
    ScratchDir dir;
    dir.Write("B.ANS", "\x1b[1;37mBRIGHT\x1b[0;44m on blue\r\n");
    RunOptions options;
    options.cwd = dir.path();
    options.program = MOSSGATE_BUILD_DIR "/mossgate-view";
    options.args = {"B.ANS"};
    options.env["MOSSGATE_SCREEN"] = "auto";
    if (c.term) options.env["TERM"] = c.term;
    PtyProgram program(options);
    ASSERT_TRUE(program.ReadUntil("on blue"));
    program.Type("q");
    const RunResult r = program.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string& got = r.out;
    EXPECT_EQ(got.find('\x1b') != std::string::npos, c.painted) << got;
    EXPECT_EQ(got.find("\x1b[?1049h") != std::string::npos, c.alternate_screen);
    EXPECT_EQ(got.find("\x1b[?1049l") != std::string::npos, c.alternate_screen);
    // Colour as the entry sends it: ESC [ 3n m (8) or 9n (bright of 16).
    bool colour = false, bright = false;
    for (char n = '0'; n <= '7'; ++n) {
      colour |= got.find(std::string("\x1b[3") + n + "m") != std::string::npos;
      colour |= got.find(std::string("\x1b[4") + n + "m") != std::string::npos;
      bright |= got.find(std::string("\x1b[9") + n + "m") != std::string::npos;
    }
    EXPECT_EQ(colour, c.colours) << got;
    EXPECT_EQ(bright, c.bright_colours);
    if (c.painted && !c.bright_colours) {
      EXPECT_NE(got.find("\x1b[1m"), std::string::npos) << "high intensity as bold";
    }
    if (c.painted) {
      // Given back: wrap on again and the cursor shown where it was hidden.
      EXPECT_NE(got.rfind("\x1b[?7h"), std::string::npos);
      EXPECT_EQ(got.find("\x1b[?25l") != std::string::npos,
                got.rfind("\x1b[?25h") != std::string::npos);
    }
    if (c.painted) {
      // The sysop still sees the bulletin at the end: on the main screen
      // again after the alternate one, else the painted screen stays.
      EXPECT_EQ(Count(got, "BRIGHT"), c.alternate_screen ? 2u : 1u) << got;
    }
    EXPECT_TRUE(SameMode(program.ModeNow(), program.mode_before()));
  }
}

#ifdef MOSSGATE_HAVE_VTERM
// A row of text as the terminal emulator gives it: its first `width`
// columns, anything but ASCII as '?', trailing spaces left out.
std::string AsShown(const std::string& utf8, int width) {
  std::string text;
  int column = 0;
  for (unsigned char b : utf8) {
    if ((b & 0xC0) == 0x80) continue;
    if (column < width) text += b < 0x80 ? static_cast<char>(b) : '?';
    ++column;
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The door on a smaller terminal: the window of its screen that holds the
// cursor (which ends on row 9 of the usage screen), and one line on
// standard error before the screen starts.
TEST(SmallerTerminal, TheDoorShowsTheWindowThatHoldsTheCursorAndSaysSoOnce) {
  const struct {
    int columns, rows;
    int top;  // rows of the screen above the window
  } cases[] = {{80, 24, 0}, {60, 15, 0}, {60, 6, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    ScratchDir dir;
    RunOptions options;
    options.cwd = dir.path();
    options.env = {{"MOSSGATE_SCREEN", "terminal"}, {"TERM", "xterm-256color"}};
    PtyProgram door(options, -1, c.columns, c.rows);
    const RunResult run = door.Wait();
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string note = "mossgate: the terminal is " + std::to_string(c.columns) + "x" +
                             std::to_string(c.rows) + ", smaller than the 80x25 screen";
    EXPECT_EQ(Count(run.err, note), 1u) << run.err;
    // What the terminal showed before it was given back.
    TerminalEmulator terminal(c.columns, c.rows);
    terminal.Feed(run.out.substr(0, run.out.rfind("\x1b[?1049l")));
    const std::vector<std::string> dump = test_support::ScreenRows(run.screen);
    ASSERT_EQ(dump.size(), 25u);
    for (int row = 1; row <= c.rows; ++row)
      EXPECT_EQ(terminal.Text(row), AsShown(dump[c.top + row - 1], c.columns)) << row;
    EXPECT_EQ(terminal.Cursor().row, 9 - c.top);
  }
}
#endif

}  // namespace
