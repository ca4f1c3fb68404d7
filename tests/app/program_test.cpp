// The built program run as a sysop's event would run it: drive C a scratch
// directory holding BBS\USERS.DAT, the current directory holding
// MOSSGATE.CFG and receiving the bulletins.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/program_driver.h"
#include "app_test_support.h"

namespace {

using app_test::ExpectedAnsi;
using app_test::ExpectedAscii;
using app_test::ExpectedEntry;
using test_support::Cp437ToUtf8;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;
using test_support::TestUser;
using test_support::UserFileBytes;

// Checks the finished executable from outside: apart from the banner test, the tests put files
// into two scratch directories, start the program through Run and look at its exit status, its
// output and the bulletins left behind. SetUp supplies a valid colour configuration, so a test
// about a missing one has to delete it. The user file is left to the test, because its absence is
// a case too. The codes here are five groups of three characters, and ExpectedColour must name the
// same five in the same order.
const char kCodes[] = "|09|11|07|14|40";

class Program : public testing::Test {
 protected:
  ScratchDir drive_c;
  ScratchDir cwd;

  void SetUp() override { cwd.Write("MOSSGATE.CFG", std::string(kCodes) + "\r\n"); }

  // unprivileged: as root, the program runs as nobody, so that permissions
  // hold (see OpenToEveryone).
  RunResult Run(std::vector<std::string> args, bool unprivileged = false) {
    test_support::RunOptions options;
    options.args = std::move(args);
    // Maps DOS drive C to the scratch directory, so BBS\USERS.DAT is found there while relative
    // output names go to cwd.
    options.env = {{"MOSSGATE_DRIVE_C", drive_c.path()}};
    options.cwd = cwd.path();
    options.unprivileged = unprivileged;
    return RunProgram(options);
  }
  // Drive C, the user file and the current directory open to every user,
  // as they are to the sysop who owns them, for an unprivileged run.
  void OpenToEveryone() {
    // Call this after the user file is written, since chmod needs an existing file and its result
    // is not checked. Others get search permission on drive C, read and write on the file, and the
    // right to create bulletins in cwd.
    chmod(drive_c.path().c_str(), 0755);
    chmod(drive_c.File("BBS/USERS.DAT").c_str(), 0666);
    chmod(cwd.path().c_str(), 0777);
  }
  std::string ExpectedColour(const std::vector<ExpectedEntry>& entries) {
    return ExpectedAnsi(entries, "|09", "|11", "|07", "|14", "|40");
  }
};

std::string BannerText() {
  std::string text;
  // BannerLine returns CP437 bytes, while the captured output is compared as UTF-8, so each line
  // is converted before the comparison.
  for (int n = 1; n <= 4; ++n) text += Cp437ToUtf8(BannerLine(n)) + "\r\n";
  return text + "\r\n";
}

TEST_F(Program, BannerHasItsFunnelAndBox) {
  EXPECT_EQ(BannerLine(1), std::string(37, ' ') + "______");
  for (int n = 2; n <= 4; ++n) EXPECT_EQ(BannerLine(n).size(), 79u) << n;
  EXPECT_EQ(BannerLine(2).substr(37, 6), "\\    /");
  EXPECT_EQ(BannerLine(3).substr(0, 16), "\xB3  MOSSGATE v1.0");
  EXPECT_EQ(BannerLine(3)[38], '\\');
  EXPECT_EQ(BannerLine(3)[41], '/');
  EXPECT_EQ(BannerLine(3).substr(77), " \xB3");
  EXPECT_EQ(BannerLine(4).substr(38, 4), "\xC4\\/\xC4");
  // In CP437 these four bytes are the corners of a single-line box, top left, top right, bottom
  // left and bottom right.
  EXPECT_EQ(BannerLine(2).front(), '\xDA');
  EXPECT_EQ(BannerLine(2).back(), '\xBF');
  EXPECT_EQ(BannerLine(4).front(), '\xC0');
  EXPECT_EQ(BannerLine(4).back(), '\xD9');
}

TEST_F(Program, WithoutAFileNameShowsTheUsageAndEndsWithOne) {
  drive_c.Write("BBS/USERS.DAT", UserFileBytes({{"ANN", "OSLO", 3}}));
  RunResult r = Run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(BannerText() + " USAGE: MOSSGATE.EXE [FiLENAME]  (NO EXTENSION)\r\n\r\n"
                                      " No filename specified...Exiting with errorlevel: 1\r\n"),
            std::string::npos)
      << r.out;
  // An empty base name with the extension added would have produced this file.
  EXPECT_FALSE(cwd.Exists(".ASC"));
}

