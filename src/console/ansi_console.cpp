// The local ANSI console put together: its parser hands text, control bytes
// and sequences to its terminal state, which draws on the platform's text
// screen and plays its speaker.
#include "console/ansi_console.h"

#include <string_view>

#include "platform/dos/dos_services.h"
#include "platform/screen/screen.h"

ConsoleState Console;

namespace {

// The platform's text screen and speaker.
struct PlatformScreen {
  std::size_t WritePrintable(std::string_view text) { return ScreenWritePrintable(text); }
  void WriteChar(std::uint8_t ch) { ScreenWriteChar(ch); }
  void GoTo(int column, int row) { ScreenGotoXY(column, row); }
  int Column() { return ScreenWhereX(); }
  int Row() { return ScreenWhereY(); }
  void ClearToEndOfRow() { ScreenClearEol(); }
  void Clear() { ScreenClear(); }
  std::uint8_t Attribute() { return ScreenTextAttr(); }
  void SetAttribute(std::uint8_t attribute) { SetScreenTextAttr(attribute); }
  void Sound(unsigned hertz) { ::Sound(hertz); }
  void Delay(unsigned milliseconds) { ::Delay(milliseconds); }
  void NoSound() { ::NoSound(); }
};

PlatformScreen platform_screen;
ConsoleTerminal<PlatformScreen> terminal(Console, platform_screen);

}  // namespace

// Outside a sequence, printable text goes to the screen a run at a time;
// the console acts only on control bytes there.
void ConsoleWrite(const CountedString& text) {
  ParseConsoleText(Console, text, terminal);
}

void ConsolePutChar(std::uint8_t ch) {
  ParseConsoleByte(Console, ch, terminal);
}

void ConsoleReset() {
  ResetConsoleParser(Console);
}

void ConsoleBeep() {
  terminal.Beep();
}

void ConsoleClearScreen() {
  terminal.ClearScreen();
}
