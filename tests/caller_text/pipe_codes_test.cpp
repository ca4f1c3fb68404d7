// Golden tests of the pipe colour codes: text in, expanded text out, with and
// without ANSI on the caller's side.
#include "caller_text/pipe_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"

namespace {

const std::string E = "\x1b[";

class PipeCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Kit = KitRunValues{};
    NodeConfigCopy = NodeConfig{};
    NodeConfigCopy.SetBbsColour(1, "<1|07@X0F>");
    NodeConfigCopy.SetBbsColour(2, "<c2>");
    NodeConfigCopy.SetBbsColour(3, "<c3>");
    NodeConfigCopy.SetBbsColour(4, "<c4>");
    NodeConfigCopy.SetBbsColour(5, "<c5>");
  }
  static std::string Expand(std::string text) {
    ExpandPipeCodes(text);
    return text;
  }
};

struct ExpandCase {
  std::string input;
  std::string expected;
};

TEST_F(PipeCodesTest, WithAnsi) {
  Kit.AnsiEnabled = true;
  const ExpandCase cases[] = {
      {"|00", E + "0;30m"},
      {"|01", E + "0;34m"},
      {"|04", E + "0;31m"},
      {"|07", E + "0;37m"},
      {"|08", E + "0;1;30m"},
      {"|14", E + "0;1;33m"},
      {"|15", E + "0;1;37m"},
      {"|16", ""},
      {"|19", ""},
      {"|20", E + "5;30m"},
      {"|28", E + "5;1;30m"},
      {"|35", E + "5;1;37m"},
      {"|36", ""},
      {"|39", ""},
      {"|40", E + "40m"},
      {"|41", E + "44m"},
      {"|44", E + "41m"},
      {"|47", E + "47m"},
      {"|48", ""},
      {"|50", ""},
      {"|51", "<1|07@X0F>"},  // inserted exactly as stored, never scanned again
      {"|52", "<c2>"},
      {"|54", "<c4>"},
      {"|55", ""},  // BbsColour5 has no pipe code
      {"|59", ""},
      {"Hi |14there", "Hi " + E + "0;1;33mthere"},
      {"||05x", "|" + E + "0;35mx"},
      {"|07|15", E + "0;37m" + E + "0;1;37m"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.input), c.expected) << c.input;
}

TEST_F(PipeCodesTest, WithoutAnsiCodesVanish) {
  const ExpandCase cases[] = {
      {"Hi |14there", "Hi there"},
      {"|51|20|44|16", ""},
      {"||05x", "|x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.input), c.expected) << c.input;
}

// A bar that starts no code is text, with or without ANSI.
TEST_F(PipeCodesTest, BarsThatAreNoCodeStay) {
  for (bool ansi : {false, true}) {
    Kit.AnsiEnabled = ansi;
    for (const std::string text : {"|7x", "|60", "|99", "|", "a|", "a|1", "|a1", "x|6", "|-1"})
      EXPECT_EQ(Expand(text), text) << text << " ansi " << ansi;
  }
}

TEST_F(PipeCodesTest, GrowthIsCutAt255) {
  Kit.AnsiEnabled = true;
  std::string text;
  for (int i = 0; i < 80; ++i) text += "|15";  // 240 characters, 80 x 9 expanded
  const std::string expanded = Expand(text);
  ASSERT_EQ(expanded.size(), 255u);
  std::string full;
  for (int i = 0; i < 80; ++i) full += E + "0;1;37m";
  EXPECT_EQ(expanded, full.substr(0, 255));

  // Text after the last code is cut as well.
  std::string tail(250, 'a');
  EXPECT_EQ(Expand("|07" + tail), (E + "0;37m" + tail).substr(0, 255));
}

}  // namespace
