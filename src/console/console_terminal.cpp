// What the console's sequences do to the screen: cursor moves clamped at the
// top and left, erasing, the rendition kept in flags, the saved cursor; a
// final without an action shows the sequence again.
#include "console/console_terminal.h"

namespace {

constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kFormFeed = 12;
constexpr std::uint8_t kBell = 7;

// ANSI colour number 0..7 to PC colour number; the map is its own inverse.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::uint8_t SwapNibbles(std::uint8_t attribute) {
  return static_cast<std::uint8_t>((attribute << 4) | (attribute >> 4));
}

}  // namespace

void ConsoleTerminal::MoveCursorClamped(int column, int row) {
  if (column < 1) column = 1;
  if (row < 1) row = 1;
  screen_.GoTo(column, row);  // beyond the screen: the cursor stays put
}

void ConsoleTerminal::EraseColumns(int a, int b, int row) {
  screen_.GoTo(a, row);
  if (b == state_.ScreenColumns) {
    screen_.ClearToEndOfRow();
    return;
  }
  for (int column = a; column <= b; ++column) screen_.WriteChar(' ');
}

void ConsoleTerminal::EraseRange(int x1, int y1, int x2, int y2) {
  const int column = screen_.Column();
  const int row = screen_.Row();
  if (y1 == y2) {
    EraseColumns(x1, x2, y1);
  } else {
    EraseColumns(x1, state_.ScreenColumns, y1);
    for (int y = y1 + 1; y < y2; ++y) EraseColumns(1, state_.ScreenColumns, y);
    EraseColumns(1, x2, y2);
  }
  screen_.GoTo(column, row);
}

// One SGR parameter. The intensity and blink bits live in flags and are put
// back after every parameter, so only 0 switches them off; the order of the
// nibble swaps around the change is what callers' colour files look like on
// the sysop's screen and is kept exactly.
void ConsoleTerminal::ApplyRendition(int v) {
  std::uint8_t attribute = screen_.Attribute();
  if (state_.ReverseOn) attribute = SwapNibbles(attribute);
  const std::uint8_t fg = attribute & 0x0F;
  const std::uint8_t bg = attribute & 0xF0;
  if (v == 0) {
    attribute = 0x07;
    state_.ReverseOn = state_.BoldOn = state_.BlinkOn = false;
  } else if (v == 1 || v == 4) {
    state_.BoldOn = true;
  } else if (v == 5 || v == 6) {
    state_.BlinkOn = true;
  } else if (v == 7) {
    state_.ReverseOn = true;
  } else if (v == 8) {
    attribute = 0x00;
  } else if (v == 27) {
    state_.ReverseOn = false;
  } else if (v >= 30 && v <= 37) {
    attribute = static_cast<std::uint8_t>(bg | kAnsiToPc[v - 30]);
  } else if (v >= 40 && v <= 47) {
    attribute = static_cast<std::uint8_t>(fg | (kAnsiToPc[v - 40] << 4));
  }
  if (state_.ReverseOn) attribute = SwapNibbles(attribute);
  if (state_.BoldOn) attribute |= 0x08;
  if (state_.BlinkOn) attribute |= 0x80;
  screen_.SetAttribute(attribute);
}

// A final without an action: the sequence is shown again, with FF and BEL
// still acting as they do in text.
void ConsoleTerminal::Replay(std::string_view bytes) {
  for (const char c : bytes) {
    const auto ch = static_cast<std::uint8_t>(c);
    if (ch == kFormFeed) {
      ClearScreen();
    } else if (ch == kBell) {
      Beep();
    } else {
      screen_.WriteChar(ch);
    }
  }
}

void ConsoleTerminal::Control(std::uint8_t ch) {
  switch (ch) {
    case kLineFeed: {
      // A line feed writes with the background and blink taken off, so a
      // row it scrolls in is black whatever colour the text is in.
      const std::uint8_t attribute = screen_.Attribute();
      screen_.SetAttribute(attribute & 0x0F);
      screen_.WriteChar(kLineFeed);
      screen_.SetAttribute(attribute);
      break;
    }
    case kFormFeed:
      ClearScreen();
      break;
    case kBell:
      Beep();
      break;
    default:
      screen_.WriteChar(ch);
      break;
  }
}

void ConsoleTerminal::Sequence(const ConsoleSequence& sequence) {
  std::int16_t p1 = sequence.value[1];
  const std::int16_t p2 = sequence.value[2];
  const std::uint8_t final = sequence.final;
  if ((final == 'J' || final == 'K') && sequence.missing[1]) p1 = 2;
  if (final >= 'A' && final <= 'D' && p1 == 0) p1 = 1;

  const int column = screen_.Column();
  const int row = screen_.Row();
  switch (final) {
    case 'H':
    case 'f':
      MoveCursorClamped(p2, p1);
      break;
    case 'A':
      MoveCursorClamped(column, row - p1);
      break;
    case 'B':
      MoveCursorClamped(column, row + p1);
      break;
    case 'C':
      MoveCursorClamped(column + p1, row);
      break;
    case 'D':
      MoveCursorClamped(column - p1, row);
      break;
    case 'J':
      if (p1 == 0) {
        EraseRange(column, row, state_.ScreenColumns, state_.ScreenRows);
      } else if (p1 == 1) {
        EraseRange(1, 1, column, row);
      } else if (p1 == 2) {
        ClearScreen();
      }
      break;
    case 'K':
      if (p1 == 0) {
        screen_.ClearToEndOfRow();
      } else if (p1 == 1) {
        EraseRange(1, row, column, row);
      } else if (p1 == 2) {
        EraseRange(1, row, state_.ScreenColumns, row);
      }
      break;
    case 'h':
    case 'l':
      break;  // screen-mode changes are accepted and not performed
    case 'm':
      for (int i = 1; i <= sequence.count; ++i) ApplyRendition(sequence.value[i]);
      break;
    case 's':
      state_.SavedColumn = static_cast<std::uint8_t>(column);
      state_.SavedRow = static_cast<std::uint8_t>(row);
      break;
    case 'u':
      screen_.GoTo(state_.SavedColumn, state_.SavedRow);
      break;
    default:
      Replay(sequence.bytes);
      break;
  }
}

// Every byte is shown as it came, FF and BEL as glyphs too.
void ConsoleTerminal::Malformed(std::string_view bytes) {
  for (const char c : bytes) screen_.WriteChar(static_cast<std::uint8_t>(c));
}

void ConsoleTerminal::Beep() {
  screen_.Sound(400);
  screen_.Delay(150);
  screen_.Sound(300);
  screen_.Delay(100);
  screen_.NoSound();
}
