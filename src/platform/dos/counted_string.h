// The program's text type: a byte string of at most 255 characters, as the
// BBS stores every name and as every text operation of the kit cuts it.
#pragma once

#include <cstddef>
#include <string>

using CountedString = std::string;

inline constexpr std::size_t kMaxCountedString = 255;

// Cuts text to at most n characters (the fixed room of a counted string).
inline void CutTo(CountedString& text, std::size_t n) {
  if (text.size() > n) text.resize(n);
}
