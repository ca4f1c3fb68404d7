// The benchmarks' 10 MB of bulletin-like ANSI text: colour changes as the
// code expanders write them, text, line ends, now and then a cursor
// position, an erase or a malformed sequence. The same bytes every run.
#pragma once

#include <random>
#include <string>

inline constexpr std::size_t kStreamBytes = 10 * 1024 * 1024;

inline const std::string& BulletinAnsiStream() {
  static const std::string stream = [] {
    static const char* const kSequences[] = {
        "\x1b[0;1;33m",  "\x1b[0;37m", "\x1b[0m\x1b[1;37m", "\x1b[0;36;44m", "\x1b[5;31m",
        "\x1b[0;30;47m", "\x1b[1;32m", "\x1b[40m",          "\x1b[0;35m",    "\x1b[1;34m\x1b[5m",
        "\x1b[12;30H",   "\x1b[K",     "\x1b[0J",           "\x1b[3C",       "\x1b[2A",
        "\x1b[s",        "\x1b[u",     "\x1b[1;;m",         "\x1b[5X",       "\x1b[?7h",
    };
    std::mt19937 rng(7);
    std::string s;
    s.reserve(kStreamBytes + 256);
    while (s.size() < kStreamBytes) {
      const unsigned pick = rng() % 10;
      if (pick < 3) {
        s += kSequences[rng() % std::size(kSequences)];
      } else if (pick < 9) {
        const int n = 5 + static_cast<int>(rng() % 30);
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(0x20 + rng() % 95));
      } else {
        s += "\r\n";
      }
    }
    s.resize(kStreamBytes);
    return s;
  }();
  return stream;
}
