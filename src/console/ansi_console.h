// The local ANSI console: a small terminal emulator that interprets the
// caller text's control sequences and paints the local text screen.
#pragma once

#include <cstdint>

#include "platform/dos/counted_string.h"

// Values of ConsoleState::ParserState.
inline constexpr std::uint8_t kConsoleText = 0;
inline constexpr std::uint8_t kConsoleEscape = 1;
inline constexpr std::uint8_t kConsoleBracket = 2;
inline constexpr std::uint8_t kConsoleSeparator = 3;
inline constexpr std::uint8_t kConsoleDigits = 4;

struct ConsoleState {
  std::uint8_t ParserState = 0;  // 0 Text, 1 Escape, 2 Bracket, 3 Separator, 4 Digits
  std::uint8_t ReplayBuffer[10] = {};
  std::uint8_t ReplayCount = 0;
  std::uint8_t ParamDigits[6] = {};  // 1..5 used: digits taken, at most 5 each
  std::uint8_t ParamIndex = 1;
  // Built as the digits come; five digits above 32767 wrap modulo 65536.
  std::int16_t ParamValue[6] = {};
  bool ParamMissing[6] = {};
  bool ReverseOn = false, BoldOn = false, BlinkOn = false;
  std::uint8_t SavedColumn = 1, SavedRow = 1;
  std::uint16_t ScreenColumns = 80;
  std::uint16_t ScreenRows = 25;
};

extern ConsoleState Console;

void ConsoleWrite(const CountedString& text);
void ConsolePutChar(std::uint8_t ch);
void ConsoleReset();
void ConsoleBeep();
void ConsoleClearScreen();
