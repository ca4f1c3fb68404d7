// `--help` and `--version` of both programs, as a sysop types them: the text
// on standard output, status 0, no file written and no run started, also
// with settings that a run would refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"
#include "viewer_fixture.h"

namespace {

using test_support::RunOptions;
using test_support::RunProgram;
using test_support::ScratchDir;

const std::string kMossgate = MOSSGATE_BINARY;
using viewer_fixture::kViewer;

struct Case {
  std::string program;
  std::string word;
  std::string first_line;  // what standard output starts with
  std::string also;        // and what it holds further on
};

TEST(HelpAndVersion, PrintTheTextAndEndWithoutARun) {
  const Case cases[] = {
      {kMossgate, "--help", "Usage: mossgate BASENAME [switches]\n", "mossgate(1)"},
      {kMossgate, "--version", "mossgate " MOSSGATE_VERSION "\n", ""},
      {kViewer, "--help", "Usage: mossgate-view FILE\n", "mossgate-view(1)"},
      {kViewer, "--version", "mossgate-view " MOSSGATE_VERSION "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.word);
    ScratchDir cwd;
    RunOptions options;
    options.program = c.program;
    options.args = {c.word};
    options.cwd = cwd.path();
    // A run would end at once on the malformed setting (78).
    options.env = {{"MOSSGATE_UART", "bogus"}};
    const auto result = RunProgram(options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind(c.first_line, 0), 0u) << result.out;
    EXPECT_NE(result.out.find(c.also), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "no bulletin, no screen dump";
  }
}

// Standard output that cannot be written is an error the shell can see.
TEST(HelpAndVersion, AnUnwritableOutputIsAnError) {
  ScratchDir cwd;
  RunOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "exec \"$0\" --help >/dev/full", kMossgate};
  options.cwd = cwd.path();
  const auto result = RunProgram(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
}

}  // namespace
