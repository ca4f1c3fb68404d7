// Keystrokes from a host terminal as the BIOS reports them.
#include "platform/screen/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TerminalKeys, DecodesOneWholeKey) {
  const struct {
    std::string bytes;
    bool more_may_come;
    int key;
    std::size_t used;
  } cases[] = {
      {"a", true, 'a', 1},
      {"ab", true, 'a', 1},  // typed ahead: one key at a time
      {"\r", true, 0x1C0D, 1},
      {"\x7f", true, 0x0E08, 1},
      {"\x1b[A", true, 0x4800, 3},
      {"\x1bOB", true, 0x5000, 3},
      {"\x1b[1;5D", true, 0x4B00, 6},  // modifiers left out
      {"\x1bOP", true, 0x3B00, 3},
      {"\x1b[[E", true, 0x3F00, 4},  // Linux console F5
      {"\x1b[21~", true, 0x4400, 5},
      {"\x1b[24~x", true, 0x8600, 5},
      {"\x1b[6~", true, 0x5100, 4},
      {"\x1b[99~", true, kKeyEscape, 5},      // unknown, taken whole
      {"\x1b[<0;3;4M", true, kKeyEscape, 9},  // a mouse report: taken whole
      {"\x1bOM", true, 0x1C0D, 3},            // keypad Enter
      {"\x1bx", true, kKeyEscape, 1},         // Escape, then x of its own
      {"\x1b", false, kKeyEscape, 1},         // the wait is over: a lone Escape
      {"\x1b[", false, kKeyEscape, 2},
      {"\x1b[\r", true, kKeyEscape, 2},
      {"\xc3\xa9", true, 0x82, 2},  // é in CP437
      {"\xe2\x96\x88", true, 0xDB, 3},
      {"\xe2\x82\xac", true, '?', 3},  // not in CP437
      {"\xc3", false, '?', 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::size_t used = 99;
    EXPECT_EQ(DecodeTerminalKey(c.bytes, c.more_may_come, used), c.key);
    EXPECT_EQ(used, c.used);
  }
}

TEST(TerminalKeys, WaitsForTheRestOfAKeyThatMayFollow) {
  for (std::string start : {"\x1b", "\x1b[", "\x1b[1", "\x1b[15", "\x1bO", "\x1b[[", "\xe2\x96"}) {
    SCOPED_TRACE(testing::PrintToString(start));
    std::size_t used = 99;
    EXPECT_EQ(DecodeTerminalKey(start, true, used), -1);
    EXPECT_EQ(used, 0u);
  }
}

}  // namespace
