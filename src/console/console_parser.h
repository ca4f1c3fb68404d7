// The console's parser layer: bytes in; text, control bytes and whole ESC [
// sequences out, to a small interface. Its states and limits are explicit:
// five parameters of at most five digits, the first ten bytes of a sequence
// kept to show it again.
#pragma once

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

// What the parser hands on.
class ConsoleParserEvents {
 public:
  // Text outside a sequence: draws the printable bytes (20h and above) at
  // its start and says how many; the parser takes the byte after them.
  virtual std::size_t Text(std::string_view text) = 0;
  // A control byte outside a sequence (ESC excepted).
  virtual void Control(std::uint8_t ch) = 0;
  virtual void Sequence(const ConsoleSequence& sequence) = 0;
  // A malformed sequence (ESC and a byte other than '[', a sixth parameter,
  // ";;"): its bytes from the one after ESC (the first ten), shown as they came.
  virtual void Malformed(std::string_view bytes) = 0;

 protected:
  ~ConsoleParserEvents() = default;
};

// Outside a sequence, text goes on a run at a time.
void ParseConsoleText(ConsoleParserState& parser, std::string_view text,
                      ConsoleParserEvents& events);
void ParseConsoleByte(ConsoleParserState& parser, std::uint8_t ch, ConsoleParserEvents& events);
// Back to text, no sequence begun.
void ResetConsoleParser(ConsoleParserState& parser);
