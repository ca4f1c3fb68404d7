// Reading back what mossgate-view --html and --png wrote: the page's rows as
// cells of glyph and attribute, and a PNG's pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace picture_support {

struct Cell {
  std::string glyph;  // UTF-8 of one character
  int attr;
};
using Row = std::vector<Cell>;

// The rows of the page's <pre> block: each element's classes (fN bN, k for
// blink) give its characters' attribute. A row that is anything but such
// elements fails the calling test.
std::vector<Row> HtmlRows(const std::string& page);
// A row's characters.
std::string RowText(const Row& row);
// The CP437 byte whose glyph a character is.
std::uint8_t Cp437Of(const std::string& glyph);

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t Pixel(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  }
};
// Decodes a PNG to 8-bit RGB with libpng; an empty image when it is no PNG.
Image DecodePng(const std::string& bytes);

}  // namespace picture_support
