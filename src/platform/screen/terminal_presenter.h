// Painting the emulated text screen on a host terminal (xterm-style control
// sequences): a shadow of what the terminal shows, so that each update sends
// only the cells that changed, the colour changes they need and the cursor.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/screen/screen.h"

struct TerminalShadow {
  std::array<ScreenCell, kScreenColumns * kScreenRows> cells{};
  bool stale = true;           // the terminal's contents are unknown: repaint all
  int width = kScreenColumns;  // visible part of the emulated screen
  int height = kScreenRows;
  int column = 0;  // where the terminal's cursor is; 0 = unknown
  int row = 0;
  int attr = -1;  // PC attribute the terminal's rendition shows; -1 = unknown
  bool cursor_shown = true;
};

// Takes the terminal over: alternate screen, no automatic wrap, cleared.
// width and height are the terminal's size (the visible part is at most
// 80 x 25).
std::string TerminalBegin(TerminalShadow& shadow, int width, int height);
// After a resize: clears and marks everything for repainting.
std::string TerminalResize(TerminalShadow& shadow, int width, int height);
// Brings the terminal up to date with the emulated screen.
std::string TerminalUpdate(TerminalShadow& shadow);
// Gives the terminal back: normal rendition, cursor shown, wrap on, main
// screen. A constant, so a signal handler can write it.
std::string_view TerminalRestoreSequence();
// The emulated screen's text as lines for the main screen once the terminal
// is given back (blank rows at the bottom and trailing spaces left out).
std::string TerminalFinalText();
