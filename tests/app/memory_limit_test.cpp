// The built program under an address-space limit (`ulimit -v`), as a host
// short of memory refuses it: whatever allocation the limit meets, the run
// ends with the heap overflow (203) through the run-time error report, the
// records whole, never with an abort. The sanitizers reserve address space of
// their own, so only a build without them is looked at.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "bbs_fixture.h"
#include "test_support.h"

namespace {

using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr long long kKiB = 1024;
constexpr long long kStep = 128 * kKiB;
constexpr long long kMost = 64 * 1024 * kKiB;
constexpr int kHeapOverflow = 203;

// The least limit under which the program gets to run at all: below it the
// loader cannot map a library, or the C++ runtime's start cannot make its
// objects, before the program has begun. `--version` runs as far as a run's
// start and answers.
long long LeastLimitToStart(const std::string& cwd) {
  for (long long limit = 4096 * kKiB; limit <= kMost; limit += kStep) {
    RunOptions options;
    options.args = {"--version"};
    options.cwd = cwd;
    options.address_space_limit = limit;
    if (RunProgram(options).status == 0) return limit;
  }
  return kMost;
}

// The limits go up from the least one the program starts under until a run
// succeeds: every run in between meets the limit somewhere else, one step
// further on.
TEST(MemoryLimit, EveryRefusedAllocationEndsWithTheHeapOverflow) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space of their own";
  struct Case {
    const char* name;
    bool local;
  };
  for (const Case run : {Case{"local", true}, Case{"a caller through the FOSSIL", false}}) {
    SCOPED_TRACE(run.name);
    ScratchDir c;
    const std::string drop = test_support::DropRecord(run.local, 30, true)
                                 .Byte(test_support::kComDriverOffset, run.local ? 0 : 3)
                                 .bytes;
    const std::string config = test_support::NodeConfiguration().bytes;
    c.Write("PCE/PCEDOOR.DA0", drop);
    c.Write("PCE/EXPRESS.CF0", config);
    std::vector<test_support::TestUser> users;
    for (int i = 0; i < 3000; ++i)
      users.push_back({"USER " + std::to_string(i), "TOWN", static_cast<std::uint16_t>(i)});
    c.Write("BBS/USERS.DAT", test_support::UserFileBytes(users));
    c.Write("WORK/MOSSGATE.CFG", "|07\r\n|14\r\n|15\r\n|11\r\n|00\r\n");

    int overflows = 0;
    std::map<long long, std::string> bulletins;  // what each refused run left
    std::optional<std::string> written;          // the bulletin of the first run that succeeded
    for (long long limit = LeastLimitToStart(c.path()); !written && limit <= kMost;
         limit += kStep) {
      SCOPED_TRACE("limit " + std::to_string(limit / kKiB) + " KiB");
      std::optional<test_support::CallerPeer> caller;
      RunOptions options;
      options.args = {"TOP10"};
      options.env = {{"MOSSGATE_DRIVE_C", c.path()},
                     {"PCEXPRESS", "C:\\PCE"},
                     {"MOSSGATE_CLOCK", "2026-12-22T10:30:00"}};
      if (!run.local) {
        caller.emplace();
        options.env["MOSSGATE_COM1"] = caller->Address();
        options.env["MOSSGATE_FOSSIL"] = "on";
      }
      options.cwd = c.path() + "/WORK";
      options.address_space_limit = limit;
      const RunResult r = RunProgram(options);
      ASSERT_FALSE(r.signalled) << "killed by signal " << r.status - 128 << "\n" << r.err;
      EXPECT_EQ(c.Read("PCE/PCEDOOR.DA0"), drop) << "the drop record whole";
      EXPECT_EQ(c.Read("PCE/EXPRESS.CF0"), config) << "the node configuration whole";
      if (r.status == 0) {
        written = c.Read("WORK/TOP10.ASC");
        break;
      }
      ASSERT_EQ(r.status, kHeapOverflow) << r.err;
      ++overflows;
      EXPECT_NE(r.err.find("mossgate: memory refused by the host: "), std::string::npos) << r.err;
      // Once the program has begun, the run-time error report says why it ended.
      if (r.out.find("MOSSGATE v1.0") != std::string::npos) {
        EXPECT_NE(r.out.find("Heap overflow"), std::string::npos) << r.out;
      }
      if (c.Exists("WORK/TOP10.ASC")) bulletins[limit] = c.Read("WORK/TOP10.ASC");
      std::filesystem::remove(c.File("WORK/TOP10.ASC"));
      std::filesystem::remove(c.File("WORK/TOP10.ANS"));
    }
    ASSERT_TRUE(written) << "no limit up to 64 MiB let the run end";
    EXPECT_GT(overflows, 0) << "no limit met an allocation of the run";
    for (const auto& [limit, bulletin] : bulletins)
      EXPECT_EQ(bulletin, *written) << "the bulletin whole at " << limit / kKiB << " KiB";
  }
}

}  // namespace
