// The built program's paths as the host gives them: relative DOS names from
// a current directory deep in drive C, and the program's own path when it is
// started through a symbolic link or found on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "bbs_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// Drive C is a directory inside the scratch directory, so that a name that
// climbed out of it would land where the test sees it.
TEST(HostPaths, RelativeNamesStopAtTheRootOfDriveC) {
  ScratchDir outer;
  const std::string drive_c = RealPath(outer.path()) + "/C";
  fs::create_directories(drive_c + "/WORK/DEEP");
  fs::create_directories(drive_c + "/BBS");
  test_support::WriteFile(drive_c + "/BBS/USERS.DAT",
                          test_support::UserFileBytes({{"ANN", "OSLO", 3}}));
  test_support::WriteFile(drive_c + "/WORK/DEEP/MOSSGATE.CFG", "|09|11|07|14|40\r\n");
  struct Case {
    const char* base;
    std::string bulletin;  // where the ASCII bulletin must land
  };
  const Case cases[] = {
      {"..\\..\\..\\OUT1", drive_c + "/OUT1.ASC"},
      {"..\\..\\OUT2", drive_c + "/OUT2.ASC"},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.args = {c.base};
    options.env = {{"MOSSGATE_DRIVE_C", drive_c}};
    options.cwd = drive_c + "/WORK/DEEP";
    const RunResult r = RunProgram(options);
    EXPECT_EQ(r.status, 0) << c.base << r.out << r.err;
    EXPECT_TRUE(fs::exists(c.bulletin)) << c.base;
  }
  // Nothing above drive C's host directory.
  for (const auto& entry : fs::directory_iterator(outer.path()))
    EXPECT_EQ(entry.path().filename(), "C") << entry.path();
}

// ParamStr0 is the path the program was started by: the run-time error
// report names it. A symbolic link stays the link, as started or as found
// on PATH; a relative path is made absolute against the current directory.
TEST(HostPaths, TheProgramPathKeepsTheLinkItWasStartedBy) {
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
