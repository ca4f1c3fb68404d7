// Small text helpers shared by the kit and the bulletin generator: ANSI
// colour sequences from PC colours, number and text conversions, the clock
// texts of the macros and the file-existence test.
#include "console/text_format.h"

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_services.h"

namespace {

const char* const DayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const MonthNames[13] = {"",        "January",  "February", "March",  "April",
                                    "May",     "June",     "July",     "August", "September",
                                    "October", "November", "December"};

// DOS file names are looked up with at most this many characters.
constexpr std::size_t kMaxPathChars = 79;

char AnsiDigit(std::uint8_t colour) {
  return AnsiColourDigits[colour & 7];
}

bool IsBlank(char c) {
  return c == ' ';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The year's text without its first two characters ("1997" gives "97").
CountedString ShortYear(std::uint16_t year) {
  CountedString text = NumberToText(year, 0);
  return text.size() > 2 ? text.substr(2) : CountedString();
}

// The texts of one clock reading.
CountedString TimeTextOf(char style, const DosTime& time) {
  // Appended piece by piece: GCC 12 at -O3 takes a literal + temporary for an
  // overlapping copy and warns.
  CountedString rest = ":";
  rest.append(TwoDigitText(time.minute)).append(":").append(TwoDigitText(time.second));
  if (style != 'U' && style != 'u') return NumberToText(time.hour, 0) + rest;
  if (time.hour > 12) return NumberToText(time.hour - 12, 2) + rest + " p.m.";
  if (time.hour == 12) return "12" + rest + " p.m.";
  return NumberToText(time.hour, 0) + rest + " a.m.";
}

CountedString DateTextOf(char style, const DosDate& date) {
  const char* day_name = DayNames[date.day_of_week % 7];
  const char* month_name = date.month >= 1 && date.month <= 12 ? MonthNames[date.month] : "";
  switch (style) {
    case 'L':
    case 'l':
      return CountedString(day_name) + " " + month_name + " " + NumberToText(date.day, 0) + ", " +
             NumberToText(date.year, 0);
    case 'M':
    case 'm':
      return LeftText(day_name, 3) + " " + NumberToText(date.year, 0) + "-" +
             TwoDigitText(date.month) + "-" + TwoDigitText(date.day);
    case 'U':
    case 'u':
      return TwoDigitText(date.month) + "/" + TwoDigitText(date.day) + "/" + ShortYear(date.year);
    default:
      return ShortYear(date.year) + "-" + TwoDigitText(date.month) + "-" + TwoDigitText(date.day);
  }
}

}  // namespace

CountedString AnsiForeground(std::uint8_t colour) {
  CountedString text = "\x1b[";
  if (colour >= 128) {
    text += "5;";
    colour -= 128;
  } else {
    text += "0;";
  }
  // Bits 4 to 6 (a background) are not part of a foreground colour; they are
  // ignored so the digit always comes from the table.
  if (colour & 8) text += "1;";
  text += '3';
  text += AnsiDigit(colour);
  return text;
}

CountedString AnsiBackground(std::uint8_t colour, bool continued) {
  CountedString text = continued ? ";4" : "\x1b[4";
  text += AnsiDigit(colour);
  return text;
}

bool FileExists(const CountedString& name) {
  std::uint8_t attributes = 0;
  if (GetFileAttributes(LeftText(name, kMaxPathChars), attributes) != kDosOk) return false;
  return (attributes & (kAttrDirectory | kAttrVolumeLabel)) == 0;
}

std::int16_t TextToNumber(const CountedString& text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return 0;
  // Unsigned arithmetic wraps, which keeps the low 16 bits of any length of number.
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    int digit = HexValue(text[i]);
    if (digit < 0 || digit >= base) return 0;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  if (negative) value = 0u - value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

CountedString NumberToText(std::int32_t value, std::uint8_t width) {
  CountedString text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

CountedString TwoDigitText(std::uint16_t value) {
  CountedString text = NumberToText(value, 0);
  if (text.size() == 1) text.insert(0, 1, '0');
  return text;
}

CountedString TimeText(char style) {
  return TimeTextOf(style, GetTime());
}

CountedString DateText(char style) {
  return DateTextOf(style, GetDate());
}

CountedString LeftText(const CountedString& text, std::uint8_t n) {
  return text.size() > n ? text.substr(0, n) : text;
}

CountedString UpperText(const CountedString& text) {
  CountedString upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}
