// The text screen service: the teletype rules for control bytes, wrapping and
// scrolling, cursor moves, clearing, the video mode; and the CP437 glyphs.
#include "platform/screen/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "screen_snapshot.h"

namespace {

// Drives the emulated text screen through its calls and reads cells, cursor, attribute and mode
// back. There is one screen for the whole process, so the tests call ResetScreen before they set
// up a state of their own. It sets the attribute itself, because a mode set clears the cells but
// leaves the text attribute as it was. Tables cover the rules for single bytes; whole-string
// writes are then compared with the same bytes written one at a time, using snapshots. The CP437
// tests at the end need no screen state.
void ResetScreen() {
  SetScreenTextAttr(0x07);
  SetScreenVideoMode(3);
}

struct CellCheck {
  int column, row;
  std::uint8_t ch, attr;
};

struct WriteCase {
  const char* name;
  int start_column, start_row;
  std::uint8_t attr;
  // A std::string and not a C string, because one case holds a NUL byte that has to reach the
  // screen instead of ending the text.
  std::string text;
  int column, row;  // cursor afterwards
  // Cells to compare after the write; with an empty list only the cursor is checked.
  std::vector<CellCheck> cells;
};

// For the last case, 'Z' is drawn at 80,25, the cursor wraps past the last row and everything
// moves up one row. So 'Z' is found at 80,24, row 25 is blank in the current attribute 0x4F, and
// the cursor stands at 1,25.
TEST(ScreenWriteChar, FollowsTheTeletypeRules) {
  const WriteCase cases[] = {
      {"BS stops at column 1", 1, 4, 0x07, "\b\b", 1, 4, {}},
      {"BS moves left and erases nothing", 1, 4, 0x07, "ab\b", 2, 4, {{2, 4, 'b', 0x07}}},
      {"LF keeps the column", 10, 5, 0x07, "x\n", 11, 6, {{10, 5, 'x', 0x07}}},
      {"CR goes to column 1", 10, 5, 0x07, "x\r", 1, 5, {{10, 5, 'x', 0x07}}},
      {"text takes the current attribute",
       3,
       2,
       0x1E,
       "Hi",
       5,
       2,
       {{3, 2, 'H', 0x1E}, {4, 2, 'i', 0x1E}}},
      {"TAB, ESC, NUL and FF are drawn as glyphs",
       1,
       1,
       0x07,
       std::string("\t\x1b\0\f", 4),
       5,
       1,
       {{1, 1, 9, 0x07}, {2, 1, 27, 0x07}, {3, 1, 0, 0x07}, {4, 1, 12, 0x07}}},
      {"BEL draws nothing", 7, 7, 0x07, "\a", 7, 7, {{7, 7, ' ', 0x07}}},
      {"after column 80 the next row", 80, 3, 0x07, "X", 1, 4, {{80, 3, 'X', 0x07}}},
      {"wrap on the last row scrolls",
       80,
       25,
       0x4F,
       "Z",
       1,
       25,
       {{80, 24, 'Z', 0x4F}, {1, 25, ' ', 0x4F}, {80, 25, ' ', 0x4F}}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScreen();
    ScreenGotoXY(c.start_column, c.start_row);
    // Has to follow ResetScreen, which puts the attribute back to 0x07.
    SetScreenTextAttr(c.attr);
    ScreenWrite(c.text);
    EXPECT_EQ(ScreenWhereX(), c.column);
    EXPECT_EQ(ScreenWhereY(), c.row);
    for (const CellCheck& cell : c.cells) {
      ScreenCell got = ScreenCellAt(cell.column, cell.row);
      EXPECT_EQ(got.ch, cell.ch) << "cell " << cell.column << "," << cell.row;
      EXPECT_EQ(got.attr, cell.attr) << "cell " << cell.column << "," << cell.row;
    }
  }
}

TEST(ScreenWriteChar, LineFeedOnTheLastRowScrollsWithTheCurrentAttribute) {
  ResetScreen();
  ScreenWrite("top");
  ScreenGotoXY(1, 2);
  ScreenWrite("second");
  ScreenGotoXY(1, 25);
  ScreenWrite("bottom");
  // Changed only after the three rows are written, so the test can tell the attribute of the new
  // blank row (0x1F) from that of the rows moved up (still 0x07).
  SetScreenTextAttr(0x1F);
  ScreenWriteChar('\n');
  // "bottom" is six letters from column 1, which leaves the cursor at column 7, and a line feed
  // keeps the column.
  EXPECT_EQ(ScreenWhereX(), 7);
  EXPECT_EQ(ScreenWhereY(), 25);
  EXPECT_EQ(ScreenCellAt(1, 1).ch, 's');  // the top row is gone
  EXPECT_EQ(ScreenCellAt(1, 24).ch, 'b');
  EXPECT_EQ(ScreenCellAt(1, 24).attr, 0x07);
  for (int column = 1; column <= kScreenColumns; ++column) {
    EXPECT_EQ(ScreenCellAt(column, 25).ch, ' ');
    EXPECT_EQ(ScreenCellAt(column, 25).attr, 0x1F);
  }
}

// The text of a row, trailing blanks removed.
std::string RowText(int row) {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column) {
    text.push_back(static_cast<char>(ScreenCellAt(column, row).ch));
  }
  // For a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole text is
  // erased and the result is empty.
  return text.erase(text.find_last_not_of(' ') + 1);
}

// n bytes of a pattern that does not repeat with the row length.
std::string Pattern(std::size_t n) {
  std::string text;
  // The period is 27, the bytes 'a' to '{'. As 80 % 27 is 26, each full row starts one step
  // earlier in the pattern than the row above, so a row drawn in the wrong place does not match.
  for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 27));
  return text;
}

