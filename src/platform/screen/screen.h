// The PC text screen service: an emulated 80 x 25 text screen with cursor,
// current attribute and video mode, shown on the host by a presenter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// Writes one character with the screen rules: BEL sounds the bell, BS moves left (not
// past column 1, erasing nothing), LF moves down in the same column, CR goes
// to column 1, every other byte is drawn in the current attribute and the
// cursor advances, wrapping after column 80; below row 25 the screen scrolls
// up and the new bottom row is spaces in the current attribute.
void ScreenWriteChar(std::uint8_t ch);
// Draws the printable bytes (20h and above) at the start of text as
// ScreenWriteChar would one by one (the same cells, cursor, scrolling and
// echoed bytes), a row's part at a time; stops at the first control byte.
// Returns how many bytes were drawn.
std::size_t ScreenWritePrintable(std::string_view text);
// Plain text output: every byte as through ScreenWriteChar.
void ScreenWrite(std::string_view text);
// Plain text output of a line, ended by CR LF.
void ScreenWriteLine(std::string_view text = {});

// Cursor, columns and rows from 1. A position outside the screen leaves the
// cursor where it is.
void ScreenGotoXY(int column, int row);
int ScreenWhereX();
int ScreenWhereY();

// Clears the screen with the current attribute, cursor to column 1, row 1.
void ScreenClear();
// Clears from the cursor to the end of its row; the cursor does not move.
void ScreenClearEol();

std::uint8_t ScreenTextAttr();
void SetScreenTextAttr(std::uint8_t attribute);

std::uint8_t ScreenVideoMode();
// Setting a text mode clears the screen, as the BIOS does.
void SetScreenVideoMode(std::uint8_t mode);

// One cell of the emulated screen (for tests and presenters).
struct ScreenCell {
  std::uint8_t ch;
  std::uint8_t attr;
};
ScreenCell ScreenCellAt(int column, int row);

// What the presenters follow. The echo sink receives every byte the screen
// draws as a glyph, and CR and LF as they move the cursor; nothing else.
using ScreenEchoSink = void (*)(std::uint8_t ch);
void SetScreenEchoSink(ScreenEchoSink sink);
// Moves on every change of a cell, the cursor or the video mode, so a
// presenter can tell cheaply whether there is anything to repaint.
std::uint32_t ScreenChangeCount();
// Receives the top row's 80 characters and 80 attributes as the screen
// scrolls it off, for a picture of everything drawn; nullptr for none.
using ScreenScrollSink = void (*)(const std::uint8_t* chars, const std::uint8_t* attrs);
void SetScreenScrollSink(ScreenScrollSink sink);

// What BEL sounds: the machine's speaker, named by the runtime that brings
// up the PC (without one BEL is silent).
using ScreenBell = void (*)();
void SetScreenBell(ScreenBell bell);
