// @-colour codes: "@X" and two digits (a PC attribute, background first)
// become the fixed ANSI sequences of the kit's table, or vanish without ANSI.
#include "caller_text/at_colours.h"

#include <string_view>

#include "caller_text/cut_text.h"
#include "console/text_format.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"

namespace {

bool IsHexDigitUpperOrLower(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Appends the table entry of code "hl" as written; returns false when the
// code has no entry (a small hexadecimal letter, 95 to 9F).
bool AppendEntry(char h, char l, CountedString& out) {
  int low;
  if (l >= '0' && l <= '9') {
    low = l - '0';
  } else if (l >= 'A' && l <= 'F') {
    low = l - 'A' + 10;
  } else {
    return false;  // the table's keys use capital letters
  }
  const int high = h - '0';
  const char fg = AnsiColourDigits[low & 7];
  const char bg = AnsiColourDigits[high & 7];
  const bool bright = low >= 8;
  const CountedString esc = "\x1b[";
  if (high == 0) {
    // Black background: a separate reset first; bright white as 1;37.
    out += esc + "0m" + esc + (bright ? "1;3" : "0;3") + fg + "m";
  } else if (high <= 7) {
    if (low == 15) {
      out += esc + "0;1;4" + bg + "m";  // bright white: no foreground parameter
    } else {
      out += esc + (bright ? "1;3" : "0;3") + fg + ";4" + bg + "m";
    }
  } else if (high == 8) {
    // Blink as a second sequence; the bright half does not reset first.
    out += esc + (bright ? "1;3" : "0;3") + fg + "m" + esc + "5m";
  } else if (low == 0) {
    out += esc + "00m";
  } else if (low <= 4) {
    out += NodeConfigCopy.BbsColour(low);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// A text without codes is only cut.
void ExpandAtColours(CountedString& text) {
  const std::string_view in = text;
  CutText result;
  std::size_t taken = 0;  // the text before this is in result
  for (std::size_t at = in.find('@'); at != std::string_view::npos; at = in.find('@', at + 1)) {
    const bool is_code = at + 3 < in.size() && (in[at + 1] == 'X' || in[at + 1] == 'x') &&
                         in[at + 2] >= '0' && in[at + 2] <= '9' &&
                         IsHexDigitUpperOrLower(in[at + 3]);
    if (!is_code) continue;
    result.Append(in.substr(taken, at - taken));
    CountedString entry;  // a sequence or two, within the short-string room
    if (Kit.AnsiEnabled && AppendEntry(in[at + 2], in[at + 3], entry)) result.Append(entry);
    taken = at + 4;
    at += 3;  // the search goes on after the code
  }
  EndExpansion(text, result, taken);
}
