// The mossgate-view program: a bulletin file shown through the console with
// its codes expanded, and its errors; bells that nobody hears; on a real
// terminal, the keys that scroll and the key that ends it, a terminal
// smaller than the screen, a resize while it waits, and a stop and
// continue (Ctrl-Z, `fg`).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/screen/terminal_emulator.h"
#include "platform/screen/terminal_presenter.h"
#include "test_support.h"
#include "viewer_fixture.h"

namespace {

using test_support::PtyProgram;
using test_support::RunOptions;
using viewer_fixture::kViewer;

class ViewTest : public viewer_fixture::ViewerTest {
 protected:
  // The viewer on a terminal of its own, xterm-256color, showing FILE.
  RunOptions OnTerminal() const {
    RunOptions options = Options({"FILE"});
    options.env["MOSSGATE_SCREEN"] = "auto";
    options.env["TERM"] = "xterm-256color";
    return options;
  }
  // Attribute of a cell (column, row from 1): the dump's rows of hexadecimal
  // attributes follow the 25 text rows and the "--" line.
  static int AttrAt(const std::string& dump, int column, int row) {
    std::istringstream in(dump);
    std::string line;
    for (int i = 0; i < 26 + row && std::getline(in, line); ++i) {
    }
    return std::stoi(line.substr(2 * (column - 1), 2), nullptr, 16);
  }
};

TEST_F(ViewTest, ShowsTheFileWithItsCodesExpanded) {
  dir_.Write("TOP10.ANS",
             "|14Top @X1Ften@X07\r\n"
             "\x1b[1;31mred\x1b[0m |51board\r\n"
             "\x1a after the end of file");
  const auto result = View({"TOP10.ANS"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto rows = test_support::ScreenRows(result.screen);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], "Top ten");
  EXPECT_EQ(rows[1], "red board");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(AttrAt(result.screen, 1, 1), 0x0E);  // |14 yellow
  EXPECT_EQ(AttrAt(result.screen, 5, 1), 0x1F);  // @X1F bright white on blue
  EXPECT_EQ(AttrAt(result.screen, 1, 2), 0x0C);  // ESC[1;31m
  EXPECT_EQ(AttrAt(result.screen, 5, 2), 0x07);  // |51: the default board colour 1
}

// A line is expanded in pieces of a counted string's room: a code cut by
// the end of a piece stays text, the next piece's codes are expanded.
TEST_F(ViewTest, ALongLineIsExpandedInPieces) {
  dir_.Write("LONG.ANS", std::string(253, 'a') + "|14X|14Y\r\nnext\n");
  const auto result = View({"LONG.ANS"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto rows = test_support::ScreenRows(result.screen);
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[3], std::string(13, 'a') + "|14XY");
  EXPECT_EQ(AttrAt(result.screen, 14, 4), 0x07);
  EXPECT_EQ(AttrAt(result.screen, 18, 4), 0x0E);
  EXPECT_EQ(rows[4], "next");
}

TEST_F(ViewTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  // Usage on the screen; a file's trouble on standard error, its name as
  // the host has it.
  const Case cases[] = {
      {{}, 1, "Usage: mossgate-view FILE"},
      {{"a", "b"}, 1, "Usage: mossgate-view FILE"},
      {{"-x"}, 1, "Usage: mossgate-view FILE"},
      {{"--html"}, 1, "Usage: mossgate-view FILE"},
      {{"--png", "FILE"}, 1, "Usage: mossgate-view FILE"},
      {{"--title", "T", "FILE"}, 1, "Usage: mossgate-view FILE"},
      {{"--html", "--png", "FILE", "OUT"}, 1, "Usage: mossgate-view FILE"},
      {{"--html", "FILE", "OUT", "MORE"}, 1, "Usage: mossgate-view FILE"},
      {{"MISSING.ANS"}, 2, "mossgate-view: MISSING.ANS: File not found\n"},
      {{"B\xc3\x9cLLETIN TOP.ANS"}, 2, "mossgate-view: B\xc3\x9cLLETIN TOP.ANS: File not found\n"},
      {{"--html", "MISSING.ANS", "OUT.HTM"}, 2, "mossgate-view: MISSING.ANS: File not found\n"},
      {{"BULLETINS"}, 2, "mossgate-view: BULLETINS: Is a directory, not a file to read\n"},
      {{"--html", "T.ANS", "NO/DIR/OUT.HTM"},
       73,
       "mossgate-view: NO/DIR/OUT.HTM: Path not found\n"},
  };
  dir_.Write("T.ANS", "text\r\n");
  std::filesystem::create_directory(dir_.path() + "/BULLETINS");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = View(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE((c.status == 1 ? result.out : result.err).find(c.text), std::string::npos)
        << result.out << result.err;
  }
  EXPECT_FALSE(dir_.Exists("OUT.HTM"));
}

// A file of more than one of the viewer's block reads (32 KB): the lines
// across the boundary are shown whole.
TEST_F(ViewTest, ReadsAFileOfManyBlocks) {
  std::string file;
  while (file.size() < 32768 - 200) file += "filler line\r\n";
  std::vector<std::string> rows;
  for (int n = 0; n < 20; ++n)
    rows.push_back("row " + std::to_string(n) + std::string(30, 'a' + n));
  for (const std::string& row : rows) file += row + "\r\n";
  dir_.Write("BIG.ASC", file);
  const auto result = View({"BIG.ASC"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto shown = test_support::ScreenRows(result.screen);
  ASSERT_EQ(shown.size(), 25u);
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(shown[24 - rows.size() + i], rows[i]) << i;
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Any key ends the viewer, and the whole key is taken: nothing of an
// escape sequence is left for the shell's command line.
TEST_F(ViewTest, AKeyEndsItAndIsTakenWhole) {
  dir_.Write("FILE", "\x1b[1;33mshown until a key\r\n");
  for (const char* key : {"\x1b[D", "\x1bOP", "\x1b[15~", "\x1b", "q", "\xc3\xa9"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    PtyProgram viewer(OnTerminal());
    ASSERT_TRUE(viewer.ReadUntil("until a key"));
    viewer.Type(key);
    const auto result = viewer.Wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(viewer.UnreadInput(), 0) << "left on the line";
    EXPECT_TRUE(SameMode(viewer.ModeNow(), viewer.mode_before()));
    EXPECT_NE(result.out.find("\x1b[?1049l"), std::string::npos) << "the terminal given back";
  }
}

// Voluntary context switches of the children waited for so far: a process
// that sleeps (a wait for a bell's end) switches once a sleep at least.
long WaitedChildrenSleeps() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_nvcsw;
}

// A picture, and a viewer whose screen is off, never wait for a bell, in
// text or in a sequence (where the screen's own bell sounds).
TEST_F(ViewTest, NothingWaitsForABellThatNobodyHears) {
  std::string bells(10000, '\a');
  for (int n = 0; n < 100; ++n) bells += "\x1b\a\x1b[\a";
  dir_.Write("BELLS.ANS", bells + "rung\r\n");
  const struct {
    std::vector<std::string> args;
    const char* screen;
  } cases[] = {{{"--html", "BELLS.ANS", "OUT.HTM"}, "auto"}, {{"BELLS.ANS"}, "off"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    env_["MOSSGATE_SCREEN"] = c.screen;
    // Paced, the bells would take most of an hour: the test's time runs out.
    const long sleeps_before = WaitedChildrenSleeps();
    const auto result = View(c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_LT(WaitedChildrenSleeps() - sleeps_before, 1000) << "slept for the bells";
    EXPECT_NE(result.screen.find("rung"), std::string::npos) << "drawn to the end";
  }
}

#ifdef MOSSGATE_HAVE_VTERM
// Whether `done` comes to hold for what the terminal shows: a terminal
// emulator of the pty's size fed with what arrived (from byte `from` on).
bool Shows(PtyProgram& viewer, int columns, int rows,
           const std::function<bool(const TerminalEmulator&)>& done, std::size_t from = 0) {
  return viewer.ReadUntil([&](const std::string& shown) {
    TerminalEmulator terminal(columns, rows);
    terminal.Feed(shown.substr(from));
    return done(terminal);
  });
}

// On a terminal smaller than 80 x 25 the window that holds the cursor is
// shown and the bottom line says so; End reaches row 25.
TEST_F(ViewTest, ASmallerTerminalShowsTheWindowAndSaysSo) {
  dir_.Write("FILE", "\x1b[25;1HROW-25\x1b[1;1HROW-1");
  const struct {
    int columns, rows;
    const char* note;
  } cases[] = {{80, 24, "80x24 is smaller than 80x25: rows 1-23 of 25, columns 1-80"},
               {60, 15, "60x15 is smaller than 80x25: rows 1-14 of 25, columns 1-60"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    PtyProgram viewer(OnTerminal(), -1, c.columns, c.rows);
    EXPECT_TRUE(Shows(viewer, c.columns, c.rows, [&](const TerminalEmulator& terminal) {
      return terminal.Text(1) == "ROW-1" && terminal.Text(c.rows) == c.note;
    })) << testing::PrintToString(viewer.shown());
    viewer.Type("\x1b[F");  // End
    EXPECT_TRUE(Shows(viewer, c.columns, c.rows, [&](const TerminalEmulator& terminal) {
      return terminal.Text(c.rows - 1) == "ROW-25";
    })) << testing::PrintToString(viewer.shown());
    viewer.Type("q");
    const auto result = viewer.Wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "") << "the viewer says it on the screen only";
  }
}

// Up and Down by a row, PgUp and PgDn by a screen, Home and End to the
// first and the last row of the whole bulletin, the rows that scrolled off
// included; another key ends it.
TEST_F(ViewTest, TheKeysScrollThroughTheWholeBulletin) {
  std::string file;
  for (int n = 1; n <= 60; ++n) file += "line " + std::to_string(n) + "\r\n";
  dir_.Write("FILE", file);
  PtyProgram viewer(OnTerminal());
  const auto first_row_is = [&](const std::string& text) {
    return Shows(viewer, 80, 25,
                 [&](const TerminalEmulator& terminal) { return terminal.Text(1) == text; });
  };
  ASSERT_TRUE(first_row_is("line 37")) << "the screen as the file left it";
  const struct {
    const char* key;
    const char* first_row;
  } steps[] = {{"\x1b[H", "line 1"},   {"\x1b[B", "line 2"},  {"\x1b[6~", "line 27"},
               {"\x1b[6~", "line 37"}, {"\x1b[A", "line 36"}, {"\x1b[5~", "line 11"},
               {"\x1bOA", "line 10"},  {"\x1b[F", "line 37"}, {"\x1b[1~", "line 1"},
               {"\x1b[4~", "line 37"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(std::string(step.key)));
    viewer.Type(step.key);
    EXPECT_TRUE(first_row_is(step.first_row));
  }
  viewer.Type("\x1b[C");  // Right: not a key that scrolls
  const auto result = viewer.Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(viewer.UnreadInput(), 0);
}

// Resized, the terminal is cleared and painted for its new size: the note
// line while it is smaller, the whole screen once it is not.
TEST_F(ViewTest, AResizeWhileItWaitsIsRepainted) {
  dir_.Write("FILE", "first-row\r\n\r\nthird-row\r\n");
  PtyProgram viewer(OnTerminal());
  ASSERT_TRUE(viewer.ReadUntil("third-row")) << testing::PrintToString(viewer.shown());
  std::size_t from = viewer.shown().size();
  viewer.Resize(40, 10);
  EXPECT_TRUE(Shows(
      viewer, 40, 10,
      [](const TerminalEmulator& terminal) {
        return terminal.Text(1) == "first-row" && terminal.Text(3) == "third-row" &&
               terminal.Text(10) == "40x10 is smaller than 80x25: rows 1-9 of";
      },
      from))
      << testing::PrintToString(viewer.shown().substr(from));
  from = viewer.shown().size();
  viewer.Resize(80, 25);
  EXPECT_TRUE(Shows(
      viewer, 80, 25,
      [](const TerminalEmulator& terminal) {
        return terminal.Text(1) == "first-row" && terminal.Text(3) == "third-row";
      },
      from));
  viewer.Type("x");
  const auto result = viewer.Wait();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.substr(from).find("smaller"), std::string::npos) << "no note any more";
}
#endif

// Ctrl-Z gives the terminal back as it was found; `fg` (SIGCONT) takes it
// again: raw keys, the alternate screen, everything painted anew, and a key
// still ends the viewer.
TEST_F(ViewTest, ContinuedAfterCtrlZItTakesTheTerminalAgain) {
  dir_.Write("FILE", "shown-until-a-key\r\n");
  PtyProgram viewer(OnTerminal());
  ASSERT_TRUE(viewer.ReadUntil("shown-until-a-key"));
  viewer.Type("\x1a");
  int status = 0;
  ASSERT_EQ(waitpid(viewer.pid(), &status, WUNTRACED), viewer.pid());
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_TRUE(viewer.ReadUntil("\x1b[?1049l")) << "the main screen given back";
  EXPECT_TRUE(SameMode(viewer.ModeNow(), viewer.mode_before())) << "the modes given back";

  kill(viewer.pid(), SIGCONT);
  EXPECT_TRUE(viewer.ReadUntil("\x1b[?1049h")) << "the alternate screen again";
  EXPECT_TRUE(viewer.ReadUntil("shown-until-a-key")) << "painted again";
  EXPECT_EQ(viewer.ModeNow().c_lflag & (ICANON | ECHO), 0u) << "keys raw again";
  viewer.Type("q");
  const auto result = viewer.Wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(viewer.UnreadInput(), 0);
  EXPECT_TRUE(SameMode(viewer.ModeNow(), viewer.mode_before()));
}

}  // namespace

namespace {

// The system call the process sleeps in (/proc/PID/syscall), -1 when running.
long SleepingIn(pid_t pid) {
  std::istringstream in(test_support::ReadFile("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  in >> number;
  return number;
}

// Ctrl-Z while the terminal takes no more (a paint's write waits for room,
// the bulletin still being drawn between paced bells): the terminal is given
// back after the whole paint, never inside one of its control strings.
TEST_F(ViewTest, CtrlZWhileAPaintWaitsGivesTheTerminalBackAfterIt) {
  TerminalCapabilities caps;
  ASSERT_TRUE(LoadTerminalCapabilities("xterm-256color", caps));
  std::string file;
  for (int screen = 0; screen < 40; ++screen) {
    for (int row = 0; row < 25; ++row) {
      for (int column = 0; column < 80; ++column) {
        const int n = screen + row + column;
        file += "\x1b[3" + std::to_string(n % 8) + ";4" + std::to_string(n / 8 % 8) + "m" +
                static_cast<char>('A' + n % 26);
      }
    }
    file += '\a';
  }
  dir_.Write("FILE", file);
  PtyProgram viewer(OnTerminal());
  // Nothing is read from the terminal: its buffer fills and a paint waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (SleepingIn(viewer.pid()) != SYS_write) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no paint waited for room";
    std::this_thread::yield();
  }
  kill(viewer.pid(), SIGTSTP);
  ASSERT_TRUE(viewer.ReadUntil(caps.restore));
  int status = 0;
  ASSERT_EQ(waitpid(viewer.pid(), &status, WUNTRACED), viewer.pid());
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  const std::string& shown = viewer.shown();
  const std::string before = shown.substr(0, shown.find(caps.restore));
  // A paint ends with the cursor shown again, or with a move of the cursor alone.
  bool whole = before.ends_with(caps.cursor_shown);
  for (const std::string& move : caps.move_to) whole = whole || before.ends_with(move);
  EXPECT_TRUE(whole) << testing::PrintToString(before.substr(before.size() - 40));
}

}  // namespace
