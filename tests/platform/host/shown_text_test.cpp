// Host strings as messages show them: printable UTF-8 kept, every other byte
// escaped, a value cut without splitting a character, a host name whole.
#include "platform/host/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, ControlBytesAndBrokenCharactersAreEscaped) {
  EXPECT_EQ(ShownValue(std::string(70, 'a')), std::string(64, 'a') + "...");
  EXPECT_EQ(ShownValue("C:\\PCE\n"), "C:\\PCE\\x0a");
  // UTF-8 stays itself; C1 controls, stray and overlong bytes do not, and a
  // cut never splits a character.
  EXPECT_EQ(ShownHostName("/srv/B\xc3\x9cLLETIN/\xe2\x82\xac"),
            "/srv/B\xc3\x9cLLETIN/\xe2\x82\xac");
  EXPECT_EQ(ShownHostName("a\xc2\x9b[2Jb\xff\xc3"), "a\\xc2\\x9b[2Jb\\xff\\xc3");
  EXPECT_EQ(ShownHostName("\xc0\xaf\xed\xa0\x80"), "\\xc0\\xaf\\xed\\xa0\\x80");
  EXPECT_EQ(ShownValue(std::string(63, 'a') + "\xc3\x9c"), std::string(63, 'a') + "...");
  EXPECT_EQ(ShownHostName(std::string(300, 'a')), std::string(300, 'a'));
}

}  // namespace
