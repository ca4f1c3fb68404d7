// DoorStartup in process: the run values the switches, the records and the
// environment leave, the exit procedure it installs and the default colours.
#include "door/door_startup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "bbs_fixture.h"
#include "door/exit_procedure.h"
#include "door_data/kit_fixture.h"
#include "platform/dos/halt.h"

namespace {

using test_support::DropRecord;
using test_support::NodeConfiguration;

int chained_runs = 0;
void NextInChain() {
  ++chained_runs;
}

class DoorStartupTest : public door_test::KitFixture {
 protected:
  void SetUp() override {
    KitFixture::SetUp();
    chained_runs = 0;
    setenv("PCEXPRESS", "C:\\PCE", 1);
  }
  void TearDown() override {
    unsetenv("PCEXPRESS");
    KitFixture::TearDown();
  }
  // Runs the start-up as the program driver does, with these parameters
  // after the file name; the kit's values are left as the start-up set them.
  static int Start(const std::vector<std::string>& switches) {
    std::vector<std::string> parameters = {"TOP10"};
    parameters.insert(parameters.end(), switches.begin(), switches.end());
    SetCommandLine("/bbs/doors/mossgate", parameters);
    Kit = KitRunValues{};
    Kit.FirstSwitchParameter = 2;
    ExitProc = NextInChain;
    return RunHalting([] {
      DoorStartup();
      started = Kit;
    });
  }
  static KitRunValues started;
};
KitRunValues DoorStartupTest::started;

TEST_F(DoorStartupTest, InstallsTheExitProcedureInFrontOfTheChain) {
  SetScreenTextAttr(0x1E);
  EXPECT_EQ(Start({}), 0);
  EXPECT_EQ(SavedExitProc, NextInChain);
  EXPECT_EQ(chained_runs, 1);
  EXPECT_EQ(started.SavedTextAttr, 0x1E);
  EXPECT_EQ(started.SavedVideoMode, 3);
}

TEST_F(DoorStartupTest, SwitchesSetTheirRunValues) {
  PutHome("PCEDOOR.DA0", DropRecord(true, 30, true).bytes);
  PutHome("EXPRESS.CF0", NodeConfiguration().bytes);
  struct Case {
    std::vector<std::string> switches;
    bool direct, quiet, ansi, update;
  };
  const Case cases[] = {
      {{}, true, false, true, true},
      {{"-d"}, false, false, true, true},
      {{"/Q"}, true, true, true, true},
      {{"-a"}, true, false, false, true},
      {{"-T"}, true, false, true, false},
      {{"-D", "-Q", "-A", "-T", "-X", "/L"}, false, true, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Start(c.switches), 0);
    EXPECT_EQ(started.DirectScreenWrites, c.direct);
    EXPECT_EQ(started.QuietMode, c.quiet);
    EXPECT_EQ(started.AnsiEnabled, c.ansi);
    EXPECT_EQ(started.UpdateTimeLeft, c.update);
    EXPECT_TRUE(started.LocalMode);
    EXPECT_FALSE(started.CarrierCheck);  // always off in local mode
  }
}

// The carrier switch keeps its value in remote mode; the port then fails to
// open (nothing answers at COM1 here), which ends the start-up.
TEST_F(DoorStartupTest, CarrierSwitchKeepsItsValueForTheCaller) {
  PutHome("PCEDOOR.DA0", DropRecord(false, 30).bytes);
  PutHome("EXPRESS.CF0", NodeConfiguration().bytes);
  for (bool with_switch : {false, true}) {
    const int status =
        Start(with_switch ? std::vector<std::string>{"-C"} : std::vector<std::string>{});
    EXPECT_NE(status, 0);
    EXPECT_EQ(Kit.CarrierCheck, !with_switch);
    EXPECT_FALSE(Kit.LocalMode);
    EXPECT_EQ(Kit.CallerPort, nullptr);
  }
}

TEST_F(DoorStartupTest, NodeSwitchSetsTheNodeNumber) {
  struct Case {
    const char* parameter;
    int node;
  };
  const Case cases[] = {{"-n5", 5}, {"/N5", 5}, {"-N", 0}, {"-NX", 0}, {"-N9", 9}, {"-N-", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Start({c.parameter}), 0) << c.parameter;
    EXPECT_EQ(started.KitNodeNumber, c.node) << c.parameter;
  }
  // The last node switch wins.
  EXPECT_EQ(Start({"-N3", "-N4"}), 0);
  EXPECT_EQ(started.KitNodeNumber, 4);
}

TEST_F(DoorStartupTest, HomeDirectoryEndsInOneBackslash) {
  struct Case {
    std::string value;
    std::string home;
  };
  const Case cases[] = {
      {"C:\\BBS", "C:\\BBS\\"},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"", ""},
      {"C:\\" + std::string(90, 'D'), ("C:\\" + std::string(90, 'D')).substr(0, 79)},
  };
  for (const auto& c : cases) {
    setenv("PCEXPRESS", c.value.c_str(), 1);
    EXPECT_EQ(Start({}), 0);
    EXPECT_EQ(started.HomeDir, c.home) << c.value;
  }
}

TEST_F(DoorStartupTest, DefaultColoursWithoutANodeConfiguration) {
  PutHome("PCEDOOR.DA0", DropRecord(true, 30).bytes);
  EXPECT_EQ(Start({}), 0);
  const char* expected[6] = {"\x1b[0;37m", "\x1b[0;1;34m", "\x1b[0;1;37m",
                             "\x1b[0;34m", "\x1b[0;1;33m", "\x1b[0;1;36m"};
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(NodeConfigCopy.BbsColour(n), expected[n - 1]) << n;

  // A loaded node configuration keeps its own.
  PutHome("EXPRESS.CF0", test_support::RawRecord(kNodeConfigSize, 3).Text(1920, "own").bytes);
  EXPECT_EQ(Start({}), 0);
  EXPECT_EQ(NodeConfigCopy.BbsColour(1), "own");
}

}  // namespace
