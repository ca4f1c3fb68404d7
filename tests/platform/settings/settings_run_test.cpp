// The settings as a sysop meets them when starting the program: warnings
// that leave the run and its exit status alone, and messages that never
// pass a value's control bytes to the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_support.h"

namespace {

using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Without parameters the program shows its usage and exits 1.
RunOptions UsageRun(const test_support::ScratchDir& dir) {
  RunOptions options;
  options.cwd = dir.path();
  options.dump_screen = false;
  return options;
}

TEST(SettingsRunTest, AMisspelledNameWarnsOnceAndTheRunGoesOn) {
  test_support::ScratchDir dir;
  RunOptions options = UsageRun(dir);
  const RunResult plain = RunProgram(options);
  options.env["MOSSGATE_FOSSILL"] = "on";
  const RunResult misspelled = RunProgram(options);
  EXPECT_EQ(misspelled.status, plain.status);
  EXPECT_EQ(misspelled.out, plain.out);
  EXPECT_NE(misspelled.err.find("MOSSGATE_FOSSILL"), std::string::npos) << misspelled.err;
  EXPECT_EQ(Lines(misspelled.err), Lines(plain.err) + 1) << misspelled.err;
}

// A drive root set from an unset shell variable ends the run with 78 and one
// line, instead of making drive C the host root.
TEST(SettingsRunTest, AnEmptyDriveRootEndsTheRunBeforeAnythingElse) {
  test_support::ScratchDir dir;
  RunOptions options = UsageRun(dir);
  options.args = {"TOP10"};
  options.env["MOSSGATE_DRIVE_C"] = "";
  const RunResult result = RunProgram(options);
  EXPECT_EQ(result.status, 78);
  EXPECT_EQ(result.err,
            "mossgate: malformed value of MOSSGATE_DRIVE_C: \"\"; accepted: the absolute path of "
            "a directory\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(dir.Exists("TOP10.ASC"));
}

TEST(SettingsRunTest, AScreenDumpThatCannotBeWrittenWarnsAndKeepsTheStatus) {
  test_support::ScratchDir dir;
  RunOptions options = UsageRun(dir);
  const RunResult plain = RunProgram(options);
  for (const std::string& dump : {dir.path() + "/missing/dump", std::string("/dev/full")}) {
    SCOPED_TRACE(dump);
    options.env["MOSSGATE_SCREEN_DUMP"] = dump;
    const RunResult result = RunProgram(options);
    EXPECT_EQ(result.status, plain.status);
    EXPECT_NE(result.err.find("screen dump " + dump), std::string::npos) << result.err;
    EXPECT_EQ(Lines(result.err), Lines(plain.err) + 1) << result.err;
  }
}

TEST(SettingsRunTest, ControlBytesOfAnAttachmentNeverReachStandardError) {
  test_support::ScratchDir dir;
  RunOptions options = UsageRun(dir);
  options.args = {"TOP10"};
  for (const char* value : {"connect:\x1b]0;owned\x07.invalid:23", "/dev/\x1b]0;owned\x07"}) {
    SCOPED_TRACE(test_support::Cp437ToUtf8(value));
    options.env["MOSSGATE_COM1"] = value;
    const RunResult result = RunProgram(options);
    EXPECT_NE(result.err.find("\\x1b]0;owned\\x07"), std::string::npos) << result.err;
    for (char c : result.err) {
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
    }
  }
}

}  // namespace
