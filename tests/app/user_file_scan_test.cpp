// The scan of C:\BBS\USERS.DAT, run in-process on an emulated PC whose drive
// C is a scratch directory: the table it leaves, and the run-time errors of a
// missing or damaged user file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "app_test_support.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "platform/dos/dos_file.h"
#include "platform/host/host_clock.h"

namespace {

using app_test::ExpectedEntry;
using test_support::TestUser;
using test_support::UserFileBytes;

// 26 letters and 4 digits, so a cut to 25 ends at Y and loses the Z and all the digits.
const std::string kLongName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";  // 30 characters

// The table contents in ranked are checked even when status is a run-time error: the case with a
// partial last record still expects ANN from the whole record before it.
struct ScanCase {
  const char* what;
  std::string file;
  std::optional<std::string> sysop;  // node configuration loaded with this sysop
  std::vector<ExpectedEntry> ranked;
  int status = 0;
};

// The counts are picked so that a wrong comparison changes the order: taken as signed 16-bit,
// 65535 and 65534 would be -1 and -2 and rank below ZERO.
std::vector<ScanCase> ScanCases() {
  return {
      {"empty file", "", std::nullopt, {}},
      {"three users in descending order",
       UserFileBytes({{"ANN", "OSLO", 5}, {"BOB", "RIGA", 9}, {"CY", "BERN", 7}}),
       std::nullopt,
       {{"BOB", "RIGA", 9}, {"CY", "BERN", 7}, {"ANN", "OSLO", 5}}},
      {"ties keep file order, the last record counts",
       UserFileBytes({{"A", "1", 4}, {"B", "2", 8}, {"C", "3", 4}, {"D", "4", 8}, {"E", "5", 9}}),
       std::nullopt,
       {{"E", "5", 9}, {"B", "2", 8}, {"D", "4", 8}, {"A", "1", 4}, {"C", "3", 4}}},
      {"sysop left out by exact name only",
       UserFileBytes({{"JOHN DOE", "HERE", 90}, {"John Doe", "THERE", 50}, {"JOHN DOE ", "X", 40}}),
       "JOHN DOE",
       {{"John Doe", "THERE", 50}, {"JOHN DOE ", "X", 40}}},
      {"sysop name over 25 characters never matches",
       UserFileBytes({{kLongName, "HERE", 3}}),
       kLongName,
       {{kLongName.substr(0, 25), "HERE", 3}}},
      {"without a node configuration only empty names are left out",
       UserFileBytes({{"", "NOWHERE", 7}, {"ANN", "", 0}}),
       std::nullopt,
       {{"ANN", "", 0}}},
      {"30-character name and location cut to 25",
       UserFileBytes({{kLongName, kLongName, 1}}),
       std::nullopt,
       {{kLongName.substr(0, 25), kLongName.substr(0, 25), 1}}},
      {"call count is unsigned 16-bit",
       UserFileBytes({{"LOW", "", 65534}, {"TOP", "", 65535}, {"ZERO", "", 0}}),
       std::nullopt,
       {{"TOP", "", 65535}, {"LOW", "", 65534}, {"ZERO", "", 0}}},
      {"length byte of 255 reads only within the name's room",
       UserFileBytes({{kLongName, "L", 2, 255}}),
       std::nullopt,
       {{kLongName.substr(0, 25), "L", 2}}},
      {"trailing partial record is a read error",
       UserFileBytes({{"ANN", "OSLO", 5}}) + std::string(100, 'x'),
       std::nullopt,
       {{"ANN", "OSLO", 5}},
       kIoReadPastEof},
  };
}

// Leaves its result in the global CallerTable and CallerCount for the test to inspect, and returns
// the status that ended the run.
int RunScan(const ScanCase& c) {
  app_test::TestPc& pc = app_test::Pc();
  pc.drive_c.Write("BBS/USERS.DAT", c.file);
  // The cases share one process, so both globals start afresh; a sysop loaded for one case would
  // otherwise still be left out in the next.
  Kit = KitRunValues{};
  NodeConfigCopy = NodeConfig{};
  if (c.sysop) {
    const std::string record = test_support::NodeConfiguration(2, *c.sysop).bytes;
    std::copy(record.begin(), record.end(), NodeConfigCopy.bytes.begin());
    Kit.NodeConfigLoaded = true;
  }
  // Clearing comes first, or entries ranked by the previous case would compete with this file's
  // users.
  return RunHalting([] {
    ClearCallerTable();
    ScanUserFile();
  });
}

TEST(ScanUserFile, RanksTheUsersOfTheFile) {
  for (const ScanCase& c : ScanCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunScan(c), c.status);
    // Fatal on purpose of the loop below: a wrong count ends the whole test, later cases included.
    ASSERT_EQ(CallerCount, c.ranked.size());
    // Goes over the full table, not just the ranked part, so slots past the last user must read NO
    // ENTRY with 0 calls.
    for (std::size_t k = 0; k < kCallerTableSize; ++k) {
      ExpectedEntry e =
          k < c.ranked.size() ? c.ranked[k] : ExpectedEntry{"NO ENTRY", "NO ENTRY", 0};
      EXPECT_EQ(CallerTable[k].Name, e.name) << "entry " << k + 1;
      EXPECT_EQ(CallerTable[k].Location, e.location) << "entry " << k + 1;
      EXPECT_EQ(CallerTable[k].Calls, e.calls) << "entry " << k + 1;
    }
  }
}

