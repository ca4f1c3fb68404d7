// Golden tests of the local ANSI console: byte streams in, the emulated
// screen's rows, cursor and attributes out.
#include "console/ansi_console.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "platform/screen/screen.h"
#include "platform/screen/screen_snapshot.h"

namespace {

// Feeds byte streams to the console and checks what the emulated 80 by 25 screen then holds: a
// table of short streams, single tests for cell attributes, scrolling and control bytes, and
// random streams sent by two routes that must end alike. Console and screen are shared by the
// whole suite, so a check holds only after SetUp has put both back; the table loop and the random
// streams call it again for each pass. Attributes carry the background in the high nibble and the
// foreground in the low one, with 08 for bold and 80 for blink.
class ConsoleTest : public ConsoleFixture {};

struct ScreenCase {
  const char* name;
  // Set after the fixture's reset, so it replaces the 07 that SetUp leaves and is the attribute
  // the first piece starts from.
  std::uint8_t start_attr;
  std::vector<std::string> pieces;  // each one ConsoleWrite call
  // Leading blanks count and trailing ones do not: after ESC[1J with the cursor at column 2, row
  // 2, "DEF" must read as two spaces and F.
  std::vector<std::string> rows;    // rows from the top; all others blank
  int column, row;                  // cursor afterwards
  int attr;                         // current attribute afterwards
};

// Three rows of text to erase from, with the cursor put at column 2, row 2.
const std::string kThreeRows = "ABC\r\nDEF\r\nGHI\x1b[2;2H";

// A replay leaves out the ESC and shows at most ten bytes. With a sixth parameter those are
// "[1;2;3;4;5"; the separator that broke the sequence is lost and "6m" follows as plain text,
// which makes 12 characters and leaves the cursor at column 13. Counts keep their first five
// digits modulo 65536: 65537 moves by 1, and 000030 is read as 00003, so column 1 becomes 4. For
// colours, 1;31;44 takes 07 to 0F, then 0C, then 1C.
const ScreenCase kScreenCases[] = {
    {"escape then x shows x", 0x07, {"\x1bx"}, {"x"}, 2, 1, 0x07},
    {"final without action is replayed", 0x07, {"\x1b[5X"}, {"[5X"}, 4, 1, 0x07},
    {"sixth parameter abandons", 0x07, {"\x1b[1;2;3;4;5;6m"}, {"[1;2;3;4;56m"}, 13, 1, 0x07},
    {"double separator abandons", 0x07, {"\x1b[1;;m"}, {"[1;;m"}, 6, 1, 0x07},
    {"abandon shows only ten characters", 0x07, {"\x1b[123456789;;"}, {"[123456789"}, 11, 1, 0x07},
    {"ESC[J clears and homes", 0x07, {kThreeRows + "\x1b[J"}, {}, 1, 1, 0x07},
    {"ESC[0J erases to the end", 0x07, {kThreeRows + "\x1b[0J"}, {"ABC", "D"}, 2, 2, 0x07},
    {"ESC[1J erases from the start",
     0x07,
     {kThreeRows + "\x1b[1J"},
     {"", "  F", "GHI"},
     2,
     2,
     0x07},
    {"ESC[2J clears and homes", 0x07, {kThreeRows + "\x1b[2J"}, {}, 1, 1, 0x07},
    {"ESC[3J does nothing", 0x07, {kThreeRows + "\x1b[3J"}, {"ABC", "DEF", "GHI"}, 2, 2, 0x07},
    {"ESC[K erases the whole row", 0x07, {kThreeRows + "\x1b[K"}, {"ABC", "", "GHI"}, 2, 2, 0x07},
    {"ESC[0K erases to end of row",
     0x07,
     {kThreeRows + "\x1b[0K"},
     {"ABC", "D", "GHI"},
     2,
     2,
     0x07},
    {"ESC[1K erases through the cursor",
     0x07,
     {kThreeRows + "\x1b[1K"},
     {"ABC", "  F", "GHI"},
     2,
     2,
     0x07},
    {"ESC[2K erases the row", 0x07, {kThreeRows + "\x1b[2K"}, {"ABC", "", "GHI"}, 2, 2, 0x07},
    {"ESC[9K does nothing", 0x07, {kThreeRows + "\x1b[9K"}, {"ABC", "DEF", "GHI"}, 2, 2, 0x07},
    {"ESC[m turns bold on", 0x07, {"\x1b[m"}, {}, 1, 1, 0x0F},
    {"ESC[0m resets", 0x07, {"\x1b[1;31;44m\x1b[0m"}, {}, 1, 1, 0x07},
    {"bold red on blue", 0x07, {"\x1b[1;31;44m"}, {}, 1, 1, 0x1C},
    {"green keeps bold and background", 0x07, {"\x1b[1;31;44m\x1b[32m"}, {}, 1, 1, 0x1A},
    {"blink white", 0x07, {"\x1b[5;37m"}, {}, 1, 1, 0x87},
    {"black background keeps blink", 0x07, {"\x1b[5;37m\x1b[40m"}, {}, 1, 1, 0x87},
    {"reverse swaps nibbles", 0x1E, {"\x1b[7m"}, {}, 1, 1, 0xE1},
    {"reverse off swaps back", 0x1E, {"\x1b[7m\x1b[27m"}, {}, 1, 1, 0x1E},
    // Kept on purpose: bold is or-ed in after the swap, so with reverse on it
    // lands in the foreground nibble and moves at the next parameter.
    {"reverse then bold", 0x07, {"\x1b[7;1m"}, {}, 1, 1, 0x78},
    {"reverse bold then green", 0x07, {"\x1b[7;1m\x1b[32m"}, {}, 1, 1, 0x28},
    {"reverse then blink", 0x07, {"\x1b[7;5m"}, {}, 1, 1, 0xF0},
    {"concealed is black on black", 0x07, {"\x1b[8m"}, {}, 1, 1, 0x00},
    {"black on grey", 0x07, {"\x1b[30;47m"}, {}, 1, 1, 0x70},
    {"unknown rendition changes nothing", 0x1E, {"\x1b[39;49;22m"}, {}, 1, 1, 0x1E},
    {"up past the top stops at row 1", 0x07, {"\x1b[3;1H\x1b[30A"}, {}, 1, 1, 0x07},
    {"right past the edge does not move", 0x07, {"\x1b[1;10H\x1b[99C"}, {}, 10, 1, 0x07},
    {"zero count moves one", 0x07, {"\x1b[1;10H\x1b[0C"}, {}, 11, 1, 0x07},
    {"left past column 1 stops there", 0x07, {"\x1b[4;3H\x1b[5D"}, {}, 1, 4, 0x07},
    {"down past the bottom does not move", 0x07, {"\x1b[25;80H\x1b[B"}, {}, 80, 25, 0x07},
    {"row without column", 0x07, {"\x1b[;5H"}, {}, 5, 1, 0x07},
    {"ESC[H homes", 0x07, {"\x1b[7;7H\x1b[H"}, {}, 1, 1, 0x07},
    {"f moves like H", 0x07, {"\x1b[7;9f"}, {}, 9, 7, 0x07},
    {"zero row and column go to the corner", 0x07, {"\x1b[5;5H\x1b[0;0H"}, {}, 1, 1, 0x07},
    {"row beyond the screen does not move", 0x07, {"\x1b[5;5H\x1b[26;1H"}, {}, 5, 5, 0x07},
    {"five digits wrap at 65536", 0x07, {"\x1b[65537C"}, {}, 2, 1, 0x07},
    {"wrapped count moves beyond the edge", 0x07, {"\x1b[1;9H\x1b[40000D"}, {}, 9, 1, 0x07},
    {"digits after the fifth are dropped", 0x07, {"\x1b[000030C"}, {}, 4, 1, 0x07},
    {"save and restore cursor", 0x07, {"\x1b[5;10H\x1b[s\x1b[H\x1b[u"}, {}, 10, 5, 0x07},
    {"mode set does nothing", 0x07, {"\x1b[?7hA"}, {"A"}, 2, 1, 0x07},
    {"mode reset does nothing", 0x07, {"\x1b[=3lA"}, {"A"}, 2, 1, 0x07},
    {"line feed keeps the column", 0x07, {"AB\nC"}, {"AB", "  C"}, 4, 2, 0x07},
    {"carriage return and backspace", 0x07, {"ABC\rX\x08\x08Y"}, {"YBC"}, 2, 1, 0x07},
    {"form feed clears", 0x07, {"ABC\r\nDEF\x0cX"}, {"X"}, 2, 1, 0x07},
    {"form feed as a final clears on replay", 0x07, {"AB\x1b[\x0cZ"}, {"Z"}, 2, 1, 0x07},
    {"split sequence acts as whole", 0x07, {"\x1b", "[1;3", "1mA"}, {"A"}, 2, 1, 0x0C},
    {"split abandon replays across calls", 0x07, {"\x1b[1;", ";m"}, {"[1;;m"}, 6, 1, 0x07},
};

TEST_F(ConsoleTest, GoldenScreens) {
  for (const ScreenCase& c : kScreenCases) {
    SCOPED_TRACE(c.name);
    // The framework runs SetUp once for the whole test, so without this call each case would start
    // from the screen, cursor and bold, blink and reverse flags of the one before.
    SetUp();
    SetScreenTextAttr(c.start_attr);
    for (const std::string& piece : c.pieces) ConsoleWrite(piece);
    // Goes through all the screen's rows, not just the listed ones, so text that lands on a wrong
    // row fails as well.
    for (int row = 1; row <= kScreenRows; ++row) {
      const std::string expected =
          row <= static_cast<int>(c.rows.size()) ? c.rows[row - 1] : std::string();
      EXPECT_EQ(Row(row), expected) << "row " << row;
    }
    EXPECT_EQ(ScreenWhereX(), c.column);
    EXPECT_EQ(ScreenWhereY(), c.row);
    EXPECT_EQ(ScreenTextAttr(), c.attr);
    // Shows that the input ended its last sequence; a parser still inside one would hold bytes
    // back from the screen.
    EXPECT_EQ(Console.ParserState, kConsoleText);
  }
}

TEST_F(ConsoleTest, CharactersTakeTheCurrentAttribute) {
  ConsoleWrite("\x1b[1;33;44mA\x1b[0mB");
  EXPECT_EQ(ScreenCellAt(1, 1).attr, 0x1E);
  EXPECT_EQ(ScreenCellAt(2, 1).attr, 0x07);
}

TEST_F(ConsoleTest, ErasedCellsTakeTheCurrentBackground) {
  // The cursor stands at column 2, row 2, so ESC[1K blanks columns 1 and 2 of that row and ESC[0J
  // everything from the cursor to the last cell. Both use red on the old foreground, 47, while row
  // 1 is not touched and keeps 07.
  ConsoleWrite(kThreeRows + "\x1b[41m\x1b[1K\x1b[0J");
  EXPECT_EQ(ScreenCellAt(1, 2).attr, 0x47);
  EXPECT_EQ(ScreenCellAt(2, 2).attr, 0x47);
  EXPECT_EQ(ScreenCellAt(80, 25).attr, 0x47);
  EXPECT_EQ(ScreenCellAt(1, 1).attr, 0x07);
}

// Deliberate: the row a line feed scrolls in is black whatever the
// background, while the text keeps its colours.
TEST_F(ConsoleTest, LineFeedScrollsInABlackRow) {
  // X is written on the bottom row in 1F and the line feed moves it up to row 24. The new row gets
  // 0F, the same foreground on black, and the cursor stays at column 2 because a line feed does
  // not return it.
  ConsoleWrite("\x1b[25;1H\x1b[1;37;44mX\n");
  EXPECT_EQ(ScreenCellAt(1, 24).ch, 'X');
  EXPECT_EQ(ScreenCellAt(1, 24).attr, 0x1F);
  for (int column = 1; column <= kScreenColumns; ++column) {
    EXPECT_EQ(ScreenCellAt(column, 25).attr, 0x0F) << column;
  }
  EXPECT_EQ(ScreenTextAttr(), 0x1F);
  EXPECT_EQ(ScreenWhereX(), 2);
  EXPECT_EQ(ScreenWhereY(), 25);
}

TEST_F(ConsoleTest, WritingPastTheLastColumnWraps) {
  ConsoleWrite(std::string(80, 'a') + "b");
  EXPECT_EQ(Row(1), std::string(80, 'a'));
  EXPECT_EQ(Row(2), "b");
}

// ConsoleWrite hands runs of text to the screen at once: the screen, the
// echoed bytes and the parser must be those of the same bytes one by one,
// with runs that wrap at column 80, scroll at row 25 and stop at sequences
// split across calls.
TEST_F(ConsoleTest, RunsActAsTheBytesOneByOne) {
  // Good sequences are mixed with ones that are abandoned or have no action, so that replayed text
  // also falls between the runs.
  const char* const kSequences[] = {
      "\x1b[0;1;33m", "\x1b[0m\x1b[5;36;44m",
      "\x1b[7m",      "\x1b[12;70H",
      "\x1b[25;75H",  "\x1b[3A",
      "\x1b[K",       "\x1b[1J",
      "\x1b[1;;m",    "\x1b[5X",
      "\x1bx",        "\x1b[s",
      "\x1b[u",       "\r\n",
      "\n",           "\r",
      "\b\b",         "\t",
      "\x0c",         "\x1b[123456789;;",
  };
  // The fixed seed gives the same streams on every run, so a failure can be repeated from its
  // stream number.
  std::mt19937 rng(15);
  for (int stream = 0; stream < 20; ++stream) {
    std::string bytes;
    while (bytes.size() < 4000) {
      if (rng() % 3 == 0) {
        bytes += kSequences[rng() % std::size(kSequences)];
      } else {
        const std::size_t n = 1 + rng() % 200;
        // Gives bytes 20h to FFh, so control bytes come only from the list above. At up to 200
        // characters, one run can cross column 80 more than once.
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(0x20 + rng() % 224));
      }
    }
    SCOPED_TRACE("stream " + std::to_string(stream));
    ScreenSnapshot shots[2];
    std::uint8_t parser_states[2];
    SetScreenEchoSink(CaptureEcho);
    for (int way = 0; way < 2; ++way) {
      SetUp();
      // Comes after SetUp so that anything echoed while the screen was being reset is dropped
      // before the stream starts.
      EchoedBytes().clear();
      if (way == 0) {
        for (const char ch : bytes) ConsolePutChar(static_cast<std::uint8_t>(ch));
      } else {
        for (std::size_t pos = 0, n = 0; pos < bytes.size(); pos += n) {
          // The last piece may reach past the end: substr cuts it short, and pos then ends the
          // loop.
          n = 1 + rng() % 255;
          ConsoleWrite(bytes.substr(pos, n));
        }
      }
      shots[way] = TakeScreenSnapshot();
      parser_states[way] = Console.ParserState;
    }
    SetScreenEchoSink(nullptr);
    EXPECT_EQ(ScreenDifference(shots[1], shots[0]), "");
    EXPECT_EQ(parser_states[1], parser_states[0]);
  }
}

