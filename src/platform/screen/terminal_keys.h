// Keystrokes from a host terminal as the PC BIOS reports them: the bytes of
// one key (a character, a UTF-8 glyph, an escape sequence of an arrow or a
// function key) to a scan code and character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr std::uint16_t kKeyEscape = 0x011B;
// The BIOS scan codes of the keys that move through a screen.
inline constexpr std::uint8_t kScanUp = 0x48, kScanDown = 0x50, kScanHome = 0x47, kScanEnd = 0x4F,
                              kScanPageUp = 0x49, kScanPageDown = 0x51;

// Decodes the first key of `bytes` and sets `used` to its length. When the
// bytes may be the start of a longer key (ESC, ESC [, part of a UTF-8 glyph)
// and more may still come (`more_may_come`), answers -1 and uses nothing.
// A sequence nobody knows is taken whole and answers Escape.
int DecodeTerminalKey(std::string_view bytes, bool more_may_come, std::size_t& used);
