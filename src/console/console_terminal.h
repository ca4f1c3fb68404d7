// The console's state layer: what text, control bytes and sequences do (the
// cursor moves, erasing, the rendition, the saved cursor, the tune), on a
// screen reached through a small interface. The screen is a template
// parameter, so that the console's own calls cost what direct calls do.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console_parser.h"

// What the console keeps between sequences.
struct ConsoleTerminalState {
  bool ReverseOn = false, BoldOn = false, BlinkOn = false;
  std::uint8_t SavedColumn = 1, SavedRow = 1;
  std::uint16_t ScreenColumns = 80;
  std::uint16_t ScreenRows = 25;
};

// The screen and the speaker as the console drives them, columns and rows
// from 1, what is written taking the current attribute:
// - WritePrintable(text): draws the printable bytes (20h and above) at the
//   start of text, a column past the last wrapping; returns how many.
// - WriteChar(ch): one byte, a glyph, or CR, BS, LF as the screen moves.
// - GoTo(column, row): a place beyond the screen leaves the cursor put.
// - Column(), Row(); ClearToEndOfRow(); Clear(): all in the current
//   attribute, the cursor to 1, 1; Attribute(), SetAttribute(attribute).
// - Sound(hertz), Delay(milliseconds), NoSound(): the speaker.
template <class Screen>
concept ConsoleScreen = requires(Screen& screen, std::string_view text, std::uint8_t byte, int n) {
  { screen.WritePrintable(text) } -> std::convertible_to<std::size_t>;
  screen.WriteChar(byte);
  screen.GoTo(n, n);
  { screen.Column() } -> std::convertible_to<int>;
  { screen.Row() } -> std::convertible_to<int>;
  screen.ClearToEndOfRow();
  screen.Clear();
  { screen.Attribute() } -> std::convertible_to<std::uint8_t>;
  screen.SetAttribute(byte);
  screen.Sound(400u);
  screen.Delay(150u);
  screen.NoSound();
};

// The attribute after SGR parameter v on attribute, the flags updated. The
// intensity and blink bits live in the flags and are put back after every
// parameter, so only 0 switches them off; the order of the nibble swaps
// around the change is what callers' colour files look like on the sysop's
// screen and is kept exactly.
inline std::uint8_t NextRendition(ConsoleTerminalState& state, std::uint8_t attribute, int v) {
  // ANSI colour number 0..7 to PC colour number; the map is its own inverse.
  constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const auto swap_nibbles = [](std::uint8_t a) {
    return static_cast<std::uint8_t>((a << 4) | (a >> 4));
  };
  if (state.ReverseOn) attribute = swap_nibbles(attribute);
  const std::uint8_t fg = attribute & 0x0F;
  const std::uint8_t bg = attribute & 0xF0;
  if (v == 0) {
    attribute = 0x07;
    state.ReverseOn = state.BoldOn = state.BlinkOn = false;
  } else if (v == 1 || v == 4) {
    state.BoldOn = true;
  } else if (v == 5 || v == 6) {
    state.BlinkOn = true;
  } else if (v == 7) {
    state.ReverseOn = true;
  } else if (v == 8) {
    attribute = 0x00;
  } else if (v == 27) {
    state.ReverseOn = false;
  } else if (v >= 30 && v <= 37) {
    attribute = static_cast<std::uint8_t>(bg | kAnsiToPc[v - 30]);
  } else if (v >= 40 && v <= 47) {
    attribute = static_cast<std::uint8_t>(fg | (kAnsiToPc[v - 40] << 4));
  }
  if (state.ReverseOn) attribute = swap_nibbles(attribute);
  if (state.BoldOn) attribute |= 0x08;
  if (state.BlinkOn) attribute |= 0x80;
  return attribute;
}

// The parser's events done on a screen.
template <ConsoleScreen Screen>
class ConsoleTerminal {
 public:
  ConsoleTerminal(ConsoleTerminalState& state, Screen& screen) : state_(state), screen_(screen) {}

  std::size_t Text(std::string_view text) { return screen_.WritePrintable(text); }

  void Control(std::uint8_t ch) {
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

  void Sequence(const ConsoleSequence& sequence) {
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
        for (int i = 1; i <= sequence.count; ++i)
          screen_.SetAttribute(NextRendition(state_, screen_.Attribute(), sequence.value[i]));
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
  void Malformed(std::string_view bytes) {
    for (const char c : bytes) screen_.WriteChar(static_cast<std::uint8_t>(c));
  }

  // The caller's bell: a falling two-tone tune.
  void Beep() {
    screen_.Sound(400u);
    screen_.Delay(150u);
    screen_.Sound(300u);
    screen_.Delay(100u);
    screen_.NoSound();
  }

  void ClearScreen() { screen_.Clear(); }

 private:
  static constexpr std::uint8_t kLineFeed = 10;
  static constexpr std::uint8_t kFormFeed = 12;
  static constexpr std::uint8_t kBell = 7;

  void MoveCursorClamped(int column, int row) {
    if (column < 1) column = 1;
    if (row < 1) row = 1;
    screen_.GoTo(column, row);  // beyond the screen: the cursor stays put
  }

  void EraseColumns(int a, int b, int row) {
    screen_.GoTo(a, row);
    if (b == state_.ScreenColumns) {
      screen_.ClearToEndOfRow();
      return;
    }
    for (int column = a; column <= b; ++column) screen_.WriteChar(' ');
  }

  void EraseRange(int x1, int y1, int x2, int y2) {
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

  // A final without an action: the sequence is shown again, with FF and BEL
  // still acting as they do in text.
  void Replay(std::string_view bytes) {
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

  ConsoleTerminalState& state_;
  Screen& screen_;
};
