// mossgate-view --html and --png as cron runs them: the rows the console
// drew (with those it scrolled off), each cell's glyph and colours in the
// page and in the image, the output replaced whole, and the font's package
// named when it is missing.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "picture_support.h"
#include "platform/screen/cell_runs.h"
#include "platform/screen/console_font.h"
#include "test_support.h"
#include "viewer_fixture.h"

namespace {

using picture_support::Cell;
using picture_support::HtmlRows;
using picture_support::Image;
using test_support::RunOptions;
using test_support::RunProgram;
using viewer_fixture::kViewer;

// Every colour, blink, box glyphs, HTML's special characters, a pipe code
// and an @-colour code, and three blank rows at the end.
const std::string kFixture =
    "|14Pipe @X1FAt@X07 <&> x\r\n"
    "\x1b[30m0\x1b[34m1\x1b[32m2\x1b[36m3\x1b[31m4\x1b[35m5\x1b[33m6\x1b[37m7"
    "\x1b[1;30m8\x1b[34m9\x1b[32mA\x1b[36mB\x1b[31mC\x1b[35mD\x1b[33mE\x1b[37mF\x1b[0m\r\n"
    "\x1b[40m0\x1b[44m1\x1b[42m2\x1b[46m3\x1b[41m4\x1b[45m5\x1b[43m6\x1b[47m7\x1b[0m\r\n"
    "\x1b[5;33;44mBlink\x1b[0m \xc9\xcd\xbb\xba\xc8\xbc\xdb\r\n"
    "\r\n\r\n\r\n";

struct CellCase {
  int row;  // from 0
  int column;
  const char* glyph;  // UTF-8
  int attr;
};

// What the fixture's cells hold.
const CellCase kFixtureCells[] = {
    {0, 0, "P", 0x0E},  {0, 5, "A", 0x1F},  {0, 6, "t", 0x1F},  {0, 7, " ", 0x07},
    {0, 8, "<", 0x07},  {0, 9, "&", 0x07},  {0, 10, ">", 0x07}, {1, 0, "0", 0x00},
    {1, 1, "1", 0x01},  {1, 2, "2", 0x02},  {1, 3, "3", 0x03},  {1, 4, "4", 0x04},
    {1, 5, "5", 0x05},  {1, 6, "6", 0x06},  {1, 7, "7", 0x07},  {1, 8, "8", 0x08},
    {1, 9, "9", 0x09},  {1, 10, "A", 0x0A}, {1, 11, "B", 0x0B}, {1, 12, "C", 0x0C},
    {1, 13, "D", 0x0D}, {1, 14, "E", 0x0E}, {1, 15, "F", 0x0F}, {2, 0, "0", 0x07},
    {2, 1, "1", 0x17},  {2, 2, "2", 0x27},  {2, 3, "3", 0x37},  {2, 4, "4", 0x47},
    {2, 5, "5", 0x57},  {2, 6, "6", 0x67},  {2, 7, "7", 0x77},  {3, 0, "B", 0x96},
    {3, 4, "k", 0x96},  {3, 6, "╔", 0x07},  {3, 7, "═", 0x07},  {3, 12, "█", 0x07},
};

class ViewPictureTest : public viewer_fixture::ViewerTest {
 protected:
  // As a cron job runs it: no terminal type, the screen left to itself.
  ViewPictureTest() { env_["MOSSGATE_SCREEN"] = "auto"; }
};

TEST_F(ViewPictureTest, TheHtmlHasEveryCellsGlyphAndColours) {
  dir_.Write("TOP10.ANS", kFixture);
  const auto result = View({"--title", "Top <ten> & more", "--html", "TOP10.ANS", "top10.html"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "") << "nothing on the screen";
  const std::string page = dir_.Read("top10.html");
  EXPECT_NE(page.find("<title>Top &lt;ten&gt; &amp; more</title>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  const auto rows = HtmlRows(page);
  ASSERT_EQ(rows.size(), 4u) << "the blank rows at the bottom left out";
  EXPECT_EQ(picture_support::RowText(rows[0]), "Pipe At <&> x");
  EXPECT_EQ(picture_support::RowText(rows[1]), "0123456789ABCDEF");
  EXPECT_EQ(picture_support::RowText(rows[3]), "Blink ╔═╗║╚╝█");
  for (const CellCase& c : kFixtureCells) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
    ASSERT_LT(static_cast<std::size_t>(c.column), rows[c.row].size());
    EXPECT_EQ(rows[c.row][c.column].glyph, c.glyph);
    EXPECT_EQ(rows[c.row][c.column].attr, c.attr);
  }
  // Blink is an animation of the page's own, the palette its colours.
  EXPECT_NE(page.find("@keyframes"), std::string::npos);
  EXPECT_NE(page.find(".f6{color:#aa5500}"), std::string::npos);
  EXPECT_NE(page.find(".b1{background:#0000aa}"), std::string::npos);
}

// Rows scrolled off the top come first; rows at the bottom that show
// nothing go, a coloured one stays, and so do the colours of its spaces.
TEST_F(ViewPictureTest, RowsAsTheConsoleLeftThem) {
  std::string scrolls;
  for (int n = 1; n <= 30; ++n) scrolls += "line " + std::to_string(n) + "\r\n";
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"scrolls", scrolls, {}},
      {"blank rows below", "a\r\n\r\n   \r\nb\r\n\r\n\r\n", {"a", "", "", "b"}},
      {"blank first row", "\r\nb\r\n", {"", "b"}},
      {"coloured row below", "a\r\n\x1b[44m\x1b[K\x1b[0m\r\n\r\n", {"a", std::string(80, ' ')}},
      {"coloured spaces", "\x1b[41m  \x1b[0m  ", {"  "}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected = c.rows;
    if (c.file == scrolls) {
      for (int n = 1; n <= 30; ++n) expected.push_back("line " + std::to_string(n));
    }
    dir_.Write("FILE", c.file);
    const auto result = View({"--html", "FILE"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto rows = HtmlRows(result.out);
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back(picture_support::RowText(row));
    EXPECT_EQ(texts, expected);
  }
}

// The image: 640 pixels wide, 16 a row, every pixel of a cell the font's
// glyph in the foreground colour on the background (blink in its visible
// phase).
TEST_F(ViewPictureTest, ThePngHasEveryCellsGlyphInItsColours) {
  ConsoleFont font;
  std::string problem;
  if (!LoadConsoleFont(kConsoleFontPath, font, problem)) GTEST_SKIP() << problem;
  dir_.Write("TOP10.ANS", kFixture);
  const auto result = View({"--png", "TOP10.ANS", "top10.png"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Image image = picture_support::DecodePng(dir_.Read("top10.png"));
  ASSERT_EQ(image.width, 640);
  ASSERT_EQ(image.height, 4 * 16);
  const auto html = View({"--html", "TOP10.ANS"});
  const auto rows = HtmlRows(html.out);
  ASSERT_EQ(rows.size(), 4u);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 80; ++column) {
      const Cell cell =
          column < static_cast<int>(rows[row].size()) ? rows[row][column] : Cell{" ", 0x07};
      const std::uint32_t fg = kVgaPalette[ForegroundColour(static_cast<std::uint8_t>(cell.attr))];
      const std::uint32_t bg = kVgaPalette[BackgroundColour(static_cast<std::uint8_t>(cell.attr))];
      const auto& glyph = font.glyphs[picture_support::Cp437Of(cell.glyph)];
      int wrong = 0;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
          const bool on = (glyph[y] & (0x80 >> x)) != 0;
          if (image.Pixel(column * 8 + x, row * 16 + y) != (on ? fg : bg)) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0) << "row " << row << " column " << column;
    }
  }
  // The full block is all foreground, a space all background, whatever the font.
  EXPECT_EQ(image.Pixel(12 * 8 + 3, 3 * 16 + 8), 0xAAAAAAu);
  EXPECT_EQ(image.Pixel(7 * 8 + 3, 2 * 16 + 1), 0xAAAAAAu);
}

TEST_F(ViewPictureTest, AScrollingFileGivesATallImage) {
  std::string file;
  for (int n = 1; n <= 40; ++n) file += "\x1b[4" + std::to_string(n % 8) + "m\x1b[Krow\r\n";
  dir_.Write("LONG.ANS", file);
  const auto result = View({"--png", "LONG.ANS", "long.png"});
  if (result.status == 73) GTEST_SKIP() << result.err;
  ASSERT_EQ(result.status, 0) << result.err;
  const Image image = picture_support::DecodePng(dir_.Read("long.png"));
  ASSERT_EQ(image.height, 40 * 16);
  for (int n = 1; n <= 40; ++n) {
    constexpr int kPcColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    EXPECT_EQ(image.Pixel(600, (n - 1) * 16 + 8), kVgaPalette[kPcColourOfAnsi[n % 8]]) << n;
  }
}

// The output takes its name only when whole: an old page stays as it was
// when the new one cannot be made, and nothing is left beside it.
TEST_F(ViewPictureTest, TheOutputIsReplacedWhole) {
  dir_.Write("OLD.ANS", "old\r\n");
  dir_.Write("top10.html", "yesterday");
  ASSERT_EQ(View({"--html", "MISSING.ANS", "top10.html"}).status, 2);
  EXPECT_EQ(dir_.Read("top10.html"), "yesterday");
  ASSERT_EQ(View({"--html", "OLD.ANS", "top10.html"}).status, 0);
  EXPECT_NE(dir_.Read("top10.html").find(">old<"), std::string::npos);
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "no temporary file left";
}

// OUT that cannot be written: one line naming it and why, status 73.
TEST_F(ViewPictureTest, AnOutputThatCannotBeWrittenIsNamed) {
  dir_.Write("TOP10.ANS", "top\r\n");
  std::filesystem::create_directory(dir_.path() + "/www");
  const struct {
    const char* out;
    const char* message;
  } cases[] = {
      {"www", "mossgate-view: www: Is a directory, not a file to write\n"},
      {"missing/top10.html", "mossgate-view: missing/top10.html: Path not found\n"},
  };
  for (const auto& c : cases) {
    for (const char* format : {"--html", "--png"}) {
      SCOPED_TRACE(std::string(format) + " " + c.out);
      const auto result = View({format, "TOP10.ANS", c.out});
      EXPECT_EQ(result.status, 73);
      EXPECT_EQ(result.err, c.message);
    }
  }
}

// Started from a terminal (a web hook's shell, a sysop trying the cron line),
// it takes nothing of it: no output, no mode change, no key waited for.
TEST_F(ViewPictureTest, OnATerminalItLeavesTheTerminalAlone) {
  dir_.Write("TOP10.ANS", "\x1b[1;33mtop\r\n");
  for (const char* format : {"--html", "--png"}) {
    SCOPED_TRACE(format);
    RunOptions options = Options({format, "TOP10.ANS", "out"});
    options.env["TERM"] = "xterm-256color";
    test_support::PtyProgram viewer(options);
    const auto result = viewer.Wait();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(viewer.shown(), "");
    const termios now = viewer.ModeNow();
    EXPECT_EQ(now.c_lflag, viewer.mode_before().c_lflag);
    EXPECT_EQ(now.c_iflag, viewer.mode_before().c_iflag);
    EXPECT_TRUE(dir_.Exists("out"));
  }
}

// A malformed setting stops it as it stops showing the file.
TEST_F(ViewPictureTest, AMalformedSettingGivesItsStatus) {
  dir_.Write("TOP10.ANS", "top\r\n");
  RunOptions options = Options({"--html", "TOP10.ANS", "top10.html"});
  options.env["MOSSGATE_SCREEN"] = "sideways";
  const auto result = RunProgram(options);
  EXPECT_EQ(result.status, 78);
  EXPECT_FALSE(dir_.Exists("top10.html"));
}

// Without the font's package, one line that names it; nothing written. The
// package is hidden from the viewer in a mount namespace of its own.
TEST_F(ViewPictureTest, WithoutTheFontThePackageIsNamed) {
  if (geteuid() != 0 || !std::filesystem::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root";
  dir_.Write("TOP10.ANS", "x\r\n");
  RunOptions options = Options({"--mount", "sh", "-c",
                                "mount -t tmpfs none /usr/share/consolefonts && exec \"$0\" \"$@\"",
                                kViewer, "--png", "TOP10.ANS", "top10.png"});
  options.program = "/usr/bin/unshare";
  const auto result = RunProgram(options);
  if (result.err.find("unshare:") != std::string::npos || result.err.find("mount:") == 0)
    GTEST_SKIP() << result.err;
  EXPECT_EQ(result.status, 73);
  EXPECT_NE(result.err.find(kConsoleFontPackage), std::string::npos) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_FALSE(dir_.Exists("top10.png"));
}

}  // namespace
