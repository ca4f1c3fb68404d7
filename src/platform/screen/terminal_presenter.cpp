// Paints the emulated PC text screen on the host terminal. Colours: the eight
// PC colours become the terminal's eight (30-37, 40-47), high intensity the
// bright foreground (90-97), the blink bit the terminal's blink (5).
#include "platform/screen/terminal_presenter.h"

#include "platform/screen/cp437.h"

namespace {

constexpr char kRestore[] =
    "\x18"          // CAN: abandons any sequence cut off mid-way
    "\x1b[0m"       // normal rendition
    "\x1b[?25h"     // cursor shown
    "\x1b[?7h"      // automatic wrap on
    "\x1b[?1049l";  // main screen

constexpr std::uint8_t kAttrForeground = 0x07;
constexpr std::uint8_t kAttrBright = 0x08;
constexpr std::uint8_t kAttrBackground = 0x70;
constexpr std::uint8_t kAttrBlink = 0x80;

// PC colour number (1 blue, 2 green, 4 red) to the terminal's (1 red, 4 blue).
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

int ForegroundCode(int attr) {
  int colour = kTerminalColour[attr & kAttrForeground];
  return (attr & kAttrBright) ? 90 + colour : 30 + colour;
}

int BackgroundCode(int attr) {
  return 40 + kTerminalColour[(attr & kAttrBackground) >> 4];
}

void SetRendition(TerminalShadow& t, std::string& out, int attr) {
  if (attr == t.attr) return;
  std::string params;
  auto add = [&params](int code) {
    if (!params.empty()) params += ';';
    AppendNumber(params, code);
  };
  if (t.attr < 0) {
    add(0);
    if (attr & kAttrBlink) add(5);
    add(ForegroundCode(attr));
    add(BackgroundCode(attr));
  } else {
    if (ForegroundCode(attr) != ForegroundCode(t.attr)) add(ForegroundCode(attr));
    if (BackgroundCode(attr) != BackgroundCode(t.attr)) add(BackgroundCode(attr));
    if ((attr ^ t.attr) & kAttrBlink) add((attr & kAttrBlink) ? 5 : 25);
  }
  out += "\x1b[";
  out += params;
  out += 'm';
  t.attr = attr;
}

std::string AbsoluteMove(int column, int row) {
  std::string move = "\x1b[";
  if (row != 1 || column != 1) AppendNumber(move, row);
  if (column != 1) {
    move += ';';
    AppendNumber(move, column);
  }
  move += 'H';
  return move;
}

// The shortest of an absolute move and a move along the row.
void MoveTo(TerminalShadow& t, std::string& out, int column, int row) {
  if (t.column == column && t.row == row) return;
  std::string move = AbsoluteMove(column, row);
  if (t.row == row && t.column > 0) {
    int distance = column > t.column ? column - t.column : t.column - column;
    std::string along = "\x1b[";
    if (distance > 1) AppendNumber(along, distance);
    along += column > t.column ? 'C' : 'D';
    if (along.size() < move.size()) move = along;
  }
  out += move;
  t.column = column;
  t.row = row;
}

bool SameCell(ScreenCell a, ScreenCell b) {
  return a.ch == b.ch && a.attr == b.attr;
}

int VisibleColumns(int width) {
  return width < kScreenColumns ? width : kScreenColumns;
}
int VisibleRows(int height) {
  return height < kScreenRows ? height : kScreenRows;
}

}  // namespace

std::string TerminalBegin(TerminalShadow& shadow, int width, int height) {
  shadow = TerminalShadow{};
  return "\x1b[?1049h" + TerminalResize(shadow, width, height);
}

std::string TerminalResize(TerminalShadow& shadow, int width, int height) {
  shadow.width = VisibleColumns(width > 0 ? width : kScreenColumns);
  shadow.height = VisibleRows(height > 0 ? height : kScreenRows);
  shadow.stale = true;
  shadow.column = 1;
  shadow.row = 1;
  shadow.attr = -1;
  // Wrap off, so that drawing the last column never scrolls the terminal.
  return "\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
}

std::string TerminalUpdate(TerminalShadow& t) {
  std::string out;
  for (int row = 1; row <= t.height; ++row) {
    for (int column = 1; column <= t.width; ++column) {
      ScreenCell cell = ScreenCellAt(column, row);
      ScreenCell& shown = t.cells[(row - 1) * kScreenColumns + (column - 1)];
      if (!t.stale && SameCell(cell, shown)) continue;
      if (t.cursor_shown) {
        out += "\x1b[?25l";  // hidden while painting, so it does not flicker across
        t.cursor_shown = false;
      }
      MoveTo(t, out, column, row);
      SetRendition(t, out, cell.attr);
      AppendCp437Utf8(out, cell.ch);
      shown = cell;
      // At the last column the terminal's cursor stays put (no wrap): ask
      // for an absolute move next time rather than guess.
      t.column = column < t.width ? column + 1 : 0;
    }
  }
  t.stale = false;
  int column = ScreenWhereX() <= t.width ? ScreenWhereX() : t.width;
  int row = ScreenWhereY() <= t.height ? ScreenWhereY() : t.height;
  MoveTo(t, out, column, row);
  if (!t.cursor_shown) {
    out += "\x1b[?25h";
    t.cursor_shown = true;
  }
  return out;
}

std::string_view TerminalRestoreSequence() {
  return {kRestore, sizeof kRestore - 1};
}

std::string TerminalFinalText() {
  int last_row = 0;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      std::uint8_t ch = ScreenCellAt(column, row).ch;
      if (ch != ' ' && ch != 0) last_row = row;
    }
  }
  std::string out;
  for (int row = 1; row <= last_row; ++row) {
    int end = kScreenColumns;
    while (end > 0 && (ScreenCellAt(end, row).ch == ' ' || ScreenCellAt(end, row).ch == 0)) --end;
    for (int column = 1; column <= end; ++column)
      AppendCp437Utf8(out, ScreenCellAt(column, row).ch);
    out += "\r\n";
  }
  return out;
}
