// The console's parser layer: bytes in; text, control bytes and whole ESC [
// sequences out, to a small interface of four calls. Its states and limits
// are explicit: five parameters of at most five digits, the first ten bytes
// of a sequence kept to show it again. The interface is a template
// parameter, so that the console's own calls cost what direct calls do.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Values of ConsoleParserState::ParserState.
inline constexpr std::uint8_t kConsoleText = 0;
inline constexpr std::uint8_t kConsoleEscape = 1;
inline constexpr std::uint8_t kConsoleBracket = 2;
inline constexpr std::uint8_t kConsoleSeparator = 3;
inline constexpr std::uint8_t kConsoleDigits = 4;

inline constexpr std::uint8_t kMaxConsoleParameters = 5;
inline constexpr std::uint8_t kMaxConsoleParameterDigits = 5;
inline constexpr std::size_t kConsoleReplayBytes = 10;

struct ConsoleParserState {
  std::uint8_t ParserState = 0;  // 0 Text, 1 Escape, 2 Bracket, 3 Separator, 4 Digits
  std::uint8_t ReplayBuffer[kConsoleReplayBytes] = {};
  std::uint8_t ReplayCount = 0;
  std::uint8_t ParamDigits[kMaxConsoleParameters + 1] = {};  // 1..5 used: digits taken
  std::uint8_t ParamIndex = 1;
  // Built as the digits come; five digits above 32767 wrap modulo 65536.
  std::int16_t ParamValue[kMaxConsoleParameters + 1] = {};
  bool ParamMissing[kMaxConsoleParameters + 1] = {};
};

// A whole ESC [ sequence: parameters 1 to count (value[i]; a missing one is
// 1, and marked in missing[i]), its final byte, and its bytes from the one
// after ESC (the first ten), for a final without an action, which is shown
// again. It points into the parser's state, which stands still meanwhile.
struct ConsoleSequence {
  std::uint8_t final;
  std::uint8_t count;
  const std::int16_t* value;
  const bool* missing;
  std::string_view bytes;
};

// What the parser hands on:
// - Text(text): text outside a sequence; draws the printable bytes (20h and
//   above) at its start and returns how many; the parser takes the byte after.
// - Control(ch): a control byte outside a sequence (ESC excepted).
// - Sequence(sequence): a whole ESC [ sequence.
// - Malformed(bytes): ESC and a byte other than '[', a sixth parameter or
//   ";;": the bytes from the one after ESC (the first ten), to be shown as
//   they came.
template <class Events>
concept ConsoleParserEvents = requires(Events& events, std::string_view text, std::uint8_t ch,
                                       const ConsoleSequence& s) {
  { events.Text(text) } -> std::convertible_to<std::size_t>;
  events.Control(ch);
  events.Sequence(s);
  events.Malformed(text);
};

// Back to text, no sequence begun.
inline void ResetConsoleParser(ConsoleParserState& parser) {
  parser.ParserState = kConsoleText;
  parser.ReplayCount = 0;
  parser.ParamIndex = 1;
  for (int i = 1; i <= kMaxConsoleParameters; ++i) {
    parser.ParamDigits[i] = 0;
    parser.ParamValue[i] = 0;
    parser.ParamMissing[i] = false;
  }
}

inline std::string_view ConsoleReplayBytes(const ConsoleParserState& parser) {
  return {reinterpret_cast<const char*>(parser.ReplayBuffer), parser.ReplayCount};
}

// The sequence the parser holds, its final byte just taken; missing
// parameters made 1 and marked.
inline ConsoleSequence FinishConsoleSequence(ConsoleParserState& parser, std::uint8_t final) {
  for (int i = 1; i <= kMaxConsoleParameters; ++i) {
    if (parser.ParamDigits[i] == 0) {
      parser.ParamValue[i] = 1;
      parser.ParamMissing[i] = true;
    }
  }
  return {final, parser.ParamIndex, parser.ParamValue, parser.ParamMissing,
          ConsoleReplayBytes(parser)};
}

// Outside a sequence, text goes on a run at a time. The step for one byte is
// the loop's own, so that a sequence's bytes cost no call each.
template <ConsoleParserEvents Events>
void ParseConsoleText(ConsoleParserState& parser, std::string_view text, Events& events) {
  constexpr std::uint8_t kEsc = 27;
  constexpr std::uint8_t kFirstPrintable = 0x20;
  const auto abandon = [&] {
    events.Malformed(ConsoleReplayBytes(parser));
    ResetConsoleParser(parser);
  };
  const auto take = [&](std::uint8_t ch) {
    switch (parser.ParserState) {
      case kConsoleText:
        // The buffer never holds the opening ESC.
        if (ch == kEsc) {
          parser.ParserState = kConsoleEscape;
        } else if (ch >= kFirstPrintable) {
          const char c = static_cast<char>(ch);
          events.Text(std::string_view(&c, 1));
        } else {
          events.Control(ch);
        }
        return;
      case kConsoleEscape:
        parser.ReplayBuffer[parser.ReplayCount++] = ch;
        if (ch == '[') {
          parser.ParserState = kConsoleBracket;
        } else {
          abandon();
        }
        return;
      default:
        break;
    }
    // Bracket, Separator or Digits.
    if (parser.ReplayCount < kConsoleReplayBytes) parser.ReplayBuffer[parser.ReplayCount++] = ch;
    if (ch >= '0' && ch <= '9') {
      const std::uint8_t i = parser.ParamIndex;
      if (parser.ParamDigits[i] < kMaxConsoleParameterDigits) {
        const auto value = static_cast<std::uint16_t>(parser.ParamValue[i]);
        parser.ParamValue[i] = static_cast<std::int16_t>(value * 10 + (ch - '0'));
        ++parser.ParamDigits[i];
      }
      parser.ParserState = kConsoleDigits;
    } else if (ch == '=' || ch == '?') {
      // private-mode markers: ignored
    } else if (ch == ';') {
      if (parser.ParserState == kConsoleSeparator) {
        abandon();
        return;
      }
      parser.ParserState = kConsoleSeparator;
      if (++parser.ParamIndex > kMaxConsoleParameters) abandon();
    } else {
      events.Sequence(FinishConsoleSequence(parser, ch));
      ResetConsoleParser(parser);
    }
  };
  while (!text.empty()) {
    if (parser.ParserState == kConsoleText) {
      text.remove_prefix(events.Text(text));
      if (text.empty()) break;
    }
    take(static_cast<std::uint8_t>(text.front()));
    text.remove_prefix(1);
  }
}

template <ConsoleParserEvents Events>
void ParseConsoleByte(ConsoleParserState& parser, std::uint8_t ch, Events& events) {
  const char c = static_cast<char>(ch);
  ParseConsoleText(parser, std::string_view(&c, 1), events);
}