// Every row its own text and attribute, so that a misplaced scroll shows.
void FillNumberedRows() {
  ResetScreen();
  for (int row = 1; row <= kScreenRows; ++row) {
    ScreenGotoXY(1, row);
    SetScreenTextAttr(static_cast<std::uint8_t>(row));
    for (const char ch : "row " + std::to_string(row))
      ScreenWriteChar(static_cast<std::uint8_t>(ch));
  }
}

// Writes each text twice from the same start, byte by byte and as one string, and expects equal
// snapshots. From column 75 ten bytes put six on one row and four on the next; from column 71 they
// end exactly at column 80. The longest text fills 60 rows and 7 cells, which takes 36 scrolls on
// 25 rows, more than one full turn.
TEST(ScreenWrite, RunsDrawAsTheBytesOneByOne) {
  std::string every_printable;
  for (int ch = 0x20; ch <= 0xFF; ++ch) every_printable.push_back(static_cast<char>(ch));
  const struct {
    const char* name;
    int column, row;
    std::string text;
  } cases[] = {
      {"a run wraps at column 80", 75, 3, Pattern(10)},
      {"a run ends at column 80", 71, 3, Pattern(10)},
      {"a run from column 80", 80, 10, Pattern(3)},
      {"a run across the bottom scrolls", 70, 24, Pattern(300)},
      {"control bytes between runs", 78, 25,
       "abc\r\ndef\b\bX\nGH\t\x1b\x01" + Pattern(90) + "\rend"},
      {"every printable byte", 1, 25, every_printable + every_printable},
      {"the rows turn round more than once", 1, 1, Pattern(80 * 60 + 7)},
  };
  SetScreenEchoSink(CaptureEcho);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenSnapshot shots[2];
    for (ScreenSnapshot& shot : shots) {
      FillNumberedRows();
      ScreenGotoXY(c.column, c.row);
      SetScreenTextAttr(0x1E);
      // Cleared after the setup, so that neither the numbered rows nor the previous pass count as
      // echo of this text.
      EchoedBytes().clear();
      // The first pass is the reference, one ScreenWriteChar per byte; the second hands over the
      // whole text.
      if (&shot == &shots[0]) {
        for (const char ch : c.text) ScreenWriteChar(static_cast<std::uint8_t>(ch));
      } else {
        ScreenWrite(c.text);
      }
      shot = TakeScreenSnapshot();
    }
    EXPECT_EQ(ScreenDifference(shots[1], shots[0]), "");
  }
  // The sink is global and would go on collecting the output of later tests.
  SetScreenEchoSink(nullptr);
}