TEST_F(Program, WritesBothBulletinsAndSwitchesTheLightsOff) {
  drive_c.Write("BBS/USERS.DAT",
                UserFileBytes({{"ANN", "OSLO", 3}, {"BOB", "RIGA", 8}, {"CY", "BERN", 3}}));
  RunResult r = Run({"TOP10"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // BOB leads with 8 calls; ANN and CY tie at 3 and keep their order in the user file.
  std::vector<ExpectedEntry> ranked = {{"BOB", "RIGA", 8}, {"ANN", "OSLO", 3}, {"CY", "BERN", 3}};
  EXPECT_EQ(cwd.Read("TOP10.ASC"), ExpectedAscii(ranked));
  EXPECT_EQ(cwd.Read("TOP10.ANS"), ExpectedColour(ranked));
  EXPECT_EQ(r.out.find(BannerText()), 0u) << r.out;
  EXPECT_NE(r.screen.find(" kbd 00"), std::string::npos) << r.screen;
}

TEST_F(Program, ParameterOneIsTheNameWhateverItLooksLike) {
  drive_c.Write("BBS/USERS.DAT", UserFileBytes({{"ANN", "OSLO", 3}}));
  std::vector<ExpectedEntry> ranked = {{"ANN", "OSLO", 3}};
  struct Case {
    std::vector<std::string> args;
    // A reference to the fixture's own directory, so the check looks where the program wrote.
    const ScratchDir& dir;  // "/Q" is a DOS path: Q in the root of drive C
    std::string base;
  };
  const Case cases[] = {
      {{"-L"}, cwd, "-L"}, {{"/Q"}, drive_c, "Q"}, {{"Top10", "-L"}, cwd, "Top10"}};
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.out << r.err;
    EXPECT_EQ(c.dir.Read(c.base + ".ASC"), ExpectedAscii(ranked)) << c.args[0];
    EXPECT_TRUE(c.dir.Exists(c.base + ".ANS")) << c.args[0];
  }
}

TEST_F(Program, SysopOfTheNodeConfigurationIsLeftOut) {
  // The two names differ only in letter case. The exact match with the configured sysop is dropped
  // despite its 900 calls, and the lower-case one stays.
  drive_c.Write("BBS/USERS.DAT", UserFileBytes({{"MARTA KOWALCZYK", "GDANSK", 900},
                                                {"marta kowalczyk", "GDYNIA", 20},
                                                {"ANN", "OSLO", 3}}));
  cwd.Write("EXPRESS.CF0", test_support::NodeConfiguration(2, "MARTA KOWALCZYK").bytes);
  RunResult r = Run({"TOP10"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(cwd.Read("TOP10.ASC"),
            ExpectedAscii({{"marta kowalczyk", "GDYNIA", 20}, {"ANN", "OSLO", 3}}));
}

TEST_F(Program, MoreUsersThanTheTableHolds) {
  std::vector<TestUser> users;
  // Calls run from 0 to 96 and start over, so the highest count falls on users 96, 193 and so on
  // up to 969: exactly ten of the 1000, enough to fill the bulletin. The later ones must still
  // enter a table that is already full.
  for (int i = 0; i < 1000; ++i)
    users.push_back({"USER " + std::to_string(i), "TOWN", static_cast<std::uint16_t>(i % 97)});
  drive_c.Write("BBS/USERS.DAT", UserFileBytes(users));
  RunResult r = Run({"TOP10"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // 96 calls: users 96, 193, 290, ... in file order.
  std::vector<ExpectedEntry> ranked;
  for (int i = 96; ranked.size() < 10; i += 97)
    ranked.push_back({"USER " + std::to_string(i), "TOWN", 96});
  EXPECT_EQ(cwd.Read("TOP10.ASC"), ExpectedAscii(ranked));
}

TEST_F(Program, RunningTwiceReplacesBothFiles) {
  drive_c.Write("BBS/USERS.DAT", UserFileBytes({{"ANN", "OSLO", 65535}}));
  ASSERT_EQ(Run({"TOP10"}).status, 0);
  drive_c.Write("BBS/USERS.DAT", UserFileBytes({{"BOB", "RIGA", 1}}));
  ASSERT_EQ(Run({"TOP10"}).status, 0);
  EXPECT_EQ(cwd.Read("TOP10.ASC"), ExpectedAscii({{"BOB", "RIGA", 1}}));
  EXPECT_EQ(cwd.Read("TOP10.ANS"), ExpectedColour({{"BOB", "RIGA", 1}}));
}

TEST_F(Program, MissingUserFileIsReportedAndEndsWithFileNotOpen) {
  RunResult r = Run({"TOP10"});
  EXPECT_EQ(r.status, 103);
  EXPECT_NE(r.out.find(test_support::kMissingUserFileLine), std::string::npos) << r.out;
  // If the banner were absent, find would return npos, the largest value, and the comparison would
  // fail.
  EXPECT_LT(r.out.find(BannerText()), r.out.find("ERROR! FILE")) << "banner first";
  EXPECT_FALSE(cwd.Exists("TOP10.ASC"));
  EXPECT_FALSE(cwd.Exists("TOP10.ANS"));
}

TEST_F(Program, DamagedUserFileEndsWithTheReadError) {
  // The seven extra bytes are too few for another record, so the last read comes up short. No
  // bulletin exists afterwards, because the user file is read before any output is created.
  drive_c.Write("BBS/USERS.DAT", UserFileBytes({{"ANN", "OSLO", 3}}) + "partial");
  RunResult r = Run({"TOP10"});
  EXPECT_EQ(r.status, 100);
  EXPECT_FALSE(cwd.Exists("TOP10.ASC"));
}

TEST_F(Program, MissingColourConfigurationEndsWithFileNotFound) {
  drive_c.Write("BBS/USERS.DAT", UserFileBytes({{"ANN", "OSLO", 3}}));
  std::filesystem::remove(cwd.File("MOSSGATE.CFG"));
  RunResult r = Run({"TOP10"});
  EXPECT_EQ(r.status, 2);
  // The plain bulletin is complete before the colour configuration is opened, so it survives this
  // error.
  EXPECT_EQ(cwd.Read("TOP10.ASC"), ExpectedAscii({{"ANN", "OSLO", 3}}));
  EXPECT_FALSE(cwd.Exists("TOP10.ANS"));
}

TEST_F(Program, BulletinThatCannotBeCreatedEndsWithTheDosError) {
  drive_c.Write("BBS/USERS.DAT", UserFileBytes({{"ANN", "OSLO", 3}}));
  struct Case {
    const char* what;
    std::string base;
    int status;
  };
  const Case cases[] = {
      {"no such directory", "NOWHERE\\TOP10", 3},
      {"a directory holds the name", "HELD", 5},
  };
  // A directory named HELD.ASC blocks creation of a file with that name, which gives status 5
  // instead of the 3 for a missing path.
  std::filesystem::create_directories(cwd.File("HELD.ASC"));
  for (const Case& c : cases) {
    RunResult r = Run({c.base});
    EXPECT_EQ(r.status, c.status) << c.what << r.out;
    EXPECT_FALSE(cwd.Exists(c.base + ".ANS")) << c.what;
  }
  // A name longer than the host takes for one file name.
  RunResult r = Run({std::string(255, 'N')});
  EXPECT_NE(r.status, 0) << r.out;
  // 251 characters plus the extension make 255, the usual host limit; a name silently cut to fit
  // would show up here.
  EXPECT_FALSE(cwd.Exists(std::string(251, 'N') + ".ASC"));
}

TEST_F(Program, ReadOnlyOutputDirectoryIsAccessDenied) {
  drive_c.Write("BBS/USERS.DAT", UserFileBytes({{"ANN", "OSLO", 3}}));
  OpenToEveryone();
  // Must follow OpenToEveryone, which sets 0777 on the same directory. Without write permission no
  // new file can be created in it.
  chmod(cwd.path().c_str(), 0555);
  RunResult r = Run({"TOP10"}, /*unprivileged=*/true);
  // Restored before the checks, so that a failing one cannot leave the directory read-only.
  chmod(cwd.path().c_str(), 0755);
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_FALSE(cwd.Exists("TOP10.ASC"));
}

TEST_F(Program, UnreadableUserDirectoryIsReportedAsMissingFile) {
  drive_c.Write("BBS/USERS.DAT", UserFileBytes({{"ANN", "OSLO", 3}}));
  OpenToEveryone();
  // The user file itself stays readable, but opening it needs search permission on BBS, so the
  // program cannot reach it and reports it as not found.
  chmod(drive_c.File("BBS").c_str(), 0);
  RunResult r = Run({"TOP10"}, /*unprivileged=*/true);
  chmod(drive_c.File("BBS").c_str(), 0755);
  EXPECT_EQ(r.status, 103) << r.out;
  EXPECT_NE(r.out.find("ERROR! FILE .\\USERS.DAT NOT FOUND."), std::string::npos) << r.out;
}

}  // namespace
