// Fixtures of the door kit tests: the BBS records of bbs_fixture.h, and the
// caller's text as the plain presenter shows it.
#pragma once

#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "test_support.h"

namespace door_test {

inline std::string Utf8(const std::string& cp437) {
  return test_support::Cp437ToUtf8(cp437);
}

// The text lines of the plain presenter's output (split at CR LF).
inline std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = out.find("\r\n", start);
    if (end == std::string::npos) {
      if (start < out.size()) lines.push_back(out.substr(start));
      return lines;
    }
    lines.push_back(out.substr(start, end - start));
    start = end + 2;
  }
}

}  // namespace door_test