TEST(ScreenWritePrintable, StopsAtTheFirstControlByte) {
  EXPECT_EQ(ScreenWritePrintable(""), 0u);
  EXPECT_EQ(ScreenWritePrintable(Pattern(300)), 300u);
  // Every control byte at every place of a word, among bytes either side of
  // the printable range's edges.
  for (const char filler : {'\x20', '\x7f', '\x80', '\x9f', '\xa0', '\xff'}) {
    for (int control = 0; control < 0x20; ++control) {
      // Lengths 0 to 17 put the control byte at each offset of two eight-byte groups and just
      // beyond them.
      for (std::size_t at = 0; at < 18; ++at) {
        ResetScreen();
        std::string text(at, filler);
        text.push_back(static_cast<char>(control));
        // Printable bytes follow the control byte, so a count that ran past it would be larger
        // than at.
        text.append(5, filler);
        ASSERT_EQ(ScreenWritePrintable(text), at) << int(filler) << " " << control << " " << at;
      }
    }
  }
}

// Scrolling turns the rows round instead of moving the cells; every reader
// must still see the rows in their order.
TEST(ScreenWrite, ScrolledRowsKeepTheirOrder) {
  ResetScreen();
  for (int line = 1; line <= 60; ++line) ScreenWriteLine("line " + std::to_string(line));
  for (int row = 1; row < kScreenRows; ++row) {
    EXPECT_EQ(RowText(row), "line " + std::to_string(36 + row)) << "row " << row;
  }
  EXPECT_EQ(RowText(kScreenRows), "");
  ScreenGotoXY(3, 2);
  ScreenClearEol();
  EXPECT_EQ(RowText(2), "li");
  EXPECT_EQ(RowText(3), "line 39");
  ScreenGotoXY(1, kScreenRows);
  ScreenWrite("last");
  EXPECT_EQ(RowText(kScreenRows), "last");
  EXPECT_EQ(RowText(kScreenRows - 1), "line 60");
  ScreenClear();
  for (int row = 1; row <= kScreenRows; ++row) EXPECT_EQ(RowText(row), "") << "row " << row;
}

TEST(ScreenWriteLine, EndsWithCrLf) {
  ResetScreen();
  ScreenGotoXY(5, 5);
  ScreenWriteLine("ab");
  EXPECT_EQ(ScreenWhereX(), 1);
  EXPECT_EQ(ScreenWhereY(), 6);
  ScreenWriteLine();
  EXPECT_EQ(ScreenWhereY(), 7);
}

TEST(ScreenGotoXY, OutsideTheScreenLeavesTheCursor) {
  const struct {
    int column, row;
    bool moves;
  } cases[] = {{1, 1, true},  {80, 25, true}, {0, 5, false},   {81, 5, false},
               {5, 0, false}, {5, 26, false}, {-1, -1, false}, {1000, 1000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
    ResetScreen();
    // A valid place other than 1,1, so a refused move can be told from one that homes the cursor.
    // A refusal covers both coordinates: 5,26 keeps column 10 too.
    ScreenGotoXY(10, 10);
    ScreenGotoXY(c.column, c.row);
    EXPECT_EQ(ScreenWhereX(), c.moves ? c.column : 10);
    EXPECT_EQ(ScreenWhereY(), c.moves ? c.row : 10);
  }
}

TEST(ScreenClearEol, FillsToTheEndOfTheRowAndKeepsTheCursor) {
  ResetScreen();
  ScreenWrite(std::string(80, 'x'));  // row 1 full, cursor now on row 2
  ScreenGotoXY(5, 1);
  SetScreenTextAttr(0x4E);
  ScreenClearEol();
  EXPECT_EQ(ScreenWhereX(), 5);
  EXPECT_EQ(ScreenWhereY(), 1);
  EXPECT_EQ(ScreenCellAt(4, 1).ch, 'x');
  EXPECT_EQ(ScreenCellAt(4, 1).attr, 0x07);
  for (int column = 5; column <= kScreenColumns; ++column) {
    EXPECT_EQ(ScreenCellAt(column, 1).ch, ' ');
    EXPECT_EQ(ScreenCellAt(column, 1).attr, 0x4E);
  }
  // The first cell after column 80 keeps its attribute, so the fill ends with the row.
  EXPECT_EQ(ScreenCellAt(1, 2).attr, 0x07);
}

TEST(ScreenClear, UsesTheCurrentAttributeAndHomesTheCursor) {
  ResetScreen();
  ScreenWrite("some text");
  SetScreenTextAttr(0x1E);
  ScreenClear();
  EXPECT_EQ(ScreenWhereX(), 1);
  EXPECT_EQ(ScreenWhereY(), 1);
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      ASSERT_EQ(ScreenCellAt(column, row).ch, ' ');
      ASSERT_EQ(ScreenCellAt(column, row).attr, 0x1E);
    }
  }
  EXPECT_EQ(ScreenTextAttr(), 0x1E);
}

