// The local ANSI console: a byte-at-a-time parser for ESC [ sequences that
// drives the text-screen service (cursor, attribute, erasing, speaker), text
// going to the screen a run at a time. Malformed sequences are shown as text.
#include "console/ansi_console.h"

#include <string_view>

#include "platform/dos/dos_services.h"
#include "platform/screen/screen.h"

ConsoleState Console;

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kBell = 7;
constexpr std::uint8_t kMaxParameters = 5;
constexpr std::uint8_t kMaxParameterDigits = 5;

// ANSI colour number 0..7 to PC colour number; the map is its own inverse.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::uint8_t SwapNibbles(std::uint8_t attribute) {
  return static_cast<std::uint8_t>((attribute << 4) | (attribute >> 4));
}

void MoveCursorClamped(int column, int row) {
  if (column < 1) column = 1;
  if (row < 1) row = 1;
  ScreenGotoXY(column, row);  // beyond the screen: the cursor stays put
}

void EraseColumns(int a, int b, int row) {
  ScreenGotoXY(a, row);
  if (b == Console.ScreenColumns) {
    ScreenClearEol();
    return;
  }
  for (int column = a; column <= b; ++column) ScreenWriteChar(' ');
}

void EraseRange(int x1, int y1, int x2, int y2) {
  const int column = ScreenWhereX();
  const int row = ScreenWhereY();
  if (y1 == y2) {
    EraseColumns(x1, x2, y1);
  } else {
    EraseColumns(x1, Console.ScreenColumns, y1);
    for (int y = y1 + 1; y < y2; ++y) EraseColumns(1, Console.ScreenColumns, y);
    EraseColumns(1, x2, y2);
  }
  ScreenGotoXY(column, row);
}

// One SGR parameter. The intensity and blink bits live in flags and are put
// back after every parameter, so only 0 switches them off; the order of the
// nibble swaps around the change is what callers' colour files look like on
// the sysop's screen and is kept exactly.
void ApplyRendition(int v) {
  std::uint8_t attribute = ScreenTextAttr();
  if (Console.ReverseOn) attribute = SwapNibbles(attribute);
  const std::uint8_t fg = attribute & 0x0F;
  const std::uint8_t bg = attribute & 0xF0;
  if (v == 0) {
    attribute = 0x07;
    Console.ReverseOn = Console.BoldOn = Console.BlinkOn = false;
  } else if (v == 1 || v == 4) {
    Console.BoldOn = true;
  } else if (v == 5 || v == 6) {
    Console.BlinkOn = true;
  } else if (v == 7) {
    Console.ReverseOn = true;
  } else if (v == 8) {
    attribute = 0x00;
  } else if (v == 27) {
    Console.ReverseOn = false;
  } else if (v >= 30 && v <= 37) {
    attribute = static_cast<std::uint8_t>(bg | kAnsiToPc[v - 30]);
  } else if (v >= 40 && v <= 47) {
    attribute = static_cast<std::uint8_t>(fg | (kAnsiToPc[v - 40] << 4));
  }
  if (Console.ReverseOn) attribute = SwapNibbles(attribute);
  if (Console.BoldOn) attribute |= 0x08;
  if (Console.BlinkOn) attribute |= 0x80;
  SetScreenTextAttr(attribute);
}

// A final character without an action: the sequence is shown again, with
// FF and BEL still acting as they do in text.
void ReplaySequence() {
  for (std::uint8_t i = 0; i < Console.ReplayCount; ++i) {
    const std::uint8_t ch = Console.ReplayBuffer[i];
    if (ch == kFormFeed) {
      ConsoleClearScreen();
    } else if (ch == kBell) {
      ConsoleBeep();
    } else {
      ScreenWriteChar(ch);
    }
  }
}

// A malformed sequence: every buffered character is shown as it came.
void AbandonSequence() {
  for (std::uint8_t i = 0; i < Console.ReplayCount; ++i) ScreenWriteChar(Console.ReplayBuffer[i]);
  ConsoleReset();
}

