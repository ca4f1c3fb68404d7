// A picture of everything the screen showed: the rows it scrolled off its
// top while the picture was kept, then its own rows; drawn as an HTML
// document or as a PNG image in the VGA palette.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/screen/console_font.h"
#include "platform/screen/screen.h"

// Rows of 80 cells, top to bottom.
struct ScreenPicture {
  std::vector<ScreenCell> cells;
  int Rows() const { return static_cast<int>(cells.size() / kScreenColumns); }
  const ScreenCell* Row(int index) const { return cells.data() + index * kScreenColumns; }
};

// Starts keeping the rows the screen scrolls off its top.
void StartScreenPicture();
// How many rows are kept.
int KeptRowCount();
// A cell of the kept rows and the screen's, rows numbered on from the
// screen's: row 1 is the screen's top row, row 0 the last row kept and
// 1 - KeptRowCount() the first; a blank beyond them.
ScreenCell KeptCellAt(int column, int row);
// Stops keeping rows and gives the picture: the kept rows, then the
// screen's; the rows at the bottom that show nothing are left out.
ScreenPicture TakeScreenPicture();

// Takes the picture's bytes as they are made, in pieces.
using PictureSink = std::function<void(std::string_view bytes)>;

// A self-contained HTML5 document: one monospace block of 80 columns, a run
// of one attribute in one element, blink as a CSS animation; title is the
// host's text (UTF-8 kept, anything else shown as \xNN).
void DrawHtmlPicture(const ScreenPicture& picture, std::string_view title, const PictureSink& sink);
// A PNG of 8 x 16 pixels a cell, 640 wide, in the font's glyphs; blinking
// cells in their visible phase. False when the PNG library gave up (out of
// memory): what the sink took is then no image.
bool DrawPngPicture(const ScreenPicture& picture, const ConsoleFont& font, const PictureSink& sink);
