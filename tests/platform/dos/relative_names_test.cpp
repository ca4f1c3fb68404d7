// The built program's DOS names as the host gives them: relative names from a
// current directory deep in drive C resolve there and stop at the drive's root.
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

// Drive C is a directory inside the scratch directory, so that a name that
// climbed out of it would land where the test sees it.
TEST(RelativeNames, StopAtTheRootOfDriveC) {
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

}  // namespace
