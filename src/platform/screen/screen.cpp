// The emulated 80 x 25 PC text screen: cells of character and attribute, the
// cursor, the current text attribute and the video mode, with the BIOS
// teletype rules for control bytes, wrapping and scrolling.
#include "platform/screen/screen.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::uint8_t kBel = 7;
constexpr std::uint8_t kBs = 8;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kNormalAttr = 0x07;  // light grey on black
constexpr std::uint8_t kColourTextMode = 3;
// A mode number with this bit set asks the BIOS to keep the screen contents.
constexpr std::uint8_t kModeKeepContents = 0x80;

struct TextScreen {
  std::array<ScreenCell, kScreenColumns * kScreenRows> cells;
  int column = 1;  // 1..80
  int row = 1;     // 1..25
  std::uint8_t attr = kNormalAttr;
  std::uint8_t mode = kColourTextMode;
  std::uint32_t changes = 0;
  ScreenEchoSink echo = nullptr;
  ScreenScrollSink scrolled = nullptr;
  ScreenBell bell = nullptr;

  TextScreen() { cells.fill({kBlank, kNormalAttr}); }
};

TextScreen& Screen() {
  static TextScreen screen;
  return screen;
}

ScreenCell& Cell(TextScreen& s, int column, int row) {
  return s.cells[(row - 1) * kScreenColumns + (column - 1)];
}

void FillRow(TextScreen& s, int row, int from_column, std::uint8_t attr) {
  for (int c = from_column; c <= kScreenColumns; ++c) Cell(s, c, row) = {kBlank, attr};
}

// One row down; below the last row the screen scrolls up and the new bottom
// row takes the current attribute.
void LineFeed(TextScreen& s) {
  if (s.row < kScreenRows) {
    ++s.row;
    return;
  }
  if (s.scrolled) s.scrolled(s.cells.data());
  std::copy(s.cells.begin() + kScreenColumns, s.cells.end(), s.cells.begin());
  FillRow(s, kScreenRows, 1, s.attr);
}

void Echo(TextScreen& s, std::uint8_t ch) {
  if (s.echo) s.echo(ch);
}

void ClearAll(TextScreen& s, std::uint8_t attr) {
  s.cells.fill({kBlank, attr});
  s.column = 1;
  s.row = 1;
  ++s.changes;
}

}  // namespace

void ScreenWriteChar(std::uint8_t ch) {
  TextScreen& s = Screen();
  switch (ch) {
    case kBel:
      if (s.bell) s.bell();
      return;
    case kBs:
      if (s.column > 1) --s.column;
      break;
    case kLf:
      LineFeed(s);
      Echo(s, ch);
      break;
    case kCr:
      s.column = 1;
      Echo(s, ch);
      break;
    default:
      Cell(s, s.column, s.row) = {ch, s.attr};
      Echo(s, ch);
      if (++s.column > kScreenColumns) {
        s.column = 1;
        LineFeed(s);
      }
      break;
  }
  ++s.changes;
}

void ScreenWrite(std::string_view text) {
  for (char ch : text) ScreenWriteChar(static_cast<std::uint8_t>(ch));
}

void ScreenWriteLine(std::string_view text) {
  ScreenWrite(text);
  ScreenWriteChar(kCr);
  ScreenWriteChar(kLf);
}

void ScreenGotoXY(int column, int row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  TextScreen& s = Screen();
  s.column = column;
  s.row = row;
  ++s.changes;
}

int ScreenWhereX() {
  return Screen().column;
}
int ScreenWhereY() {
  return Screen().row;
}

void ScreenClear() {
  TextScreen& s = Screen();
  ClearAll(s, s.attr);
}

void ScreenClearEol() {
  TextScreen& s = Screen();
  FillRow(s, s.row, s.column, s.attr);
  ++s.changes;
}

std::uint8_t ScreenTextAttr() {
  return Screen().attr;
}
void SetScreenTextAttr(std::uint8_t attribute) {
  Screen().attr = attribute;
}

std::uint8_t ScreenVideoMode() {
  return Screen().mode;
}

// The BIOS mode set: blanks the screen in light grey on black and homes the
// cursor, unless the caller asked to keep the contents. The current text
// attribute is the program's and stays as it is.
void SetScreenVideoMode(std::uint8_t mode) {
  TextScreen& s = Screen();
  s.mode = mode & ~kModeKeepContents;
  if (mode & kModeKeepContents) {
    ++s.changes;
    return;
  }
  ClearAll(s, kNormalAttr);
}

ScreenCell ScreenCellAt(int column, int row) {
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) {
    return {kBlank, kNormalAttr};
  }
  return Cell(Screen(), column, row);
}

void SetScreenEchoSink(ScreenEchoSink sink) {
  Screen().echo = sink;
}

void SetScreenScrollSink(ScreenScrollSink sink) {
  Screen().scrolled = sink;
}

void SetScreenBell(ScreenBell bell) {
  Screen().bell = bell;
}

std::uint32_t ScreenChangeCount() {
  return Screen().changes;
}
