// The emulated 80 x 25 PC text screen: cells of character and attribute, the
// cursor, the current text attribute and the video mode, with the BIOS
// teletype rules for control bytes, wrapping and scrolling.
#include "platform/screen/screen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr std::uint8_t kBel = 7;
constexpr std::uint8_t kBs = 8;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kFirstPrintable = ' ';  // below it the control bytes
constexpr std::uint8_t kNormalAttr = 0x07;     // light grey on black
constexpr std::uint8_t kColourTextMode = 3;
// A mode number with this bit set asks the BIOS to keep the screen contents.
constexpr std::uint8_t kModeKeepContents = 0x80;

// The characters and the attributes are two planes of 25 stored rows each,
// so that a run of text is one copy; the rows are a ring: screen row 1 is
// stored row `top`, and a scroll turns the ring instead of moving cells.
struct TextScreen {
  std::array<std::uint8_t, kScreenColumns * kScreenRows> chars;
  std::array<std::uint8_t, kScreenColumns * kScreenRows> attrs;
  int top = 0;     // stored row of screen row 1
  int column = 1;  // 1..80
  int row = 1;     // 1..25
  std::uint8_t attr = kNormalAttr;
  std::uint8_t mode = kColourTextMode;
  std::uint32_t changes = 0;
  ScreenEchoSink echo = nullptr;
  ScreenScrollSink scrolled = nullptr;
  ScreenBell bell = nullptr;

  constexpr TextScreen() {
    chars.fill(kBlank);
    attrs.fill(kNormalAttr);
  }
};

constinit TextScreen g_screen;

TextScreen& Screen() {
  return g_screen;
}

// Where the cell at column, row (from 1) is kept in both planes.
std::size_t CellIndex(const TextScreen& s, int column, int row) {
  int stored = s.top + row - 1;
  if (stored >= kScreenRows) stored -= kScreenRows;
  return static_cast<std::size_t>(stored * kScreenColumns + column - 1);
}

void FillRow(TextScreen& s, int row, int from_column, std::uint8_t attr) {
  const std::size_t at = CellIndex(s, from_column, row);
  const auto n = static_cast<std::size_t>(kScreenColumns + 1 - from_column);
  std::memset(&s.chars[at], kBlank, n);
  std::memset(&s.attrs[at], attr, n);
}

// The top row leaves the screen: every other row moves up one and the row
// that was the top comes back as the bottom row, still holding its cells.
void RetireTopRow(TextScreen& s) {
  if (s.scrolled) s.scrolled(&s.chars[CellIndex(s, 1, 1)], &s.attrs[CellIndex(s, 1, 1)]);
  s.top = s.top + 1 == kScreenRows ? 0 : s.top + 1;
}

// One row down; below the last row the screen scrolls up and the new bottom
// row takes the current attribute.
void LineFeed(TextScreen& s) {
  if (s.row < kScreenRows) {
    ++s.row;
    return;
  }
  RetireTopRow(s);
  FillRow(s, kScreenRows, 1, s.attr);
}

// How many of the n bytes come before the first control byte; eight bytes
// at a time, a control byte being one whose subtraction of 20h borrows
// while its top bit is clear.
std::size_t PrintableLength(const std::uint8_t* bytes, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    const std::uint64_t controls = (word - kOnes * kFirstPrintable) & ~word & kOnes * 0x80;
    if (controls != 0) return i + static_cast<std::size_t>(std::countr_zero(controls)) / 8;
  }
  while (i < n && bytes[i] >= kFirstPrintable) ++i;
  return i;
}

void Echo(TextScreen& s, std::uint8_t ch) {
  if (s.echo) s.echo(ch);
}

void ClearAll(TextScreen& s, std::uint8_t attr) {
  s.chars.fill(kBlank);
  s.attrs.fill(attr);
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
    default: {
      const std::size_t at = CellIndex(s, s.column, s.row);
      s.chars[at] = ch;
      s.attrs[at] = s.attr;
      Echo(s, ch);
      if (++s.column > kScreenColumns) {
        s.column = 1;
        LineFeed(s);
      }
      break;
    }
  }
  ++s.changes;
}

std::size_t ScreenWritePrintable(std::string_view text) {
  TextScreen& s = Screen();
  const auto* const bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t done = 0;
  while (done < text.size()) {
    // The part of the run that fits on the cursor's row.
    const std::size_t room =
        std::min(text.size() - done, static_cast<std::size_t>(kScreenColumns + 1 - s.column));
    const std::size_t n = PrintableLength(bytes + done, room);
    if (n == 0) break;
    const std::size_t at = CellIndex(s, s.column, s.row);
    std::memcpy(&s.chars[at], bytes + done, n);
    std::memset(&s.attrs[at], s.attr, n);
    for (std::size_t i = 0; i < n && s.echo; ++i) s.echo(bytes[done + i]);
    done += n;
    s.column += static_cast<int>(n);
    ++s.changes;
    if (s.column > kScreenColumns) {
      s.column = 1;
      LineFeed(s);
    }
    if (n < room) break;  // a control byte
  }
  return done;
}

void ScreenWrite(std::string_view text) {
  while (!text.empty()) {
    text.remove_prefix(ScreenWritePrintable(text));
    if (text.empty()) break;
    ScreenWriteChar(static_cast<std::uint8_t>(text.front()));
    text.remove_prefix(1);
  }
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
  const TextScreen& s = Screen();
  const std::size_t at = CellIndex(s, column, row);
  return {s.chars[at], s.attrs[at]};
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
