// Pipe colour codes: "|" and two digits 00 to 59 become the ANSI sequence of
// a PC colour, a blinking colour, a background or one of the board's own
// colour strings; without ANSI the codes are removed.
#include "caller_text/pipe_codes.h"

#include <string_view>

#include "caller_text/caller_output.h"
#include "caller_text/cut_text.h"
#include "console/text_format.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"

namespace {

// The replacement of code n (00 to 59); empty for the unused numbers.
CountedString PipeReplacement(int n) {
  if (n <= 15) return AnsiForeground(static_cast<std::uint8_t>(n)) + "m";
  if (n >= 20 && n <= 35) return AnsiForeground(static_cast<std::uint8_t>(n - 20 + 128)) + "m";
  if (n >= 40 && n <= 47) return AnsiBackground(static_cast<std::uint8_t>(n - 40), false) + "m";
  if (n >= 51 && n <= 54) return NodeConfigCopy.BbsColour(n - 50);
  return {};
}

}  // namespace

// Only the incoming text is scanned, left to right: a replacement is never
// searched again, and a bar that starts no code stays as text. A text
// without codes is only cut.
void ExpandPipeCodes(CountedString& text) {
  const std::string_view in = text;
  CutText result;
  std::size_t taken = 0;  // the text before this is in result
  for (std::size_t bar = in.find('|'); bar != std::string_view::npos; bar = in.find('|', bar + 1)) {
    const bool is_code = bar + 2 < in.size() && in[bar + 1] >= '0' && in[bar + 1] <= '5' &&
                         in[bar + 2] >= '0' && in[bar + 2] <= '9';
    if (!is_code) continue;
    result.Append(in.substr(taken, bar - taken));
    const int n = (in[bar + 1] - '0') * 10 + (in[bar + 2] - '0');
    if (Kit.AnsiEnabled) result.Append(PipeReplacement(n));
    taken = bar + 3;
    bar += 2;  // the search goes on after the code
  }
  EndExpansion(text, result, taken);
}

void SetCallerColour(std::uint8_t foreground, std::uint8_t background) {
  if (!Kit.AnsiEnabled) return;
  CallerWrite(AnsiForeground(foreground) + AnsiBackground(background, true) + "m");
}
