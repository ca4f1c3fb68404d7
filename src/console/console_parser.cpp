// The console's byte parser: text, then ESC [ parameters separated by ';'
// and a final byte. Whatever does not fit the shape ends the sequence as
// malformed; the parser never holds more than its fixed buffers.
#include "console/console_parser.h"

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kFirstPrintable = 0x20;

// The view borrows the parser's own buffer, so it holds only until the next sequence's bytes
// overwrite it.
std::string_view Replay(const ConsoleParserState& parser) {
  return {reinterpret_cast<const char*>(parser.ReplayBuffer), parser.ReplayCount};
}

// The bytes go out before the reset, which zeroes the count that Replay reads.
void Abandon(ConsoleParserState& parser, ConsoleParserEvents& events) {
  events.Malformed(Replay(parser));
  ResetConsoleParser(parser);
}

void Finish(ConsoleParserState& parser, std::uint8_t final, ConsoleParserEvents& events) {
  // A parameter without digits becomes 1 and is marked: ESC [ ; 5 H arrives with count 2, value 1
  // (missing) and value 5.
  for (int i = 1; i <= kMaxConsoleParameters; ++i) {
    if (parser.ParamDigits[i] == 0) {
      parser.ParamValue[i] = 1;
      parser.ParamMissing[i] = true;
    }
  }
  events.Sequence(
      {final, parser.ParamIndex, parser.ParamValue, parser.ParamMissing, Replay(parser)});
  ResetConsoleParser(parser);
}

}  // namespace

void ParseConsoleText(ConsoleParserState& parser, std::string_view text,
                      ConsoleParserEvents& events) {
  while (!text.empty()) {
    if (parser.ParserState == kConsoleText) {
      // Text may take nothing; the byte after its run is then parsed below, so each pass moves on.
      // A sequence cut off by the end of text resumes at the next call.
      text.remove_prefix(events.Text(text));
      if (text.empty()) break;
    }
    ParseConsoleByte(parser, static_cast<std::uint8_t>(text.front()), events);
    text.remove_prefix(1);
  }
}

void ParseConsoleByte(ConsoleParserState& parser, std::uint8_t ch, ConsoleParserEvents& events) {
  switch (parser.ParserState) {
    case kConsoleText:
      // The buffer never holds the opening ESC.
      if (ch == kEsc) {
        parser.ParserState = kConsoleEscape;
      } else if (ch >= kFirstPrintable) {
        const char c = static_cast<char>(ch);
        events.Text({&c, 1});
      } else {
        events.Control(ch);
      }
      return;
    case kConsoleEscape:
      // Needs no bounds check: every return to text resets the count, so this is byte 0.
      parser.ReplayBuffer[parser.ReplayCount++] = ch;
      if (ch == '[') {
        parser.ParserState = kConsoleBracket;
      } else {
        Abandon(parser, events);
      }
      return;
    default:
      break;
  }
  // Bracket, Separator or Digits.
  if (parser.ReplayCount < kConsoleReplayBytes) parser.ReplayBuffer[parser.ReplayCount++] = ch;
  if (ch >= '0' && ch <= '9') {
    const std::uint8_t i = parser.ParamIndex;
    // Further digits are dropped, so 1234567 gives 12345.
    if (parser.ParamDigits[i] < kMaxConsoleParameterDigits) {
      const auto value = static_cast<std::uint16_t>(parser.ParamValue[i]);
      // 40000 is stored as -25536.
      parser.ParamValue[i] = static_cast<std::int16_t>(value * 10 + (ch - '0'));
      ++parser.ParamDigits[i];
    }
    parser.ParserState = kConsoleDigits;
  } else if (ch == '=' || ch == '?') {
    // private-mode markers: ignored
  } else if (ch == ';') {
    // '=' and '?' leave the state alone, so ";?;" is malformed too, while a ';' straight after '['
    // only leaves parameter 1 missing.
    if (parser.ParserState == kConsoleSeparator) {
      Abandon(parser, events);
      return;
    }
    parser.ParserState = kConsoleSeparator;
    // The fifth ';' makes the index 6, past the arrays' last slot, so the sequence must end before
    // a digit is stored.
    if (++parser.ParamIndex > kMaxConsoleParameters) Abandon(parser, events);
  } else {
    // Any other byte is the final one, even a control byte or ESC.
    Finish(parser, ch, events);
  }
}

// Values must restart at 0 because digits accumulate onto them.
void ResetConsoleParser(ConsoleParserState& parser) {
  parser.ParserState = kConsoleText;
  parser.ReplayCount = 0;
  parser.ParamIndex = 1;
  for (int i = 1; i <= kMaxConsoleParameters; ++i) {
    parser.ParamDigits[i] = 0;
    parser.ParamValue[i] = 0;
    parser.ParamMissing[i] = false;
  }
}
