// Golden tests of the @-colour code expansion: text in, expanded text out.
#include "caller_text/at_colours.h"

#include <gtest/gtest.h>

#include <string>

#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"

namespace {

// Runs short strings through ExpandAtColours and compares the result with hand-written sequences.
// The expansion takes the ANSI flag and the board's own colours from globals, so SetUp gives both
// known values before a test changes them. Expand works on its own copy of the text, which lets a
// table row be checked in one expression.
const std::string E = "\x1b[";

class AtColoursTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Kit.AnsiEnabled = true;
    NodeConfigCopy = NodeConfig{};
    NodeConfigCopy.SetBbsColour(1, "<c1;@X07>");
    NodeConfigCopy.SetBbsColour(2, "<c2>");
    NodeConfigCopy.SetBbsColour(3, "<c3>");
    NodeConfigCopy.SetBbsColour(4, "<c4>");
  }
  static std::string Expand(std::string text) {
    ExpandAtColours(text);
    return text;
  }
};

struct ExpandCase {
  const char* input;
  std::string expected;
};

TEST_F(AtColoursTest, WithAnsi) {
  const ExpandCase cases[] = {
      {"@X07", E + "0m" + E + "0;37m"},
      {"@X0F", E + "0m" + E + "1;37m"},
      {"@X09", E + "0m" + E + "1;34m"},
      {"@X17", E + "0;37;44m"},
      {"@X1F", E + "0;1;44m"},
      {"@x1F", E + "0;1;44m"},
      {"@X1f", ""},  // the keys are capitals: a small second digit has no entry
      {"@X2A", E + "1;32;42m"},
      {"@X4E", E + "1;33;41m"},
      {"@X70", E + "0;30;47m"},
      {"@X7F", E + "0;1;47m"},
      {"@X80", E + "0;30m" + E + "5m"},
      {"@X88", E + "1;30m" + E + "5m"},
      {"@X89", E + "1;34m" + E + "5m"},
      {"@X8C", E + "1;31m" + E + "5m"},
      {"@X90", E + "00m"},
      {"@X91", "<c1;@X07>"},  // inserted unchanged, never searched again
      {"@X94", "<c4>"},
      {"a@X0ab", "ab"},
      {"a@X9Fb", "ab"},
      {"a@X95b", "ab"},
      {"@XA0", "@XA0"},
      {"@XG1", "@XG1"},
      {"@Y10", "@Y10"},
      {"@X1", "@X1"},
      {"ab@X", "ab@X"},
      {"@@X07@", "@" + E + "0m" + E + "0;37m@"},
      {"me@host @X70x", "me@host " + E + "0;30;47mx"},
      {"", ""},
  };
  for (const ExpandCase& c : cases) EXPECT_EQ(Expand(c.input), c.expected) << c.input;
}

TEST_F(AtColoursTest, WithoutAnsiEveryValidCodeVanishes) {
  Kit.AnsiEnabled = false;
  // Board colours vanish like the fixed ones, while codes with a wrong letter or first digit stay
  // as text.
  const ExpandCase cases[] = {
      {"x@X07y", "xy"},     {"x@X95y", "xy"},     {"x@X91y", "xy"},
      {"x@XA0y", "x@XA0y"}, {"x@Y10y", "x@Y10y"}, {"x@X0ay", "xy"},
  };
  for (const ExpandCase& c : cases) EXPECT_EQ(Expand(c.input), c.expected) << c.input;
}

// Of the 10 x 16 = 160 codes tried, 11 may come out empty, which fits 95 to 9F. Codes 91 to 94
// count as entries because SetUp stores a non-empty string for each.
TEST_F(AtColoursTest, TableHas149Entries) {
  const char hex[] = "0123456789ABCDEF";
  int entries = 0;
  for (int h = 0; h <= 9; ++h) {
    for (int l = 0; l < 16; ++l) {
      const std::string code = std::string("@X") + hex[h] + hex[l];
      if (!Expand(code).empty()) ++entries;
    }
  }
  EXPECT_EQ(entries, 149);
}

TEST_F(AtColoursTest, GrowthIsCutAt255) {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "@X0F";  // 240 characters, 11 bytes each expanded
  line += "tail";
  const std::string out = Expand(line);
  // Uncut, the 60 codes alone would make 660 bytes; 255 has room for 23 expansions (253 bytes) and
  // two bytes more.
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out.substr(0, 11), E + "0m" + E + "1;37m");
}

}  // namespace
