// What every reader of the emulated screen sees at one moment (cells, cursor,
// attribute) and the bytes the echo sink was fed, for tests that compare two
// ways of drawing the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/screen/screen.h"

struct ScreenSnapshot {
  std::string cells;  // character and attribute of each cell, row by row
  int column = 0, row = 0;
  std::uint8_t attr = 0;
  std::string echoed;
};

inline std::string& EchoedBytes() {
  static std::string bytes;
  return bytes;
}

inline void CaptureEcho(std::uint8_t ch) {
  EchoedBytes().push_back(static_cast<char>(ch));
}

inline ScreenSnapshot TakeScreenSnapshot() {
  ScreenSnapshot shot;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const ScreenCell cell = ScreenCellAt(column, row);
      shot.cells.push_back(static_cast<char>(cell.ch));
      shot.cells.push_back(static_cast<char>(cell.attr));
    }
  }
  shot.column = ScreenWhereX();
  shot.row = ScreenWhereY();
  shot.attr = ScreenTextAttr();
  shot.echoed = EchoedBytes();
  return shot;
}

// Empty when both are the same, else the first difference.
inline std::string ScreenDifference(const ScreenSnapshot& a, const ScreenSnapshot& b) {
  for (std::size_t i = 0; i < a.cells.size(); ++i) {
    if (a.cells[i] == b.cells[i]) continue;
    const std::size_t cell = i / 2;
    return std::string(i % 2 ? "attribute" : "character") + " of cell " +
           std::to_string(cell % kScreenColumns + 1) + "," +
           std::to_string(cell / kScreenColumns + 1) + ": " +
           std::to_string(static_cast<std::uint8_t>(a.cells[i])) + " against " +
           std::to_string(static_cast<std::uint8_t>(b.cells[i]));
  }
  if (a.column != b.column || a.row != b.row) {
    return "cursor " + std::to_string(a.column) + "," + std::to_string(a.row) + " against " +
           std::to_string(b.column) + "," + std::to_string(b.row);
  }
  if (a.attr != b.attr)
    return "attribute " + std::to_string(a.attr) + " against " + std::to_string(b.attr);
  if (a.echoed != b.echoed) return "echoed bytes differ";
  return {};
}
