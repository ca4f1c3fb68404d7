// PLACEHOLDER: replaced by the real implementation.
#include "console/ansi_console.h"

ConsoleState Console;
void ConsoleWrite(const CountedString&) {}
void ConsolePutChar(std::uint8_t) {}
void ConsoleReset() {}
void ConsoleBeep() {}
void ConsoleClearScreen() {}
