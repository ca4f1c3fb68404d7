// The built program's own path as the host gives it: started through a
// symbolic link, found on PATH, or by a relative path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "bbs_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RealPath;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

// ParamStr0 is the path the program was started by: the run-time error
// report names it. A symbolic link stays the link, as started or as found
// on PATH; a relative path is made absolute against the current directory.
TEST(ProgramPath, KeepsTheLinkItWasStartedBy) {
  ScratchDir dir;
  const std::string root = RealPath(dir.path());
  fs::create_directories(root + "/doors/bin");
  fs::create_directories(root + "/node");
  const std::string link = root + "/doors/bin/top10door";
  fs::create_symlink(fs::canonical(MOSSGATE_BINARY), link);
  struct Case {
    std::string argv0;
    std::string path;  // PATH, when the name is looked up there
    std::string cwd;
    std::string expected;
  };
  const Case cases[] = {
      {link, "", root + "/node", link},
      {"top10door", "/nonexistent:" + root + "/doors/bin", root + "/node", link},
      {"../doors/./bin/top10door", "", root + "/node", root + "/node/../doors/bin/top10door"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.program = link;
    options.argv0 = c.argv0;
    options.args = {"TOP10"};
    options.cwd = c.cwd;
    options.env = {{"MOSSGATE_DRIVE_C", root + "/node"}};
    if (!c.path.empty()) options.env["PATH"] = c.path;
    const RunResult r = RunProgram(options);
    EXPECT_EQ(r.status, 103) << c.argv0 << r.err;  // no user file: the report
    EXPECT_NE(r.out.find("namely: " + c.expected + "\r\n"), std::string::npos) << c.argv0 << "\n"
                                                                               << r.out;
  }
}

}  // namespace
