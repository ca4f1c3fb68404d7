// Golden tests of the @-macro expansion: a drop record, node configuration
// and BBS files as fixtures, a line in, the expanded line out.
#include "caller_text/macros.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "caller_text/caller_output.h"
#include "door/bbs_records.h"
#include "door/kit_run_values.h"
#include "platform/runtime.h"
#include "platform/screen/screen.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace {

template <std::size_t N>
void PutText(std::array<std::uint8_t, N>& bytes, std::size_t offset, const std::string& text) {
  bytes[offset] = static_cast<std::uint8_t>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) bytes[offset + 1 + i] = text[i];
}

template <std::size_t N>
void PutNumber(std::array<std::uint8_t, N>& bytes, std::size_t offset, std::uint32_t value,
               int size) {
  for (int i = 0; i < size; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The home directory of the BBS as a DOS path on drive C (the host root).
std::string DosPath(const std::string& host_dir) {
  std::string path = "C:" + host_dir + "/";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string BoardTotalsFile(std::int32_t total, std::uint16_t today) {
  std::string bytes(kBoardTotalsSize, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(total >> (8 * i));
  bytes[17] = static_cast<char>(today & 0xFF);
  bytes[18] = static_cast<char>(today >> 8);
  return bytes;
}

std::string ConferenceFile(std::initializer_list<std::string> names) {
  std::string file;
  for (const std::string& name : names) {
    std::string record(kConferenceRecordSize, '\0');
    record[0] = static_cast<char>(name.size());
    record.replace(1, name.size(), name);
    file += record;
  }
  return file;
}

class MacrosTest : public ::testing::Test {
 protected:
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
    Kit.HomeDir = DosPath(dir_.path());
    DoorCopy = DoorRecord{};
    NodeConfigCopy = NodeConfig{};
    ConferenceCopy = ConferenceRecord{};
    auto& d = DoorCopy.bytes;
    PutText(d, 0, "John Smith");
    PutText(d, 31, "Springfield");
    PutText(d, 78, "555-1234");
    PutText(d, 94, "21:15");
    PutText(d, 103, "12-06-97");
    PutNumber(d, 1139, 12, 2);     // MessagesPosted
    PutNumber(d, 1141, 34, 2);     // MessagesReceived
    PutNumber(d, 1143, 110, 2);    // SecurityLevel
    PutNumber(d, 1145, 3, 2);      // LastConference
    PutNumber(d, 1147, 65535, 2);  // CallCount
    PutNumber(d, 1149, 7, 2);      // Uploads
    PutNumber(d, 1151, 9, 2);      // Downloads
    PutNumber(d, 1153, 5, 2);      // Ratio
    PutNumber(d, 1155, 2, 2);      // RatioType
    PutNumber(d, 1159, 1, 2);      // ComputerType
    PutNumber(d, 1161, 60, 2);     // TimePerDay
    PutNumber(d, 1165, 1048576, 4);
    PutNumber(d, 1173, 0xFFFFFFFF, 4);  // UploadKilobytes -1
    PutNumber(d, 1177, 2000000000, 4);
    PutNumber(d, 1260, 1650, 2);
    PutNumber(d, 1262, 1700, 2);
    PutNumber(d, 1307, 14400, 4);                           // BaudRate
    PutNumber(d, 1315, 2, 1);                               // CurrentConference
    PutNumber(d, 1316, 4, 1);                               // NodeNumber
    PutNumber(d, 1317, static_cast<std::uint16_t>(-3), 2);  // TimeLeft
    auto& n = NodeConfigCopy.bytes;
    PutText(n, 501, "Mossy Board");
    PutText(n, 532, "Sys Op");
    PutText(n, 1232, "IBM PC");
    PutText(n, 1232 + 16, "Amiga");
    PutText(n, 5271, "Nowhere, NW");
  }

  static std::string Expand(std::string line) {
    ExpandMacros(line);
    return line;
  }

  test_support::ScratchDir dir_;
};

struct MacroCase {
  const char* input;
  std::string expected;
};

TEST_F(MacrosTest, EveryMacro) {
  dir_.Write("BBS.DAT", BoardTotalsFile(123456, 42));
  dir_.Write("CONFER.CFG", ConferenceFile({"Main", "Games", "Tech"}));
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
  PutText(DoorCopy.bytes, 31, "@UPS@ town");
  EXPECT_EQ(Expand("From @LOCATION@!"), "From 7 town!");
  PutText(DoorCopy.bytes, 31, "me@x");
  EXPECT_EQ(Expand("@LOCATION@ @UPS@"), "me@x @UPS@");
}

TEST_F(MacrosTest, BaudInARemoteRun) {
  Kit.LocalMode = false;
  EXPECT_EQ(Expand("@BAUD@"), "14400");
}

TEST_F(MacrosTest, OutOfRangeRecordValues) {
  PutNumber(DoorCopy.bytes, 1155, 4, 2);
  EXPECT_EQ(Expand("[@RATIOTYPE@]"), "[unknown]");
  PutNumber(DoorCopy.bytes, 1155, 65535, 2);
  EXPECT_EQ(Expand("[@RATIOTYPE@]"), "[unknown]");
  PutNumber(DoorCopy.bytes, 1159, 43, 2);
  EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[]");
  PutNumber(DoorCopy.bytes, 1159, 65535, 2);
  EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[]");
}

TEST_F(MacrosTest, BoardTotalsMissingGiveNothingAndGoOn) {
  EXPECT_EQ(Expand("[@TOTALSCALLS@][@TODAYCALLS@][@UPS@]"), "[][][7]");
}

TEST_F(MacrosTest, BoardTotalsAreReadAtEveryOccurrence) {
  dir_.Write("BBS.DAT", BoardTotalsFile(1, 2));
  PutText(DoorCopy.bytes, 0, "@TODAYCALLS@");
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
  PutText(DoorCopy.bytes, 31, "@LOCATION@");
  EXPECT_EQ(Expand("From @LOCATION@ @UPS@"), "From @LOCATION@ @UPS@");
  PutText(DoorCopy.bytes, 31, "x@LOCATION@");
  const std::string grown = Expand("@LOCATION@ end");
  EXPECT_EQ(grown.size(), 255u);
  EXPECT_EQ(grown.substr(0, 4), "xxxx");
  // Two values that produce each other.
  PutText(DoorCopy.bytes, 0, "@LOCATION@");
  PutText(DoorCopy.bytes, 31, "@USERNAME@");
  const std::string cycle = Expand("@USERNAME@");
  EXPECT_TRUE(cycle == "@USERNAME@" || cycle == "@LOCATION@") << cycle;
}

TEST_F(MacrosTest, ExpansionIsCutAt255) {
  PutText(DoorCopy.bytes, 0, std::string(30, 'N'));
  const std::string tail(240, 'y');
  const std::string out = Expand("@USERNAME@" + tail);
  EXPECT_EQ(out, std::string(30, 'N') + std::string(225, 'y'));
  // The text after a macro stays whole while it fits.
  EXPECT_EQ(Expand("ab@UPS@" + std::string(200, 'z')), "ab7" + std::string(200, 'z'));
}

TEST_F(MacrosTest, ClsClearsTheScreenWhileExpanding) {
  ScreenWrite("old text");
  EXPECT_EQ(Expand("A@CLS@B"), "AB");
  EXPECT_EQ(ScreenCellAt(1, 1).ch, ' ');
  EXPECT_EQ(ScreenWhereX(), 1);
  EXPECT_EQ(ScreenWhereY(), 1);
}

TEST_F(MacrosTest, ClsComesBeforeTheLineIsShown) {
  ScreenWrite("old text\r\nmore");
  CallerWriteLn("Hello @CLS@World");
  EXPECT_EQ(ScreenCellAt(1, 1).ch, 'H');
  EXPECT_EQ(ScreenCellAt(7, 1).ch, 'W');
  EXPECT_EQ(ScreenCellAt(1, 2).ch, ' ');  // "more" is gone
  EXPECT_EQ(ScreenWhereY(), 2);
}

}  // namespace
