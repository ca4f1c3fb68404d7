// The mossgate-view program: a bulletin file shown through the console with
// its codes expanded, and its errors; on a real terminal, the key that ends
// it, a resize while it waits, and a stop and continue (Ctrl-Z, `fg`).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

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
      {{"--html", "T.ANS", "NO/DIR/OUT.HTM"},
       73,
       "mossgate-view: NO/DIR/OUT.HTM: Path not found\n"},
  };
  dir_.Write("T.ANS", "text\r\n");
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
  for (const char* key : {"\x1b[A", "\x1bOP", "\x1b[15~", "\x1b", "q", "\xc3\xa9"}) {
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

TEST_F(ViewTest, AResizeWhileItWaitsIsRepainted) {
  dir_.Write("FILE", "first-row\r\n\r\nthird-row\r\n");
  PtyProgram viewer(OnTerminal());
  ASSERT_TRUE(viewer.ReadUntil("third-row")) << testing::PrintToString(viewer.shown());
  viewer.Resize(40, 10);
  // Cleared and painted again for the new size.
  EXPECT_TRUE(viewer.ReadUntil("\x1b[H\x1b[2J"));
  EXPECT_TRUE(viewer.ReadUntil("first-row"));
  EXPECT_TRUE(viewer.ReadUntil("third-row"));
  viewer.Type("x");
  EXPECT_EQ(viewer.Wait().status, 0);
}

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
