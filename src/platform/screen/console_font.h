// The CP437 glyphs of the distribution's 8 x 16 console font, found through
// the font's Unicode table, for drawing the screen as an image.
#pragma once

#include <array>
#include <cstdint>
#include <string>

inline constexpr int kGlyphWidth = 8;
inline constexpr int kGlyphHeight = 16;

// Where the font is and the Debian package that installs it.
inline constexpr const char* kConsoleFontPath = "/usr/share/consolefonts/default8x16.psf.gz";
inline constexpr const char* kConsoleFontPackage = "console-data";

// Each CP437 byte's glyph: 16 rows top to bottom, bit 7 the leftmost pixel.
struct ConsoleFont {
  std::array<std::array<std::uint8_t, kGlyphHeight>, 256> glyphs{};
};

// Reads a PSF font (version 1 or 2, gzip-compressed or not) of 8 x 16 glyphs
// with a Unicode table that holds every CP437 glyph. False, with the reason
// in problem, when the file is missing or is no such font.
bool LoadConsoleFont(const std::string& path, ConsoleFont& font, std::string& problem);