// Looks at the FileMode the scan leaves behind. In a DOS open mode 0x20 is deny-write sharing and
// the low 2 is read/write access.
TEST(ScanUserFile, OpensTheUserFileDenyWrite) {
  RunScan({"one user", UserFileBytes({{"ANN", "", 1}}), std::nullopt, {}});
  EXPECT_EQ(FileMode, 0x22);
}

TEST(ScanUserFile, UserFileThatCannotBeOpenedEndsWithFileNotOpen) {
  app_test::TestPc& pc = app_test::Pc();
  // Earlier tests may have left a user file here.
  std::filesystem::remove_all(pc.drive_c.File("BBS/USERS.DAT"));
  EXPECT_EQ(RunHalting([] { ScanUserFile(); }), kIoFileNotOpen) << "missing file";
  std::filesystem::create_directories(pc.drive_c.File("BBS/USERS.DAT"));
  EXPECT_EQ(RunHalting([] { ScanUserFile(); }), kIoFileNotOpen) << "a directory of that name";
  std::filesystem::remove_all(pc.drive_c.File("BBS"));
  pc.drive_c.Write("BBS", "a file where the directory should be");
  EXPECT_EQ(RunHalting([] { ScanUserFile(); }), kIoFileNotOpen) << "no such directory";
  // A plain file named BBS would keep later tests from writing BBS/USERS.DAT.
  std::filesystem::remove(pc.drive_c.File("BBS"));
}

// Another node holding the user file (here: another process, deny all) makes
// the scan try the open again for 5 seconds of the monotonic clock, which
// this test steps by a second at each reading.
class HeldUserFile : public ::testing::Test {
 protected:
  // Forks the holder and returns only once it has reported, through the pipe, that its open
  // succeeded; a scan started earlier could find the file still free.
  void SetUp() override {
    app_test::Pc().drive_c.Write("BBS/USERS.DAT", UserFileBytes({{"ANN", "OSLO", 5}}));
    Kit = KitRunValues{};
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    holder_ = fork();
    if (holder_ == 0) {
      static RecordFile file;
      // Deny-all sharing (0x10) with read/write access (2).
      FileMode = 0x12;
      const char answer = OpenRecordFile(file, "C:\\BBS\\USERS.DAT", kUserRecordSize) == 0;
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      // The child must never return from here, or it would run the test body as a second process;
      // the file stays open until it is killed.
      for (;;) pause();
    }
    // With the parent's write end closed, a child that dies before answering makes the read return
    // 0 instead of blocking for ever.
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 1);
    clock_readings = 0;
    SetMonotonicClockForTests(&SteppingClock);
  }
  // Also runs when an assertion in SetUp failed, so the holder never outlives its test.
  void TearDown() override {
    SetMonotonicClockForTests(nullptr);
    ReleaseHolder();
  }
  static void ReleaseHolder() {
    // Makes a second call harmless, and matters after a failed fork too: kill with -1 would signal
    // every process it may reach.
    if (holder_ <= 0) return;
    kill(holder_, SIGKILL);
    // Waits until the holder is really gone, so its hold on the file has ended when this returns.
    waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }
  // Reading n returns n seconds in microseconds. The release happens before the value is returned,
  // so the retry after that reading finds the file free.
  static std::int64_t SteppingClock() {
    ++clock_readings;
    if (clock_readings == release_at_reading) ReleaseHolder();
    return clock_readings * 1'000'000;
  }

  static inline pid_t holder_ = -1;
  static inline int clock_readings = 0;
  // Counting starts at 1, so 0 means the holder is kept until TearDown. The value outlasts a test,
  // hence each one sets it before scanning.
  static inline int release_at_reading = 0;
};

TEST_F(HeldUserFile, TheScanWaitsForTheOtherNode) {
  // The third reading is 2 seconds after the first, well within the 5 seconds of retries.
  release_at_reading = 3;
  EXPECT_EQ(RunHalting([] {
              ClearCallerTable();
              ScanUserFile();
            }),
            0);
  EXPECT_EQ(CallerCount, 1);
  EXPECT_EQ(CallerTable[0].Name, "ANN");
}

TEST_F(HeldUserFile, AfterFiveSecondsTheFileCountsAsMissing) {
  release_at_reading = 0;
  EXPECT_EQ(RunHalting([] { ScanUserFile(); }), kIoFileNotOpen);
  // Every pause between the opens read the clock until the last retry.
  EXPECT_GE(clock_readings, 6);
}

}  // namespace
