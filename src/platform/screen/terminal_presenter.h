// Painting the emulated text screen on a host terminal with the control
// strings of its terminfo entry: a shadow of what the terminal shows, so that
// each update sends only the cells that changed, the rendition changes they
// need and the cursor.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/screen/screen.h"

// What a terminal type can do, as its terminfo entry says, with every string
// the painter sends worked out in advance (padding left out). An empty string
// is a capability the entry does not have.
struct TerminalCapabilities {
  std::string alternate_screen_on;  // smcup
  std::string alternate_screen_off;
  std::string clear;          // clear, which also homes the cursor
  std::string cursor_hidden;  // civis and cnorm, used only as a pair
  std::string cursor_shown;
  std::string wrap_off;  // rmam and smam, used only as a pair
  std::string wrap_on;
  bool wraps_at_margin = true;   // am: the last column moves the cursor on
  bool margin_glitch = false;    // xenl: ... but only at the next character
  std::string normal_rendition;  // sgr0
  std::string bold;
  std::string blink;
  std::string reverse;
  int colours = 0;  // 0 (none), 8, or 16 and more (bright foregrounds of their own)
  std::array<std::string, 16> foreground{};  // setaf by terminal colour number
  std::array<std::string, 8> background{};
  // cup for every cell of the emulated screen: [(row - 1) * 80 + column - 1].
  std::array<std::string, kScreenColumns * kScreenRows> move_to{};
  // Moves along the row by n columns, [n]; empty where the entry has none.
  std::array<std::string, kScreenColumns> right{};
  std::array<std::string, kScreenColumns> left{};
  // Gives back what the painter changes: rendition, cursor, wrap, screen.
  std::string restore;
};

// Loads the entry of terminal type `type`. False for an unknown type, an
// empty one, or one that cannot address the cursor (dumb, a printing
// terminal): such a terminal gets plain text. no_entry, when given, tells
// whether the type has no entry at all.
bool LoadTerminalCapabilities(const char* type, TerminalCapabilities& caps,
                              bool* no_entry = nullptr);

struct TerminalShadow {
  const TerminalCapabilities* caps = nullptr;
  // What each cell of the terminal shows: [(row - 1) * 80 + column - 1].
  std::array<ScreenCell, kScreenColumns * kScreenRows> cells{};
  bool stale = true;  // the terminal's contents are unknown: repaint all
  int terminal_width = kScreenColumns;
  int terminal_height = kScreenRows;
  // The window of the emulated screen the terminal shows: at most 80 x 25,
  // less the note line.
  int width = kScreenColumns;
  int height = kScreenRows;
  // Columns of the emulated screen left of the window, and rows above it:
  // below 0 where the window shows the rows the screen scrolled off its top
  // (screen_picture.h).
  int left = 0;
  int top = 0;
  bool follows_cursor = true;  // the window moves to hold the cursor; false once scrolled
  // A terminal smaller than the screen is said in its own bottom line
  // (asked for), below the window; noted while it is.
  bool note_line = false;
  bool noted = false;
  bool last_cell_scrolls = false;  // painting the terminal's last cell would scroll
  int column = 0;                  // where the terminal's cursor is; 0 = unknown
  int row = 0;
  int attr = -1;  // PC attribute the terminal's rendition shows; -1 = unknown
  bool cursor_shown = true;
};

// Takes the terminal over: alternate screen where there is one, no
// automatic wrap where it can be turned off, cleared. width and height are
// the terminal's size; the window keeps its place (a terminal taken again
// after a stop shows what it showed). caps must outlive the shadow.
std::string TerminalBegin(TerminalShadow& shadow, const TerminalCapabilities& caps, int width,
                          int height);
// After a resize: clears and marks everything for repainting.
std::string TerminalResize(TerminalShadow& shadow, int width, int height);
// Brings the terminal up to date with the emulated screen: the window that
// holds the cursor (while it follows it), the note line where there is one.
std::string TerminalUpdate(TerminalShadow& shadow);
// Moves the window by `rows` (up when negative) through the rows kept above
// the screen and the screen's own, stopping at the first and the last; from
// then on the window stays where it is put.
void TerminalScroll(TerminalShadow& shadow, int rows);
// Gives the terminal back (what the painter changed, put back) so that the
// sysop still sees what the emulated screen ended with: a terminal with an
// alternate screen gets the screen's text on its main screen; one without
// keeps the painted screen (when `painted` still holds) with the cursor
// below its text.
std::string TerminalEnd(TerminalShadow& shadow, bool painted);
// The emulated screen's text as lines (blank rows at the bottom and trailing
// spaces left out).
std::string TerminalFinalText();
