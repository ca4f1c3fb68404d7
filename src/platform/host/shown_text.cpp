// Host strings as messages on standard error show them: printable UTF-8 as
// it is, every other byte as a \xNN escape.
#include "platform/host/shown_text.h"

#include <cstddef>

namespace {

// The length of the UTF-8 character at text[i] that is no control character
// (C1 controls are U+0080 to U+009F), or 0.
std::size_t PrintableUtf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  const unsigned char lead = byte(0);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  // The range of the second byte after each lead, which keeps out overlong
  // forms, surrogates and C1; the later bytes are 80h to BFh.
  unsigned char low = 0x80, high = 0xBF;
  std::size_t length = 0;
  if (lead == 0xC2) {
    low = 0xA0, length = 2;
  } else if (lead > 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return length;
}

// Printable characters as they are, every other byte as \xNN, at most
// limit bytes of value.
std::string Escaped(std::string_view value, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  std::size_t i = 0;
  while (i < value.size() && i < limit) {
    const std::size_t length = PrintableUtf8Length(value, i);
    if (length > 0 && i + length > limit) break;
    if (length > 0) {
      shown.append(value.substr(i, length));
      i += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(value[i++]);
    shown += "\\x";
    shown += kHex[byte >> 4];
    shown += kHex[byte & 0x0F];
  }
  if (i < value.size()) shown += "...";
  return shown;
}

}  // namespace

std::string ShownValue(std::string_view value) {
  constexpr std::size_t kShownBytes = 64;
  return Escaped(value, kShownBytes);
}

std::string ShownHostName(std::string_view name) {
  return Escaped(name, name.size());
}
