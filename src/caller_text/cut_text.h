// CutText: the expanders' output, built on the stack within a counted
// string's room, so that expanding a text allocates nothing; EndExpansion
// puts it back into the text.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/dos/counted_string.h"

class CutText {
 public:
  // Appends as much of part as still fits; the rest is cut.
  void Append(std::string_view part) {
    const std::size_t n = std::min(part.size(), kMaxCountedString - size_);
    if (n != 0) std::memcpy(bytes_ + size_, part.data(), n);
    size_ += n;
  }
  std::string_view View() const { return {bytes_, size_}; }

 private:
  char bytes_[kMaxCountedString];
  std::size_t size_ = 0;
};

// Ends the expansion of text, whose first `taken` bytes result holds
// expanded: the rest follows as it is. A text without codes is only cut.
inline void EndExpansion(CountedString& text, CutText& result, std::size_t taken) {
  if (taken == 0) {
    CutTo(text, kMaxCountedString);
    return;
  }
  result.Append(std::string_view(text).substr(taken));
  text.assign(result.View());
}
