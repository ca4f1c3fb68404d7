// The mossgate-view program: a bulletin file shown through the console with
// its codes expanded, and its errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

using test_support::RunOptions;
using test_support::RunProgram;
using test_support::ScratchDir;

const std::string kViewer = std::string(MOSSGATE_BUILD_DIR) + "/mossgate-view";

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kViewer)) GTEST_SKIP() << "mossgate-view not built";
  }
  test_support::RunResult View(std::vector<std::string> args) {
    RunOptions options;
    options.program = kViewer;
    options.args = std::move(args);
    options.cwd = dir_.path();
    return RunProgram(options);
  }
  // Attribute of a cell (column, row from 1): the dump's rows of hexadecimal
  // attributes follow the 25 text rows and the "--" line.
  static int AttrAt(const std::string& dump, int column, int row) {
    std::istringstream in(dump);
    std::string line;
    for (int i = 0; i < 26 + row && std::getline(in, line); ++i) {
    }
    return std::stoi(line.substr(2 * (column - 1), 2), nullptr, 16);
  }
  ScratchDir dir_;
};

TEST_F(ViewTest, ShowsTheFileWithItsCodesExpanded) {
  dir_.Write("TOP10.ANS",
             "|14Top @X1Ften@X07\r\n"
             "\x1b[1;31mred\x1b[0m |51board\r\n"
             "\x1a after the end of file");
  const auto result = View({"TOP10.ANS"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto rows = test_support::ScreenRows(result.screen);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], "Top ten");
  EXPECT_EQ(rows[1], "red board");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(AttrAt(result.screen, 1, 1), 0x0E);  // |14 yellow
  EXPECT_EQ(AttrAt(result.screen, 5, 1), 0x1F);  // @X1F bright white on blue
  EXPECT_EQ(AttrAt(result.screen, 1, 2), 0x0C);  // ESC[1;31m
  EXPECT_EQ(AttrAt(result.screen, 5, 2), 0x07);  // |51: the default board colour 1
}

TEST_F(ViewTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {{}, 1, "Usage: mossgate-view FILE"},
      {{"a", "b"}, 1, "Usage: mossgate-view FILE"},
      {{"-x"}, 1, "Usage: mossgate-view FILE"},
      {{"MISSING.ANS"}, 2, "mossgate-view: MISSING.ANS: File not found"},
  };
  for (const Case& c : cases) {
    const auto result = View(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.out.find(c.text), std::string::npos) << result.out;
  }
}

}  // namespace
