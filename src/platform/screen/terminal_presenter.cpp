// Paints the emulated PC text screen on the host terminal. Colours: the eight
// PC colours become the terminal's eight; high intensity is a bright
// foreground where the terminal has 16 colours, bold where it has 8 or none;
// the blink bit is the terminal's blink; without colours a background other
// than black shows as reverse video.
#include "platform/screen/terminal_presenter.h"

#include <algorithm>

#include "platform/host/cp437.h"
#include "platform/screen/cell_runs.h"
#include "platform/screen/screen_picture.h"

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

// The note line's attribute: black on light grey, apart from the screen's rows.
constexpr std::uint8_t kNoteAttr = 0x70;

// The window's size for the terminal's, and its place: holding the cursor
// while it follows it (the least move that does), within the rows there are.
void PlaceWindow(TerminalShadow& t) {
  const bool smaller = t.terminal_width < kScreenColumns || t.terminal_height < kScreenRows;
  t.noted = t.note_line && smaller && t.terminal_height > 1;
  t.width = std::min(t.terminal_width, kScreenColumns);
  t.height = std::min(t.terminal_height - (t.noted ? 1 : 0), kScreenRows);
  if (t.follows_cursor) {
    const int column = ScreenWhereX();
    const int row = ScreenWhereY();
    if (column <= t.left) t.left = column - 1;
    if (column > t.left + t.width) t.left = column - t.width;
    if (row <= t.top) t.top = row - 1;
    if (row > t.top + t.height) t.top = row - t.height;
  }
  t.left = std::clamp(t.left, 0, kScreenColumns - t.width);
  t.top = std::clamp(t.top, t.follows_cursor ? 0 : -KeptRowCount(), kScreenRows - t.height);
}

// The note line: the terminal's size, and where the window is in the rows
// (those kept above the screen counted) and the columns.
std::string NoteText(const TerminalShadow& t) {
  const int first_row = KeptRowCount() + t.top + 1;
  return std::to_string(t.terminal_width) + "x" + std::to_string(t.terminal_height) +
         " is smaller than 80x25: rows " + std::to_string(first_row) + "-" +
         std::to_string(first_row + t.height - 1) + " of " +
         std::to_string(KeptRowCount() + kScreenRows) + ", columns " + std::to_string(t.left + 1) +
         "-" + std::to_string(t.left + t.width);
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
  shadow.caps = &caps;
  shadow.cursor_shown = true;
  return caps.alternate_screen_on + TerminalResize(shadow, width, height);
}

std::string TerminalResize(TerminalShadow& shadow, int width, int height) {
  const TerminalCapabilities& caps = *shadow.caps;
  shadow.terminal_width = width > 0 ? width : kScreenColumns;
  shadow.terminal_height = height > 0 ? height : kScreenRows;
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
  PlaceWindow(t);
  const int rows = t.height + (t.noted ? 1 : 0);
  // Drawing the terminal's own last cell scrolls it where wrap stays on and
  // the entry moves the cursor on at once: that one cell is left out.
  t.last_cell_scrolls = caps.wrap_off.empty() && caps.wraps_at_margin && !caps.margin_glitch &&
                        t.width == t.terminal_width && rows == t.terminal_height;
  const std::string note = t.noted ? NoteText(t) : std::string();
  std::string out;
  ScreenCell cells[kScreenColumns];
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= t.width; ++column) {
      if (row > t.height) {
        const std::size_t at = static_cast<std::size_t>(column - 1);
        cells[column - 1] = {
            at < note.size() ? static_cast<std::uint8_t>(note[at]) : std::uint8_t{' '}, kNoteAttr};
      } else {
        cells[column - 1] = KeptCellAt(t.left + column, t.top + row);
      }
    }
    // The changed cells of a run of one attribute, in the run's rendition.
    ForEachRun(cells, t.width, [&](CellRun run) {
      for (int column = run.first + 1; column <= run.first + run.length; ++column) {
        const ScreenCell cell = cells[column - 1];
        ScreenCell& shown = t.cells[(row - 1) * kScreenColumns + (column - 1)];
        if (!t.stale && SameCell(cell, shown)) continue;
        if (t.last_cell_scrolls && row == rows && column == t.width) continue;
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
  MoveTo(t, out, std::clamp(ScreenWhereX() - t.left, 1, t.width),
         std::clamp(ScreenWhereY() - t.top, 1, t.height));
  if (!t.cursor_shown) {
    out += caps.cursor_shown;
    t.cursor_shown = true;
  }
  return out;
}

void TerminalScroll(TerminalShadow& t, int rows) {
  t.follows_cursor = false;
  const long long top = static_cast<long long>(t.top) + rows;
  t.top = static_cast<int>(std::clamp<long long>(top, -KeptRowCount(), kScreenRows - t.height));
}

std::string TerminalEnd(TerminalShadow& t, bool painted) {
  const TerminalCapabilities& caps = *t.caps;
  std::string out = caps.restore;
  if (!caps.alternate_screen_on.empty() || !painted) return out + TerminalFinalText();
  if (t.noted) {
    // The note is no part of the screen: blanked (short of the last column,
    // which would scroll the terminal now that wrap is on again).
    out += caps.move_to[t.height * kScreenColumns];
    out.append(static_cast<std::size_t>(t.width - 1), ' ');
  }
  const int last_row = std::clamp(LastTextRow() - t.top, 0, t.height);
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
