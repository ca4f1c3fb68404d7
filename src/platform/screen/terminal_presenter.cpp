// Paints the emulated PC text screen on the host terminal. Colours: the eight
// PC colours become the terminal's eight; high intensity is a bright
// foreground where the terminal has 16 colours, bold where it has 8 or none;
// the blink bit is the terminal's blink; without colours a background other
// than black shows as reverse video.
#include "platform/screen/terminal_presenter.h"

#include <algorithm>

#include "platform/host/cp437.h"
#include "platform/screen/cell_runs.h"

namespace {

constexpr int kBrightColours = 16;

// PC colour number (1 blue, 2 green, 4 red) to the terminal's (1 red, 4 blue).
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What the terminal shows for a PC attribute.
struct Rendition {
  int foreground = -1;  // terminal colour number; -1 without colours
  int background = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

Rendition RenditionOf(const TerminalCapabilities& caps, int attr) {
  Rendition r;
  const int foreground = ForegroundColour(static_cast<std::uint8_t>(attr));
  const bool bright = (foreground & kAttrBright) != 0;
  const int background = BackgroundColour(static_cast<std::uint8_t>(attr));
  if (caps.colours > 0) {
    r.foreground = kTerminalColour[foreground & ~kAttrBright];
    if (bright && caps.colours >= kBrightColours) r.foreground += 8;
    r.background = kTerminalColour[background];
  } else {
    r.reverse = background != 0 && !caps.reverse.empty();
  }
  r.bold = bright && caps.colours < kBrightColours && !caps.bold.empty();
  r.blink = Blinks(static_cast<std::uint8_t>(attr)) && !caps.blink.empty();
  return r;
}

void SetRendition(TerminalShadow& t, std::string& out, int attr) {
  if (attr == t.attr) return;
  const TerminalCapabilities& caps = *t.caps;
  const Rendition want = RenditionOf(caps, attr);
  Rendition had;
  // Modes can only be switched off all together, by the normal rendition.
  bool from_normal = t.attr < 0;
  if (!from_normal) {
    had = RenditionOf(caps, t.attr);
    from_normal =
        (had.bold && !want.bold) || (had.blink && !want.blink) || (had.reverse && !want.reverse);
  }
  if (from_normal) {
    out += caps.normal_rendition;
    had = Rendition{};
  }
  if (want.bold && !had.bold) out += caps.bold;
  if (want.blink && !had.blink) out += caps.blink;
  if (want.reverse && !had.reverse) out += caps.reverse;
  if (want.foreground >= 0 && want.foreground != had.foreground)
    out += caps.foreground[want.foreground];
  if (want.background >= 0 && want.background != had.background)
    out += caps.background[want.background];
  t.attr = attr;
}

// The shortest of an absolute move and a move along the row.
void MoveTo(TerminalShadow& t, std::string& out, int column, int row) {
  if (t.column == column && t.row == row) return;
  const TerminalCapabilities& caps = *t.caps;
  const std::string* move = &caps.move_to[(row - 1) * kScreenColumns + (column - 1)];
  if (t.row == row && t.column > 0) {
    const std::string& along =
        column > t.column ? caps.right[column - t.column] : caps.left[t.column - column];
    if (!along.empty() && along.size() < move->size()) move = &along;
  }
  out += *move;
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

// The last row holding more than blanks; 0 for an empty screen.
int LastTextRow() {
  int last_row = 0;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      std::uint8_t ch = ScreenCellAt(column, row).ch;
      if (ch != ' ' && ch != 0) last_row = row;
    }
  }
  return last_row;
}

}  // namespace

std::string TerminalBegin(TerminalShadow& shadow, const TerminalCapabilities& caps, int width,
                          int height) {
  shadow = TerminalShadow{};
  shadow.caps = &caps;
  return caps.alternate_screen_on + TerminalResize(shadow, width, height);
}

std::string TerminalResize(TerminalShadow& shadow, int width, int height) {
  const TerminalCapabilities& caps = *shadow.caps;
  width = width > 0 ? width : kScreenColumns;
  height = height > 0 ? height : kScreenRows;
  shadow.width = VisibleColumns(width);
  shadow.height = VisibleRows(height);
  // Drawing the terminal's own last cell scrolls it where wrap stays on and
  // the entry moves the cursor on at once: that one cell is left out.
  shadow.last_cell_scrolls = caps.wrap_off.empty() && caps.wraps_at_margin && !caps.margin_glitch &&
                             shadow.width == width && shadow.height == height;
  shadow.stale = true;
  shadow.column = 0;
  shadow.row = 0;
  shadow.attr = -1;
  // Wrap off, so that drawing the last column never scrolls the terminal.
  std::string out = caps.wrap_off;
  out += caps.normal_rendition;
  if (!caps.clear.empty()) {
    out += caps.clear;
    shadow.column = 1;
    shadow.row = 1;
  }
  return out;
}

std::string TerminalUpdate(TerminalShadow& t) {
  const TerminalCapabilities& caps = *t.caps;
  std::string out;
  ScreenCell cells[kScreenColumns];
  for (int row = 1; row <= t.height; ++row) {
    for (int column = 1; column <= t.width; ++column) cells[column - 1] = ScreenCellAt(column, row);
    // The changed cells of a run of one attribute, in the run's rendition.
    ForEachRun(cells, t.width, [&](CellRun run) {
      for (int column = run.first + 1; column <= run.first + run.length; ++column) {
        const ScreenCell cell = cells[column - 1];
        ScreenCell& shown = t.cells[(row - 1) * kScreenColumns + (column - 1)];
        if (!t.stale && SameCell(cell, shown)) continue;
        if (t.last_cell_scrolls && row == t.height && column == t.width) continue;
        if (t.cursor_shown && !caps.cursor_hidden.empty()) {
          out += caps.cursor_hidden;  // hidden while painting, so it does not flicker across
          t.cursor_shown = false;
        }
        MoveTo(t, out, column, row);
        SetRendition(t, out, run.attr);
        AppendCp437Utf8(out, cell.ch);
        shown = cell;
        // At the last column the terminal's cursor stays put or wraps: ask
        // for an absolute move next time rather than guess.
        t.column = column < t.width ? column + 1 : 0;
      }
    });
  }
  t.stale = false;
  int column = ScreenWhereX() <= t.width ? ScreenWhereX() : t.width;
  int row = ScreenWhereY() <= t.height ? ScreenWhereY() : t.height;
  MoveTo(t, out, column, row);
  if (!t.cursor_shown) {
    out += caps.cursor_shown;
    t.cursor_shown = true;
  }
  return out;
}

std::string TerminalEnd(TerminalShadow& t, bool painted) {
  const TerminalCapabilities& caps = *t.caps;
  std::string out = caps.restore;
  if (!caps.alternate_screen_on.empty() || !painted) return out + TerminalFinalText();
  const int last_row = std::min(LastTextRow(), t.height);
  out += caps.move_to[(last_row > 0 ? last_row - 1 : 0) * kScreenColumns];
  if (last_row > 0) out += "\r\n";
  return out;
}

std::string TerminalFinalText() {
  const int last_row = LastTextRow();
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
