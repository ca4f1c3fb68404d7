// The PC text attribute taken apart, the 16 colours of the VGA text palette,
// and rows of screen cells cut into runs of one attribute: what the terminal
// presenter and the pictures of the screen share.
#pragma once

#include <cstdint>

#include "platform/screen/screen.h"

// Attribute bits: foreground colour 0-15 in bits 0-3 (bit 3 high intensity),
// background colour 0-7 in bits 4-6, blink in bit 7.
inline constexpr std::uint8_t kAttrForeground = 0x0F;
inline constexpr std::uint8_t kAttrBright = 0x08;
inline constexpr std::uint8_t kAttrBlink = 0x80;

constexpr int ForegroundColour(std::uint8_t attr) {
  return attr & kAttrForeground;
}
constexpr int BackgroundColour(std::uint8_t attr) {
  return (attr >> 4) & 0x07;
}
constexpr bool Blinks(std::uint8_t attr) {
  return (attr & kAttrBlink) != 0;
}

// The VGA text palette as 0xRRGGBB, by PC colour number (1 blue, 2 green,
// 4 red, 8 high intensity; colour 6 is brown, not dark yellow).
inline constexpr std::uint32_t kVgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// A cell that shows nothing: a blank glyph on a black background.
constexpr bool IsBlankCell(ScreenCell cell) {
  return (cell.ch == ' ' || cell.ch == 0) && BackgroundColour(cell.attr) == 0;
}

// Cells [first, first + length) of a row, all in one attribute.
struct CellRun {
  int first;
  int length;
  std::uint8_t attr;
};

// Calls each(CellRun) for the runs of cells[0, count), left to right; each
// run is as long as its attribute lasts.
template <typename Each>
void ForEachRun(const ScreenCell* cells, int count, Each&& each) {
  int first = 0;
  while (first < count) {
    int end = first + 1;
    while (end < count && cells[end].attr == cells[first].attr) ++end;
    each(CellRun{first, end - first, cells[first].attr});
    first = end;
  }
}
