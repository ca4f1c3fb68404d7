// Golden tests of the @-macro expansion: a drop record, node configuration
// and BBS files as fixtures, a line in, the expanded line out.
#include "caller_text/macros.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bbs_fixture.h"
#include "caller_text/caller_output.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "platform/runtime.h"
#include "platform/screen/screen.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace {

// The home directory of the BBS as a DOS path on drive C (the host root).
std::string DosPath(const std::string& host_dir) {
  // The closing separator lets a file name be appended directly: "/tmp/x" becomes "C:\tmp\x\".
  std::string path = "C:" + host_dir + "/";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// Joins the records in the order given, so a name's place in the list is its place in the file.
// The drop record's current conference is 2, and @CONFNAME@ takes the second name, "Games".
std::string ConferenceFile(std::initializer_list<std::string> names) {
  std::string file;
  for (const std::string& name : names) file += test_support::Conference(name).bytes;
  return file;
}

// The caller's drop record: every field a macro reads.
test_support::RawRecord CallersDropRecord() {
  // The bytes not set below hold the seed's pattern, so a macro that reads a wrong offset shows up
  // as a wrong value.
  test_support::RawRecord d(kDoorRecordSize, 1);
  d.Text(0, "John Smith").Text(31, "Springfield").Text(78, "555-1234");
  d.Text(94, "21:15").Text(103, "12-06-97");
  d.Word(1139, 12).Word(1141, 34);                  // messages posted, received
  d.Word(1143, 110).Word(1145, 3);                  // security level, last conference
  d.Word(1147, 65535).Word(1149, 7).Word(1151, 9);  // calls, uploads, downloads
  d.Word(1153, 5).Word(1155, 2);                    // ratio, ratio type
  d.Word(1159, 1).Word(1161, 60);                   // computer type, minutes per day
  // The second value has its top bit set and is expected as -1, so this field is read as signed,
  // unlike the calls word, where 65535 stays 65535.
  d.Long(1165, 1048576).Long(1173, 0xFFFFFFFF).Long(1177, 2000000000);
  d.Word(1260, 1650).Word(1262, 1700);           // top upload and download cps
  d.Long(1307, 14400);                           // baud rate
  d.Byte(1315, 2).Byte(1316, 4);                 // current conference, node number
  d.Word(1317, static_cast<std::uint16_t>(-3));  // minutes left
  return d;
}

test_support::RawRecord BoardsNodeConfiguration() {
  test_support::RawRecord n(kNodeConfigSize, 2);
  n.Text(501, "Mossy Board").Text(532, "Sys Op").Text(5271, "Nowhere, NW");
  // The type names lie 16 bytes apart, so the caller's computer type 1 is read from offset 1248
  // and gives "Amiga".
  n.Text(1232, "IBM PC").Text(1232 + 16, "Amiga");  // computer types 0 and 1
  return n;
}

class MacrosTest : public ::testing::Test {
 protected:
  // The PC is started once for the whole suite: the clock runs on and the screen keeps its
  // contents from one test to the next, so a test that checks the screen has to bring it to a
  // known state itself.
  static void SetUpTestSuite() {
    HostSettings settings;
    settings.screen = ScreenPresentation::kOff;
    settings.clock_start = test_support::LocalSeconds(1997, 12, 7, 9, 5, 0);  // a Sunday
    StartEmulatedPc(settings);
  }

  void SetUp() override {
    Kit.LocalMode = true;
    Kit.CarrierCheck = false;
    Kit.AnsiEnabled = true;
    // BBS.DAT and CONFER.CFG are looked up here, so a test decides whether they exist by writing
    // them to its scratch directory or not.
    Kit.HomeDir = DosPath(dir_.path());
    UseDrop(drop_);
    NodeConfigCopy.bytes = BoardsNodeConfiguration().Array<kNodeConfigSize>();
    // A conference name once read stays in this copy when the file is missing, so without the
    // reset a name from an earlier test could show up in a later one.
    ConferenceCopy = ConferenceRecord{};
  }

  // Makes the record the drop record's copy, as the door start-up loads it.
  static void UseDrop(const test_support::RawRecord& drop) {
    DoorCopy.bytes = drop.Array<kDoorRecordSize>();
  }

  static std::string Expand(std::string line) {
    ExpandMacros(line);
    return line;
  }

  test_support::ScratchDir dir_;
  // Built anew with the fixture for each test. Within a test, changes made through drop_.Text and
  // drop_.Word add up.
  test_support::RawRecord drop_ = CallersDropRecord();
};

struct MacroCase {
  const char* input;
  std::string expected;
};

TEST_F(MacrosTest, EveryMacro) {
  dir_.Write("BBS.DAT", test_support::BoardTotalsRecord(123456, 42).bytes);
  dir_.Write("CONFER.CFG", ConferenceFile({"Main", "Games", "Tech"}));
  // The board totals and the conference name come from the two files, the rest from the records in
  // memory and the run values. @BAUD@ gives "Local" because SetUp turns local mode on.
  const MacroCase cases[] = {
      {"@USERNAME@", "John Smith"},
      {"@LOCATION@", "Springfield"},
      {"@BOARDNAME@", "Mossy Board"},
      {"@SYSOP@", "Sys Op"},
      {"@BBSLOCATION@", "Nowhere, NW"},
      {"@KITVERSION@", "2.66"},
      {"@SECLEVELS@", "110"},
      {"@PHONENR@", "555-1234"},
      {"@LASTTIME@", "21:15"},
      {"@LASTDATE@", "12-06-97"},
      {"@LASTCONF@", "3"},
      {"@MPOSTED@", "12"},
      {"@MRECIVED@", "34"},
      {"@UPS@", "7"},
      {"@DOWNS@", "9"},
      {"@RATIO@", "5"},
      {"@RATIOTYPE@", "bytes only"},
      {"@COMPUTERTYPE@", "Amiga"},
      {"@TIMEDAY@", "60"},
      {"@TOPUPCPS@", "1650"},
      {"@TOPDOWNCPS@", "1700"},
      {"@DOWNBDAY@", "1048576"},
      {"@UPK@", "-1"},
      {"@DOWNK@", "2000000000"},
      {"@CONFNAME@", "Games"},
      {"@CALLS@", "65535"},
      {"@TIMELEFT@", "-3"},
      {"@DATE@", "Sun 1997-12-07"},
      {"@NODENR@", "4"},
      {"@TOTALSCALLS@", "123456"},
      {"@TODAYCALLS@", "42"},
      {"@BAUD@", "Local"},
      {"a@MOREOFF@b", "ab"},
      {"a@MOREON@b", "ab"},
  };
  for (const MacroCase& c : cases) EXPECT_EQ(Expand(c.input), c.expected) << c.input;
  // The clock runs on from 9:05:00; the seconds may have moved.
  EXPECT_EQ(Expand("@TIME@").substr(0, 6), "9:05:0");
}

TEST_F(MacrosTest, ScanRules) {
  // The scan goes from left to right and stops at the first "@" that starts no known macro,
  // leaving the rest as it is. That is why a mail address or a colour code keeps a later macro
  // from being expanded, while "[@UPS@][@DOWNS@] @X1F" works with the colour code at the end.
  const MacroCase cases[] = {
      {"@username@ @UserName@", "John Smith John Smith"},
      {"@CALLS@@CALLS@", "6553565535"},
      {"@CALLS@UPS@", "65535UPS@"},  // the shared "@" starts no known name
      {"@@USERNAME@", "@@USERNAME@"},
      {"mail me@home.net, @USERNAME@", "mail me@home.net, @USERNAME@"},
      {"@USERNAME", "@USERNAME"},
      {"@ABCDEFGHIJKLMNOPQRSTU@ @UPS@", "@ABCDEFGHIJKLMNOPQRSTU@ @UPS@"},
      {"no macros here", "no macros here"},
      {"[@UPS@][@DOWNS@] @X1F", "[7][9] @X1F"},
      {"@X1F @UPS@", "@X1F @UPS@"},  // an @-colour code first ends the scan
      {"", ""},
  };
  for (const MacroCase& c : cases) EXPECT_EQ(Expand(c.input), c.expected) << c.input;
}

TEST_F(MacrosTest, ValuesAreRescanned) {
  UseDrop(drop_.Text(31, "@UPS@ town"));
  EXPECT_EQ(Expand("From @LOCATION@!"), "From 7 town!");
  // The "@" inside the value is scanned as well; it starts no macro, so the scan ends there and
  // @UPS@ stays.
  UseDrop(drop_.Text(31, "me@x"));
  EXPECT_EQ(Expand("@LOCATION@ @UPS@"), "me@x @UPS@");
}

TEST_F(MacrosTest, BaudInARemoteRun) {
  Kit.LocalMode = false;
  EXPECT_EQ(Expand("@BAUD@"), "14400");
}

TEST_F(MacrosTest, OutOfRangeRecordValues) {
  UseDrop(drop_.Word(1155, 4));
  EXPECT_EQ(Expand("[@RATIOTYPE@]"), "[unknown]");
  // 65535 would be -1 as a signed word, so the range is tried at both ends.
  UseDrop(drop_.Word(1155, 65535));
  EXPECT_EQ(Expand("[@RATIOTYPE@]"), "[unknown]");
  // Entry 43 would lie at 1232 + 43 x 16 = 1920, among pattern bytes; the empty brackets show that
  // nothing was taken from there.
  UseDrop(drop_.Word(1159, 43));
  EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[]");
  UseDrop(drop_.Word(1159, 65535));
  EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[]");
}

TEST_F(MacrosTest, BoardTotalsMissingGiveNothingAndGoOn) {
  // A missing file gives an empty value and, unlike an unknown name, does not end the scan: @UPS@
  // is still expanded.
  EXPECT_EQ(Expand("[@TOTALSCALLS@][@TODAYCALLS@][@UPS@]"), "[][][7]");
}

TEST_F(MacrosTest, BoardTotalsAreReadAtEveryOccurrence) {
  dir_.Write("BBS.DAT", test_support::BoardTotalsRecord(1, 2).bytes);
  // Hides the second file macro inside a value, so the file is also needed while that value is
  // rescanned.
  UseDrop(drop_.Text(0, "@TODAYCALLS@"));
  EXPECT_EQ(Expand("@TOTALSCALLS@ @USERNAME@"), "1 2");
}

TEST_F(MacrosTest, ConferenceMissingKeepsTheLastName) {
  EXPECT_EQ(Expand("[@CONFNAME@]"), "[]");
  dir_.Write("CONFER.CFG", ConferenceFile({"Main", "Games"}));
  EXPECT_EQ(Expand("[@CONFNAME@]"), "[Games]");
  std::remove(dir_.File("CONFER.CFG").c_str());
  EXPECT_EQ(Expand("[@CONFNAME@]"), "[Games]");
}

TEST_F(MacrosTest, SelfReproducingValuesEnd) {
  // The value is its own macro, so replacing it never changes the line. The expansion has to give
  // up by itself, and @UPS@ behind it is not reached.
  UseDrop(drop_.Text(31, "@LOCATION@"));
  EXPECT_EQ(Expand("From @LOCATION@ @UPS@"), "From @LOCATION@ @UPS@");
  UseDrop(drop_.Text(31, "x@LOCATION@"));
  // Each round adds one "x" in front of the macro, so the line grows from 14 characters up to the
  // limit, pushing " end" out.
  const std::string grown = Expand("@LOCATION@ end");
  EXPECT_EQ(grown.size(), 255u);
  EXPECT_EQ(grown.substr(0, 4), "xxxx");
  // Two values that produce each other.
  UseDrop(drop_.Text(0, "@LOCATION@"));
  UseDrop(drop_.Text(31, "@USERNAME@"));
  const std::string cycle = Expand("@USERNAME@");
  // Which of the two names is left depends on whether an odd or even number of replacements was
  // made, so both are accepted.
  EXPECT_TRUE(cycle == "@USERNAME@" || cycle == "@LOCATION@") << cycle;
}

TEST_F(MacrosTest, ExpansionIsCutAt255) {
  UseDrop(drop_.Text(0, std::string(30, 'N')));
  const std::string tail(240, 'y');
  const std::string out = Expand("@USERNAME@" + tail);
  // 30 + 240 = 270 characters, so the last 15 of the tail are lost and 225 remain.
  EXPECT_EQ(out, std::string(30, 'N') + std::string(225, 'y'));
  // The text after a macro stays whole while it fits.
  EXPECT_EQ(Expand("ab@UPS@" + std::string(200, 'z')), "ab7" + std::string(200, 'z'));
}

TEST_F(MacrosTest, ClsClearsTheScreenWhileExpanding) {
  ScreenWrite("old text");
  // The macro leaves no text behind; its effect is on the screen, and the expansion itself draws
  // nothing there.
  EXPECT_EQ(Expand("A@CLS@B"), "AB");
  EXPECT_EQ(ScreenCellAt(1, 1).ch, ' ');
  EXPECT_EQ(ScreenWhereX(), 1);
  EXPECT_EQ(ScreenWhereY(), 1);
}

TEST_F(MacrosTest, ClsComesBeforeTheLineIsShown) {
  ScreenWrite("old text\r\nmore");
  CallerWriteLn("Hello @CLS@World");
  EXPECT_EQ(ScreenCellAt(1, 1).ch, 'H');
  // "World" follows the six characters of "Hello ", so the part before the macro was not wiped:
  // the line is drawn after its expansion is complete.
  EXPECT_EQ(ScreenCellAt(7, 1).ch, 'W');
  EXPECT_EQ(ScreenCellAt(1, 2).ch, ' ');  // "more" is gone
  EXPECT_EQ(ScreenWhereY(), 2);
}

}  // namespace
