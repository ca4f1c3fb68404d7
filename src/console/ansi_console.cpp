// The local ANSI console put together: its parser hands text, control bytes
// and sequences to its terminal state, which draws on the platform's text
// screen and plays its speaker.
#include "console/ansi_console.h"

#include <string_view>

#include "platform/dos/dos_services.h"
#include "platform/screen/screen.h"

ConsoleState Console;

namespace {

class PlatformScreen final : public ConsoleScreen {
 public:
  std::size_t WritePrintable(std::string_view text) override { return ScreenWritePrintable(text); }
  void WriteChar(std::uint8_t ch) override { ScreenWriteChar(ch); }
  void GoTo(int column, int row) override { ScreenGotoXY(column, row); }
  int Column() override { return ScreenWhereX(); }
  int Row() override { return ScreenWhereY(); }
  void ClearToEndOfRow() override { ScreenClearEol(); }
  void Clear() override { ScreenClear(); }
  std::uint8_t Attribute() override { return ScreenTextAttr(); }
  void SetAttribute(std::uint8_t attribute) override { SetScreenTextAttr(attribute); }
  void Sound(std::uint16_t hertz) override { ::Sound(hertz); }
  void Delay(std::uint16_t milliseconds) override { ::Delay(milliseconds); }
  void NoSound() override { ::NoSound(); }
};

PlatformScreen platform_screen;
ConsoleTerminal terminal(Console, platform_screen);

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
