// Code page 437, the PC's character set: the glyph of every byte as Unicode
// and as UTF-8, as the PC's video hardware draws it (control bytes included).
#pragma once

#include <cstdint>
#include <string>

// The glyph of a byte. 0 is the blank glyph and maps to a space.
char32_t Cp437Glyph(std::uint8_t ch);

// UTF-8 of a byte's glyph: 1 to 3 bytes.
struct Utf8Glyph {
  char bytes[3];
  std::uint8_t length;
};
const Utf8Glyph& Cp437Utf8(std::uint8_t ch);

void AppendCp437Utf8(std::string& out, std::uint8_t ch);

// The byte 80h-FFh whose glyph is `glyph`, ASCII as itself, '?' for a glyph
// the code page lacks (the pictures of the control bytes included: typed or
// sent, they are text, never a control byte).
std::uint8_t Cp437Byte(char32_t glyph);
