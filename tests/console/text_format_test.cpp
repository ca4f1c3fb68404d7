// The text helpers: tables of inputs and the texts they must give; the
// clock texts on an emulated PC whose clock starts where each case says.
#include "console/text_format.h"

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace {

TEST(AnsiForeground, BuildsTheUnterminatedSequence) {
  // Bit 7 puts 5 in place of the leading 0, bit 3 adds ";1", and the low three bits pick the
  // colour in ANSI order, where red and blue trade places: 1 gives 34 and 4 gives 31. So 143 (8Fh)
  // becomes 5;1;37.
  const std::pair<int, const char*> cases[] = {
      {0, "\x1b[0;30"},    {7, "\x1b[0;37"},     {8, "\x1b[0;1;30"},   {9, "\x1b[0;1;34"},
      {14, "\x1b[0;1;33"}, {15, "\x1b[0;1;37"},  {1, "\x1b[0;34"},     {4, "\x1b[0;31"},
      {128, "\x1b[5;30"},  {136, "\x1b[5;1;30"}, {143, "\x1b[5;1;37"}, {129, "\x1b[5;34"},
  };
  for (auto [colour, expected] : cases) EXPECT_EQ(AnsiForeground(colour), expected) << colour;
}

TEST(AnsiForeground, BackgroundBitsNeverReachBeyondTheColourTable) {
  for (int colour = 0; colour < 256; ++colour) {
    CountedString text = AnsiForeground(static_cast<std::uint8_t>(colour));
    EXPECT_LE(text.size(), 9u) << colour;
    // A last character outside 0 to 7 would mean that bits 4 to 6 had leaked into the colour
    // index.
    EXPECT_NE(std::string("01234567").find(text.back()), std::string::npos) << colour;
  }
}

TEST(AnsiBackground, ContinuedOrOnItsOwn) {
  // The flag chooses the opening: ";" carries on a sequence already begun, while ESC and "[" start
  // a new one.
  EXPECT_EQ(AnsiBackground(4, true), ";41");
  EXPECT_EQ(AnsiBackground(1, false), "\x1b[44");
  EXPECT_EQ(AnsiBackground(0, true), ";40");
  // Neither helper writes the closing "m", which is what lets the two texts join into one
  // sequence; the caller adds it.
  EXPECT_EQ(AnsiForeground(7) + AnsiBackground(0, true) + "m", "\x1b[0;37;40m");
}

TEST(TextToNumber, ReadsWholeNumbersOnly) {
  // Blanks may lead but not trail, a sign may stand before "$" for hexadecimal, and text that is
  // no number gives 0, just like a real zero. Large values keep their low 16 bits as a signed
  // number: 65535 gives -1, 65537 gives 1, and 99999999999 ends in E7FFh, which is -6145.
  const std::pair<const char*, int> cases[] = {
      {"", 0},
      {"abc", 0},
      {"12a", 0},
      {"1 2", 0},
      {" 7", 7},
      {"-3", -3},
      {"$1F", 31},
      {"$1f", 31},
      {"+5", 5},
      {"  -$10", -16},
      {"$", 0},
      {"-", 0},
      {"7 ", 0},
      {"32767", 32767},
      {"-32768", -32768},
      {"65535", -1},
      {"65537", 1},
      {"99999999999", static_cast<std::int16_t>(99999999999LL & 0xFFFF)},
      {"$FFFF", -1},
      {"$G", 0},
      {"0009", 9},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(TextToNumber(text), expected) << '"' << text << '"';
}

TEST(NumberToText, PadsOnTheLeftAndNeverCuts) {
  struct Case {
    std::int32_t value;
    std::uint8_t width;
    const char* text;
  };
  // The width is a minimum that counts the sign, so -5 in width 4 gets two blanks and 123 in width
  // 2 stays whole. The lowest value is written as a subtraction because 2147483648 does not fit a
  // 32-bit int.
  const Case cases[] = {
      {-5, 0, "-5"},
      {-5, 4, "  -5"},
      {0, 0, "0"},
      {65535, 0, "65535"},
      {123, 2, "123"},
      {7, 3, "  7"},
      {-2147483647 - 1, 0, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberToText(c.value, c.width), c.text) << c.value;
}

TEST(TwoDigitText, LeadingZeroForOneDigit) {
  const std::pair<int, const char*> cases[] = {{0, "00"}, {7, "07"}, {12, "12"}, {123, "123"}};
  for (auto [value, text] : cases) EXPECT_EQ(TwoDigitText(value), text);
}

TEST(LeftText, FirstCharactersOrTheWhole) {
  EXPECT_EQ(LeftText("Wednesday", 3), "Wed");
  EXPECT_EQ(LeftText("Mo", 3), "Mo");
  EXPECT_EQ(LeftText("abc", 0), "");
  EXPECT_EQ(LeftText("", 5), "");
}

TEST(UpperText, OnlyAsciiLettersChange) {
  // The byte 84h lies outside ASCII and must pass through unchanged. The "z" after it also ends
  // the hex escape; a letter from a to f there would be read as part of it.
  EXPECT_EQ(UpperText("user@name 12 \x84z|"), "USER@NAME 12 \x84Z|");
}

// Starts the emulated PC with its clock at the given local date and time.
void StartClockAt(int year, int month, int day, int hour, int minute, int second) {
  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  // The start time is a setting read when the PC starts, so each case needs a fresh start to get
  // its own time.
  settings.clock_start = test_support::LocalSeconds(year, month, day, hour, minute, second);
  StartEmulatedPc(settings);
}

TEST(TimeText, TwelveAndTwentyFourHourClock) {
  struct Case {
    int hour, minute, second;
    const char* u;
    const char* e;
  };
  // On the 12-hour clock midnight stays hour 0 and noon is p.m. Hours from 13 on lose 12 and are
  // padded to two places, so 13 gives " 1", while 9 in the morning gets no blank.
  const Case cases[] = {
      {0, 5, 9, "0:05:09 a.m.", "0:05:09"},      {9, 5, 9, "9:05:09 a.m.", "9:05:09"},
      {12, 30, 0, "12:30:00 p.m.", "12:30:00"},  {13, 5, 9, " 1:05:09 p.m.", "13:05:09"},
      {23, 59, 58, "11:59:58 p.m.", "23:59:58"}, {12, 0, 0, "12:00:00 p.m.", "12:00:00"},
      {0, 0, 0, "0:00:00 a.m.", "0:00:00"},      {22, 10, 0, "10:10:00 p.m.", "22:10:00"},
  };
  for (const Case& c : cases) {
    StartClockAt(1997, 12, 7, c.hour, c.minute, c.second);
    EXPECT_EQ(TimeText('U'), c.u);
    EXPECT_EQ(TimeText('u'), c.u);
    EXPECT_EQ(TimeText('E'), c.e);
    // A letter that is not a known style falls back to the 24-hour form.
    EXPECT_EQ(TimeText('x'), c.e);
  }
}

TEST(DateText, FourStyles) {
  struct Case {
    int year, month, day;
    char style;
    const char* text;
  };
  // Only the long style leaves the day unpadded. Style letters work in either case, and others,
  // even a blank, give the two-digit year first, so 2000 shows as 00.
  const Case cases[] = {
      {1997, 12, 7, 'L', "Sunday December 7, 1997"},
      {1997, 12, 7, 'l', "Sunday December 7, 1997"},
      {1997, 12, 7, 'M', "Sun 1997-12-07"},
      {1997, 12, 7, 'm', "Sun 1997-12-07"},
      {1997, 12, 7, 'U', "12/07/97"},
      {1997, 12, 7, 'u', "12/07/97"},
      {1997, 12, 7, 'x', "97-12-07"},
      {1997, 12, 7, 'E', "97-12-07"},
      {2026, 9, 30, 'L', "Wednesday September 30, 2026"},
      {2026, 3, 4, 'M', "Wed 2026-03-04"},
      {2000, 1, 1, 'U', "01/01/00"},
      {2000, 1, 1, ' ', "00-01-01"},
  };
  for (const Case& c : cases) {
    // Starting at noon keeps the date from rolling over while a case runs.
    StartClockAt(c.year, c.month, c.day, 12, 0, 0);
    EXPECT_EQ(DateText(c.style), c.text) << c.style;
  }
}

TEST(FileExists, OnlyFilesExist) {
  test_support::ScratchDir dir;
  dir.Write("BBS/USERS.DAT", "x");
  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  // Drive roots count from A as 0, so index 2 makes the scratch directory drive C.
  settings.drive_roots[2] = dir.path();
  StartEmulatedPc(settings);
  EXPECT_TRUE(FileExists("C:\\BBS\\USERS.DAT"));
  EXPECT_TRUE(FileExists("c:\\bbs\\users.dat"));
  EXPECT_FALSE(FileExists("C:\\BBS"));
  EXPECT_FALSE(FileExists("C:\\BBS\\NOSUCH.DAT"));
  EXPECT_FALSE(FileExists("C:\\NOSUCH\\USERS.DAT"));
  // The pattern would match USERS.DAT, yet a wildcard is not the name of a file.
  EXPECT_FALSE(FileExists("C:\\BBS\\USERS.*"));
  EXPECT_FALSE(FileExists(""));
  // Only the first 79 characters name the file.
  std::string name79 = "C:\\" + std::string(66, 'D') + "\\USERS.DAT";
  ASSERT_EQ(name79.size(), 79u);
  dir.Write(std::string(66, 'D') + "/USERS.DAT", "x");
  EXPECT_TRUE(FileExists(name79));
  EXPECT_TRUE(FileExists(name79 + "XYZ")) << "characters after the 79th are not looked at";
  // One character less asks for USERS.DA, which is not there, so the cut cannot fall before the
  // 79th character.
  EXPECT_FALSE(FileExists(name79.substr(0, 78)));
}

}  // namespace