TEST_F(ConsoleTest, ControlBytesInsideASequenceAreReplayedAsGlyphs) {
  // TAB as a final: replayed as the screen service draws it.
  ConsoleWrite("\x1b[2\t");
  // The ESC itself is not replayed, so the bracket takes column 1 and the TAB fills column 3 as a
  // character instead of moving to a tab stop.
  EXPECT_EQ(ScreenCellAt(1, 1).ch, '[');
  EXPECT_EQ(ScreenCellAt(2, 1).ch, '2');
  EXPECT_EQ(ScreenCellAt(3, 1).ch, '\t');
}

TEST_F(ConsoleTest, BellInTextIsNotDrawn) {
  // The literal is split because a hex escape takes every hex digit that follows: "\x07B" would be
  // the single byte 7B.
  ConsoleWrite(
      "A\x07"
      "B");
  EXPECT_EQ(Row(1), "AB");
}

TEST_F(ConsoleTest, ResetClearsTheParser) {
  // Stops inside the second parameter, with digits and replay bytes already gathered for the reset
  // to drop.
  ConsoleWrite("\x1b[12;3");
  ConsoleReset();
  EXPECT_EQ(Console.ParserState, kConsoleText);
  EXPECT_EQ(Console.ReplayCount, 0);
  // Parameters are numbered from 1 to 5, so the starting index is 1 and slot 0 is not checked.
  EXPECT_EQ(Console.ParamIndex, 1);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(Console.ParamDigits[i], 0);
    EXPECT_FALSE(Console.ParamMissing[i]);
  }
  // Had the sequence survived the reset, this A would end it as a cursor move up and nothing would
  // be drawn.
  ConsoleWrite("A");
  EXPECT_EQ(Row(1), "A");
}

}  // namespace