void ExecuteSequence(std::uint8_t final) {
  for (int i = 1; i <= kMaxParameters; ++i) {
    if (Console.ParamDigits[i] == 0) {
      Console.ParamValue[i] = 1;
      Console.ParamMissing[i] = true;
    }
  }
  std::int16_t* const p = Console.ParamValue;
  if ((final == 'J' || final == 'K') && Console.ParamMissing[1]) p[1] = 2;
  if (final >= 'A' && final <= 'D' && p[1] == 0) p[1] = 1;

  const int column = ScreenWhereX();
  const int row = ScreenWhereY();
  switch (final) {
    case 'H':
    case 'f':
      MoveCursorClamped(p[2], p[1]);
      break;
    case 'A':
      MoveCursorClamped(column, row - p[1]);
      break;
    case 'B':
      MoveCursorClamped(column, row + p[1]);
      break;
    case 'C':
      MoveCursorClamped(column + p[1], row);
      break;
    case 'D':
      MoveCursorClamped(column - p[1], row);
      break;
    case 'J':
      if (p[1] == 0) {
        EraseRange(column, row, Console.ScreenColumns, Console.ScreenRows);
      } else if (p[1] == 1) {
        EraseRange(1, 1, column, row);
      } else if (p[1] == 2) {
        ConsoleClearScreen();
      }
      break;
    case 'K':
      if (p[1] == 0) {
        ScreenClearEol();
      } else if (p[1] == 1) {
        EraseRange(1, row, column, row);
      } else if (p[1] == 2) {
        EraseRange(1, row, Console.ScreenColumns, row);
      }
      break;
    case 'h':
    case 'l':
      break;  // screen-mode changes are accepted and not performed
    case 'm':
      for (int i = 1; i <= Console.ParamIndex; ++i) ApplyRendition(p[i]);
      break;
    case 's':
      Console.SavedColumn = static_cast<std::uint8_t>(column);
      Console.SavedRow = static_cast<std::uint8_t>(row);
      break;
    case 'u':
      ScreenGotoXY(Console.SavedColumn, Console.SavedRow);
      break;
    default:
      ReplaySequence();
      break;
  }
}

void PutTextChar(std::uint8_t ch) {
  switch (ch) {
    case kEsc:
      Console.ParserState = kConsoleEscape;
      break;
    case kLineFeed: {
      // A line feed writes with the background and blink taken off, so a
      // row it scrolls in is black whatever colour the text is in.
      const std::uint8_t attribute = ScreenTextAttr();
      SetScreenTextAttr(attribute & 0x0F);
      ScreenWriteChar(kLineFeed);
      SetScreenTextAttr(attribute);
      break;
    }
    case kFormFeed:
      ConsoleClearScreen();
      break;
    case kBell:
      ConsoleBeep();
      break;
    default:
      ScreenWriteChar(ch);
      break;
  }
  Console.ReplayCount = 0;  // the buffer never holds the opening ESC
}

}  // namespace

// Outside a sequence, printable text goes to the screen a run at a time;
// the console acts only on control bytes there.
void ConsoleWrite(const CountedString& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    if (Console.ParserState == kConsoleText) {
      rest.remove_prefix(ScreenWritePrintable(rest));
      if (rest.empty()) break;
    }
    ConsolePutChar(static_cast<std::uint8_t>(rest.front()));
    rest.remove_prefix(1);
  }
}

void ConsolePutChar(std::uint8_t ch) {
  if (Console.ReplayCount < sizeof Console.ReplayBuffer) {
    Console.ReplayBuffer[Console.ReplayCount++] = ch;
  }
  switch (Console.ParserState) {
    case kConsoleText:
      PutTextChar(ch);
      return;
    case kConsoleEscape:
      if (ch == '[') {
        Console.ParserState = kConsoleBracket;
      } else {
        AbandonSequence();
      }
      return;
    default:
      break;
  }
  // Bracket, Separator or Digits.
  if (ch >= '0' && ch <= '9') {
    const std::uint8_t i = Console.ParamIndex;
    if (Console.ParamDigits[i] < kMaxParameterDigits) {
      const auto value = static_cast<std::uint16_t>(Console.ParamValue[i]);
      Console.ParamValue[i] = static_cast<std::int16_t>(value * 10 + (ch - '0'));
      ++Console.ParamDigits[i];
    }
    Console.ParserState = kConsoleDigits;
  } else if (ch == '=' || ch == '?') {
    // private-mode markers: ignored
  } else if (ch == ';') {
    if (Console.ParserState == kConsoleSeparator) {
      AbandonSequence();
      return;
    }
    Console.ParserState = kConsoleSeparator;
    if (++Console.ParamIndex > kMaxParameters) AbandonSequence();
  } else {
    ExecuteSequence(ch);
    ConsoleReset();
  }
}

void ConsoleReset() {
  Console.ParserState = kConsoleText;
  Console.ReplayCount = 0;
  Console.ParamIndex = 1;
  for (int i = 1; i <= kMaxParameters; ++i) {
    Console.ParamDigits[i] = 0;
    Console.ParamValue[i] = 0;
    Console.ParamMissing[i] = false;
  }
}

void ConsoleBeep() {
  Sound(400);
  Delay(150);
  Sound(300);
  Delay(100);
  NoSound();
}

void ConsoleClearScreen() {
  ScreenClear();  // current attribute, cursor to column 1, row 1
}
