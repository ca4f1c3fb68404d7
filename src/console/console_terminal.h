// The console's state layer: what text, control bytes and sequences do (the
// cursor moves, erasing, the rendition, the saved cursor, the tune), on a
// screen reached through a small interface.
#pragma once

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

// The screen and the speaker as the console drives them: columns and rows
// from 1, the current attribute taken by what is written.
class ConsoleScreen {
 public:
  // Draws the printable bytes (20h and above) at the start of text, a
  // column past the last wrapping to the next row; returns how many.
  virtual std::size_t WritePrintable(std::string_view text) = 0;
  // One byte: a glyph, or CR, BS, LF as the screen moves the cursor.
  virtual void WriteChar(std::uint8_t ch) = 0;
  // A place beyond the screen leaves the cursor where it is.
  virtual void GoTo(int column, int row) = 0;
  virtual int Column() = 0;
  virtual int Row() = 0;
  virtual void ClearToEndOfRow() = 0;
  // The whole screen in the current attribute, the cursor to 1, 1.
  virtual void Clear() = 0;
  virtual std::uint8_t Attribute() = 0;
  virtual void SetAttribute(std::uint8_t attribute) = 0;
  virtual void Sound(std::uint16_t hertz) = 0;
  virtual void Delay(std::uint16_t milliseconds) = 0;
  virtual void NoSound() = 0;

 protected:
  ~ConsoleScreen() = default;
};

// The parser's events done on a screen.
class ConsoleTerminal final : public ConsoleParserEvents {
 public:
  ConsoleTerminal(ConsoleTerminalState& state, ConsoleScreen& screen)
      : state_(state), screen_(screen) {}

  std::size_t Text(std::string_view text) override { return screen_.WritePrintable(text); }
  void Control(std::uint8_t ch) override;
  void Sequence(const ConsoleSequence& sequence) override;
  void Malformed(std::string_view bytes) override;

  // The caller's bell: a falling two-tone tune.
  void Beep();
  void ClearScreen() { screen_.Clear(); }

 private:
  void MoveCursorClamped(int column, int row);
  void EraseColumns(int a, int b, int row);
  void EraseRange(int x1, int y1, int x2, int y2);
  void ApplyRendition(int v);
  void Replay(std::string_view bytes);

  ConsoleTerminalState& state_;
  ConsoleScreen& screen_;
};
