// Escape sequences of the terminals in use (xterm and its kin, the Linux
// console, VT100 keypads) to the PC's scan codes, and UTF-8 back to CP437.
#include "platform/screen/terminal_keys.h"

#include "platform/host/cp437.h"

namespace {

constexpr char kEsc = '\x1b';
constexpr std::uint8_t kScanLeft = 0x4B, kScanRight = 0x4D;
constexpr std::uint8_t kScanInsert = 0x52, kScanDelete = 0x53;
constexpr std::uint8_t kScanF1 = 0x3B, kScanF11 = 0x85, kScanF12 = 0x86;
constexpr std::uint16_t kKeyEnter = 0x1C0D, kKeyBackspace = 0x0E08, kKeyTab = 0x0F09;

int Extended(std::uint8_t scan) {
  return scan << 8;
}

// The final letter of ESC [ x or ESC O x.
int LetterKey(char introducer, char letter) {
  switch (letter) {
    case 'A':
      return Extended(kScanUp);
    case 'B':
      return Extended(kScanDown);
    case 'C':
      return Extended(kScanRight);
    case 'D':
      return Extended(kScanLeft);
    case 'H':
      return Extended(kScanHome);
    case 'F':
      return Extended(kScanEnd);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return Extended(kScanF1 + (letter - 'P'));
    case 'M':
      return introducer == 'O' ? kKeyEnter : kKeyEscape;  // keypad Enter
    default:
      return kKeyEscape;
  }
}

// ESC [ n ~ (the first number; modifiers after ';' are left out).
int NumberKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return Extended(kScanHome);
    case 2:
      return Extended(kScanInsert);
    case 3:
      return Extended(kScanDelete);
    case 4:
    case 8:
      return Extended(kScanEnd);
    case 5:
      return Extended(kScanPageUp);
    case 6:
      return Extended(kScanPageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return Extended(kScanF1 + (n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return Extended(kScanF1 + 5 + (n - 17));
    case 23:
      return Extended(kScanF11);
    case 24:
      return Extended(kScanF12);
    default:
      return kKeyEscape;
  }
}

int EscapeKey(std::string_view b, bool more_may_come, std::size_t& used) {
  if (b.size() == 1) {
    if (more_may_come) return -1;
    used = 1;
    return kKeyEscape;
  }
  if (b[1] != '[' && b[1] != 'O') {
    used = 1;  // Escape, then the next byte as a key of its own
    return kKeyEscape;
  }
  if (b[1] == '[' && b.size() >= 3 && b[2] == '[') {  // Linux console F1 to F5: ESC [ [ A
    if (b.size() == 3) return more_may_come ? -1 : (used = 3, kKeyEscape);
    used = 4;
    return b[3] >= 'A' && b[3] <= 'E' ? Extended(kScanF1 + (b[3] - 'A')) : kKeyEscape;
  }
  int number = -1;
  for (std::size_t i = 2; i < b.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(b[i]);
    if (c >= '0' && c <= '9') {
      if (number < 0) number = 0;
      if (number < 1000) number = number * 10 + (c - '0');
      continue;
    }
    if (c == ';' || (c >= 0x20 && c < 0x40)) continue;  // parameters and intermediates
    used = i + 1;
    if (c < 0x40 || c > 0x7E) {
      used = i;  // not a sequence after all: Escape and what it held
      return kKeyEscape;
    }
    if (c == '~') return NumberKey(number);
    return LetterKey(b[1], static_cast<char>(c));
  }
  if (more_may_come) return -1;
  used = b.size();
  return kKeyEscape;
}

int Utf8Key(std::string_view b, bool more_may_come, std::size_t& used) {
  const unsigned char lead = static_cast<unsigned char>(b[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t glyph = lead & (0x3F >> (length - 1));
  std::size_t i = 1;
  for (; i < length && i < b.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(b[i]);
    if ((c & 0xC0) != 0x80) break;
    glyph = (glyph << 6) | (c & 0x3F);
  }
  if (i < length && i == b.size() && more_may_come) return -1;
  used = i;
  return i == length ? Cp437Byte(glyph) : '?';
}

}  // namespace

int DecodeTerminalKey(std::string_view bytes, bool more_may_come, std::size_t& used) {
  used = 0;
  if (bytes.empty()) return -1;
  const unsigned char first = static_cast<unsigned char>(bytes[0]);
  if (first == kEsc) return EscapeKey(bytes, more_may_come, used);
  if (first >= 0xC2 && first <= 0xF4) return Utf8Key(bytes, more_may_come, used);
  used = 1;
  switch (first) {
    case '\r':
      return kKeyEnter;
    case '\t':
      return kKeyTab;
    case 0x7F:
    case 0x08:
      return kKeyBackspace;
    default:
      return first;
  }
}
