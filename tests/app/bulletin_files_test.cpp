// The two bulletin files, written in-process into a scratch current
// directory: their exact bytes, the MOSSGATE.CFG field rule, and the errors
// of a missing configuration or an output file that cannot be created.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/program_driver.h"
#include "app_test_support.h"
#include "platform/dos/dos_file.h"

namespace {

using app_test::ExpectedAnsi;
using app_test::ExpectedAscii;
using app_test::ExpectedEntry;

// Runs the bulletin writers against the global CallerTable and compares the files with texts built
// from the same entries. Around a run, SetUp first removes old files from the shared scratch
// directory, the test then fills or clears the table and writes its own MOSSGATE.CFG, and
// WriteBoth sets OutputBaseName and returns the halt status. CallerTable outlives a test, so one
// that depends on its contents must fill or clear it first.
const std::string kName25 = "ALEXANDRA BELLWEATHER-KO";  // 24, made 25 below
// Listed by falling calls, because RankCallers sorts the table while the expected texts take the
// list as it stands. The first entry fills both 25-character fields; the last is a real user with
// empty fields, distinct from a NO ENTRY slot.
const std::vector<ExpectedEntry> kEntries = {
    {kName25 + "X", "PORT WENDELL, NOVA SCOTIA", 65535},
    {"ANN", "OSLO", 12},
    {"", "", 0},
};

void FillTable(const std::vector<ExpectedEntry>& entries) {
  ClearCallerTable();
  for (const ExpectedEntry& e : entries) RankCallers({e.name, e.location, e.calls});
}

// Both writers share one RunHalting call, so a halt in the plain writer also keeps the colour
// writer from starting.
int WriteBoth(const std::string& base) {
  OutputBaseName = base;
  return RunHalting([] {
    WriteAsciiBulletin();
    WriteAnsiBulletin();
  });
}

class BulletinFiles : public testing::Test {
 protected:
  void SetUp() override {
    app_test::Pc();
    // remove_all accepts an absent name and also takes a directory, which one test leaves under
    // the name TOP10.ASC.
    for (const char* name : {"TOP10.ASC", "TOP10.ANS", "MOSSGATE.CFG"})
      std::filesystem::remove_all(work().File(name));
  }
  const test_support::ScratchDir& work() { return app_test::Pc().work; }
};

TEST_F(BulletinFiles, LogoAndRulesAreFullWidthLines) {
  for (std::string_view line : BulletinLogo) {
    EXPECT_EQ(line.size(), 77u) << line;
    EXPECT_EQ(line.substr(0, 4), "    ") << line;
    EXPECT_EQ(line.find_first_not_of(" _/\\|()"), std::string_view::npos) << line;
  }
  for (std::string_view line : {kBulletinTitle, kBulletinHeading, kBulletinFooter})
    EXPECT_EQ(line.size(), 77u) << line;
  // Offsets from 0: NAME and LOCATiON start exactly where the entry lines put those fields, CALLS
  // one column before the number at 68.
  EXPECT_EQ(kBulletinHeading.find("NAME"), 7u);
  EXPECT_EQ(kBulletinHeading.find("LOCATiON"), 36u);
  EXPECT_EQ(kBulletinHeading.find("CALLS"), 67u);
}

TEST_F(BulletinFiles, WritesBothFilesByteForByte) {
  FillTable(kEntries);
  work().Write("MOSSGATE.CFG", "<F><L><I><B><O>\r\nignored\r\n");
  ASSERT_EQ(WriteBoth("TOP10"), 0);
  EXPECT_EQ(work().Read("TOP10.ASC"), ExpectedAscii(kEntries));
  EXPECT_EQ(work().Read("TOP10.ANS"), ExpectedAnsi(kEntries, "<F>", "<L>", "<I>", "<B>", "<O>"));
  // Name of 25 characters unpadded, location in column 37, 65535 in column 69.
  std::string line = BulletinEntryLine(1);
  // 7 spaces, 25 for the name, 4 spaces, 25 for the location, 7 spaces and 5 digits make 73. The
  // number is not padded, so a one-digit count gives a line of 69.
  EXPECT_EQ(line.size(), 73u);
  EXPECT_EQ(line.substr(7, 25), kEntries[0].name);
  EXPECT_EQ(line.substr(36, 25), kEntries[0].location);
  EXPECT_EQ(line.substr(68), "65535");
}

TEST_F(BulletinFiles, EmptyTableGivesTenNoEntryLines) {
  ClearCallerTable();
  work().Write("MOSSGATE.CFG", "");
  ASSERT_EQ(WriteBoth("TOP10"), 0);
  EXPECT_EQ(work().Read("TOP10.ASC"), ExpectedAscii({}));
  std::string no_entry = "       NO ENTRY                     NO ENTRY                        0";
  for (std::size_t k = 1; k <= 10; ++k) EXPECT_EQ(BulletinEntryLine(k), no_entry);
}

TEST_F(BulletinFiles, ColourCodesFollowTheFieldReadRule) {
  struct Case {
    const char* what;
    std::string config;
    ColourCodes codes;
  };
  const Case cases[] = {
      {"15 characters on line 1", "|09|14|07|11|08\r\n", {"|09", "|14", "|07", "|11", "|08"}},
      {"longer first line", "ABCDEFGHIJKLMNOPQRS", {"ABC", "DEF", "GHI", "JKL", "MNO"}},
      {"one code per line", "|09\r\n|14\r\n|07\r\n|11\r\n|08\r\n", {"|09", "", "", "", ""}},
      {"line end inside the second code", "|09|1\r\n", {"|09", "|1", "", "", ""}},
      {"2 characters", "|0", {"|0", "", "", "", ""}},
      {"empty file", "", {"", "", "", "", ""}},
      {"line feeds are ordinary characters", "a\nb\nc\n", {"a\nb", "\nc\n", "", "", ""}},
      {"Ctrl-Z ends the codes", "|09\x1a|14", {"|09", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    work().Write("MOSSGATE.CFG", c.config);
    ColourCodes codes;
    ASSERT_EQ(RunHalting([&] { codes = ReadColourCodes(); }), 0);
    EXPECT_EQ(codes.FrameColour, c.codes.FrameColour);
    EXPECT_EQ(codes.LogoColour, c.codes.LogoColour);
    EXPECT_EQ(codes.ListColour, c.codes.ListColour);
    EXPECT_EQ(codes.LabelColour, c.codes.LabelColour);
    EXPECT_EQ(codes.OpeningCode, c.codes.OpeningCode);
  }
}

TEST_F(BulletinFiles, WithoutCodesTheColourFileIsThePlainOneAfterLineOne) {
  FillTable(kEntries);
  work().Write("MOSSGATE.CFG", "\r\n|09|14|07|11|08");
  ASSERT_EQ(WriteBoth("TOP10"), 0);
  std::string ascii = work().Read("TOP10.ASC");
  std::string ansi = work().Read("TOP10.ANS");
  EXPECT_EQ(ansi.substr(0, 2), "\r\n");
  // The openings differ in length, two bytes in the colour file and three in the plain one; from
  // there on the bytes must agree.
  EXPECT_EQ(ansi.substr(2), ascii.substr(3));
}

TEST_F(BulletinFiles, MissingConfigurationLeavesTheCompletePlainFileOnly) {
  FillTable(kEntries);
  // SetUp has removed MOSSGATE.CFG, and the plain file is finished before the colour writer asks
  // for it.
  EXPECT_EQ(WriteBoth("TOP10"), kDosFileNotFound);
  EXPECT_EQ(work().Read("TOP10.ASC"), ExpectedAscii(kEntries));
  EXPECT_FALSE(work().Exists("TOP10.ANS"));
}

TEST_F(BulletinFiles, PaddingTouchesOnlyTheFirstTenEntries) {
  ClearCallerTable();
  for (int i = 0; i < 12; ++i)
    RankCallers({std::string("U").append(std::to_string(i)), "", 100 - i});
  PadBulletinEntries();
  // The second call shows that padding a field already 25 wide leaves it unchanged.
  PadBulletinEntries();
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(CallerTable[k].Name, app_test::Pad25(std::string("U").append(std::to_string(k))));
    EXPECT_EQ(CallerTable[k].Location, std::string(25, ' '));
  }
  EXPECT_EQ(CallerTable[10].Name, "U10");
  EXPECT_EQ(CallerTable[10].Location, "");
  EXPECT_EQ(CallerTable[11].Name, "U11");
}

TEST_F(BulletinFiles, SecondRunReplacesBothFiles) {
  work().Write("MOSSGATE.CFG", "<F><L><I><B><O>");
  FillTable(kEntries);
  ASSERT_EQ(WriteBoth("TOP10"), 0);
  std::vector<ExpectedEntry> fewer = {{"ZED", "NOWHERE", 1}};
  FillTable(fewer);
  ASSERT_EQ(WriteBoth("top10"), 0);  // DOS names: the same files in other letter case
  EXPECT_EQ(work().Read("TOP10.ASC"), ExpectedAscii(fewer));
  EXPECT_EQ(work().Read("TOP10.ANS"), ExpectedAnsi(fewer, "<F>", "<L>", "<I>", "<B>", "<O>"));
}

TEST_F(BulletinFiles, OutputThatCannotBeCreatedIsARunTimeError) {
  work().Write("MOSSGATE.CFG", "");
  FillTable(kEntries);
  EXPECT_EQ(WriteBoth("NOSUCHDIR\\TOP10"), kDosPathNotFound);
  std::filesystem::create_directories(work().File("TOP10.ASC"));
  EXPECT_EQ(WriteBoth("TOP10"), kDosAccessDenied) << "a directory holds the name";
  // The configuration exists here, so only the halt in the plain writer explains the absent colour
  // file.
  EXPECT_FALSE(work().Exists("TOP10.ANS"));
}

}  // namespace
