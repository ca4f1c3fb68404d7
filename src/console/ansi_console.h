// The local ANSI console: a small terminal emulator that interprets the
// caller text's control sequences and paints the local text screen. Its
// layers: the parser (bytes to sequences), the terminal state (sequences to
// screen calls) and the screen (the platform's text screen and speaker).
#pragma once

#include <cstdint>

#include "console/console_parser.h"
#include "console/console_terminal.h"
#include "platform/dos/counted_string.h"

// The console's state: its parser's and what it keeps between sequences.
struct ConsoleState : ConsoleParserState, ConsoleTerminalState {};

extern ConsoleState Console;

void ConsoleWrite(const CountedString& text);
void ConsolePutChar(std::uint8_t ch);
void ConsoleReset();
void ConsoleBeep();
void ConsoleClearScreen();