TEST(SetScreenVideoMode, ClearsLikeTheBiosAndKeepsTheTextAttribute) {
  ResetScreen();
  SetScreenTextAttr(0x1E);
  ScreenWrite("text");
  SetScreenVideoMode(7);
  EXPECT_EQ(ScreenVideoMode(), 7);
  EXPECT_EQ(ScreenCellAt(1, 1).ch, ' ');
  EXPECT_EQ(ScreenCellAt(1, 1).attr, 0x07);
  EXPECT_EQ(ScreenWhereX(), 1);
  EXPECT_EQ(ScreenTextAttr(), 0x1E);
  // Bit 7 of the mode number asks the BIOS to keep what is on the screen.
  ScreenWrite("kept");
  // 0x83 is mode 3 with bit 7 set. The mode reads back as 3, without the bit, and the 'k' written
  // before is still there.
  SetScreenVideoMode(0x83);
  EXPECT_EQ(ScreenVideoMode(), 3);
  EXPECT_EQ(ScreenCellAt(1, 1).ch, 'k');
  ResetScreen();
}

TEST(ScreenChangeCount, MovesOnEveryVisibleChange) {
  ResetScreen();
  // Run in this order on one screen: 'a' moves the cursor off column 1, so the CR has somewhere to
  // go. The clear to end of row meets cells that are already blank, and the count must move even
  // then.
  const std::function<void()> changes[] = {
      [] { ScreenWriteChar('a'); }, [] { ScreenWriteChar('\r'); }, [] { ScreenGotoXY(3, 3); },
      [] { ScreenClearEol(); },     [] { ScreenClear(); },         [] { SetScreenVideoMode(3); },
  };
  for (const auto& change : changes) {
    std::uint32_t before = ScreenChangeCount();
    change();
    EXPECT_NE(ScreenChangeCount(), before);
  }
}

std::string Utf8(std::uint8_t ch) {
  std::string out;
  AppendCp437Utf8(out, ch);
  return out;
}

TEST(Cp437, GlyphsOfControlAndHighBytes) {
  const struct {
    std::uint8_t ch;
    char32_t glyph;
    const char* utf8;
  } cases[] = {
      {0x00, U' ', " "}, {0x01, U'☺', "☺"}, {0x02, U'☻', "☻"},           {0x03, U'♥', "♥"},
      {0x07, U'•', "•"}, {0x08, U'◘', "◘"}, {0x09, U'○', "○"},           {0x0A, U'◙', "◙"},
      {0x0D, U'♪', "♪"}, {0x10, U'►', "►"}, {0x14, U'¶', "¶"},           {0x15, U'§', "§"},
      {0x1B, U'←', "←"}, {0x1F, U'▼', "▼"}, {0x20, U' ', " "},           {0x41, U'A', "A"},
      {0x7E, U'~', "~"}, {0x7F, U'⌂', "⌂"}, {0x80, U'Ç', "Ç"},           {0xB0, U'░', "░"},
      {0xB3, U'│', "│"}, {0xC4, U'─', "─"}, {0xC9, U'╔', "╔"},           {0xDB, U'█', "█"},
      {0xE1, U'ß', "ß"}, {0xFE, U'■', "■"}, {0xFF, U'\u00A0', "\u00A0"},
  };
  for (const auto& c : cases) {
    // Cast to int so that the trace shows a number and not a raw byte.
    SCOPED_TRACE(static_cast<int>(c.ch));
    EXPECT_EQ(Cp437Glyph(c.ch), c.glyph);
    EXPECT_EQ(Utf8(c.ch), c.utf8);
  }
}

TEST(Cp437, EveryByteIsAPrintableGlyph) {
  // Nothing the screen holds may reach the host as a control byte.
  for (int ch = 0; ch < 256; ++ch) {
    char32_t glyph = Cp437Glyph(static_cast<std::uint8_t>(ch));
    EXPECT_GE(glyph, U' ') << ch;
    EXPECT_NE(glyph, U'\x7F') << ch;
    // 0x80 to 0x9F are the C1 control characters, which a terminal may act on just as on those
    // below 0x20.
    EXPECT_FALSE(glyph >= 0x80 && glyph < 0xA0) << ch;
    if (ch >= 0x20 && ch < 0x7F) {
      EXPECT_EQ(glyph, static_cast<char32_t>(ch));
    }
  }
}

}  // namespace
