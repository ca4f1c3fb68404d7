// The BBS records: typed fields at their offsets, counted strings held to
// their room, loading, writing back and the on-demand reads.
#include "door_data/bbs_records.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "bbs_fixture.h"
#include "kit_fixture.h"
#include "platform/dos/halt.h"

namespace {

namespace fs = std::filesystem;
using test_support::BoardTotalsRecord;
using test_support::Conference;
using test_support::DropRecord;
using test_support::NodeConfiguration;
using test_support::RawRecord;

// N is deduced from the destination array, so this one helper serves all four record types and the
// raw bytes are always taken at the size of the record being filled.
template <std::size_t N>
void Fill(std::array<std::uint8_t, N>& bytes, const RawRecord& raw) {
  bytes = raw.Array<N>();
}

TEST(DoorRecordFields, NumbersAtTheirOffsets) {
  RawRecord raw(kDoorRecordSize, 3);
  // Neighbouring fields get different values, so a getter reading the wrong offset returns a wrong
  // number. 65535 at 1143 compares equal only if the security level is read as unsigned.
  raw.Word(1139, 11).Word(1141, 12).Word(1143, 65535).Word(1145, 14).Word(1147, 15);
  raw.Word(1149, 16).Word(1151, 17).Word(1153, 18).Word(1155, 3).Word(1159, 44).Word(1161, 90);
  // The long fields are signed: 0x7FFFFFFF is the largest positive value, and 0xFFFFFFFF at 1173
  // must come back as -1.
  raw.Long(1165, 0x7FFFFFFF).Long(1173, 0xFFFFFFFF).Long(1177, 123456).Word(1260, 1600);
  raw.Word(1262, 1700).Byte(1306, 2).Long(1307, 38400).Byte(1315, 7).Byte(1316, 4);
  // TimeLeft is a signed word: 0xFFC9 is 65481, and 65481 - 65536 = -55.
  raw.Word(1317, 0xFFC9).Byte(1319, 2).Byte(1383, 0).Byte(1384, 3);
  DoorRecord r;
  Fill(r.bytes, raw);
  EXPECT_EQ(r.MessagesPosted(), 11);
  EXPECT_EQ(r.MessagesReceived(), 12);
  EXPECT_EQ(r.SecurityLevel(), 65535);
  EXPECT_EQ(r.LastConference(), 14);
  EXPECT_EQ(r.CallCount(), 15);
  EXPECT_EQ(r.Uploads(), 16);
  EXPECT_EQ(r.Downloads(), 17);
  EXPECT_EQ(r.Ratio(), 18);
  EXPECT_EQ(r.RatioType(), 3);
  EXPECT_EQ(r.ComputerType(), 44);
  EXPECT_EQ(r.TimePerDay(), 90);
  EXPECT_EQ(r.DownloadBytesPerDay(), 0x7FFFFFFF);
  EXPECT_EQ(r.UploadKilobytes(), -1);
  EXPECT_EQ(r.DownloadKilobytes(), 123456);
  EXPECT_EQ(r.TopUploadCps(), 1600);
  EXPECT_EQ(r.TopDownloadCps(), 1700);
  EXPECT_EQ(r.ComPort(), 2);
  EXPECT_EQ(r.BaudRate(), 38400);
  EXPECT_EQ(r.CurrentConference(), 7);
  EXPECT_EQ(r.NodeNumber(), 4);
  EXPECT_EQ(r.TimeLeft(), -55);
  EXPECT_TRUE(r.AnsiGraphics());  // any value but 0 is true
  EXPECT_FALSE(r.LocalLogin());
  EXPECT_EQ(r.ComDriver(), 3);

  NodeConfig n;
  // The port base follows the one-byte IRQ directly, at an odd or even offset alike without
  // padding. 0x2E8 needs both bytes of the word; a one-byte read would give 0xE8.
  Fill(n.bytes, RawRecord(kNodeConfigSize, 4).Byte(5053, 5).Word(5054, 0x2E8));
  EXPECT_EQ(n.PortIrq(), 5);
  EXPECT_EQ(n.PortBase(), 0x2E8);

  BoardTotals t;
  // 987654 does not fit in 16 bits, so the total passes only if all of the long is read, while
  // today's count is a word at 17.
  Fill(t.bytes, RawRecord(kBoardTotalsSize, 5).Long(0, 987654).Word(17, 321));
  EXPECT_EQ(t.TotalCalls(), 987654);
  EXPECT_EQ(t.TodayCalls(), 321);

  ConferenceRecord c;
  Fill(c.bytes, RawRecord(kConferenceRecordSize, 6).Byte(691, 0));
  EXPECT_FALSE(c.MessageBaseEnabled());
}

TEST(DoorRecordFields, SetTimeLeftChangesOnlyItsTwoBytes) {
  DoorRecord r;
  Fill(r.bytes, RawRecord(kDoorRecordSize, 7));
  // A full copy taken before the setter runs; the loop below compares against it to find any stray
  // write.
  const DoorRecord before = r;
  r.SetTimeLeft(-55);
  EXPECT_EQ(r.TimeLeft(), -55);
  // -55 is 0xFFC9 in two's complement, stored low byte first: C9 at 1317, FF at 1318.
  EXPECT_EQ(r.bytes[1317], 0xC9);
  EXPECT_EQ(r.bytes[1318], 0xFF);
  for (std::size_t i = 0; i < kDoorRecordSize; ++i)
    if (i != 1317 && i != 1318) {
      EXPECT_EQ(r.bytes[i], before.bytes[i]) << i;
    }
}

// Each text field: its offset and room. A length byte larger than the room
// is read as the room allows, never beyond the field.
TEST(DoorRecordFields, CountedStringsStayWithinTheirRoom) {
  // One row per text field. The getter takes all three record types so that a single table can
  // cover them, though each lambda uses just one.
  struct Field {
    const char* name;
    // The room includes the length byte, so a room of 31 holds at most 30 characters.
    std::size_t offset, room;
    std::function<CountedString(const DoorRecord&, const NodeConfig&, const ConferenceRecord&)> get;
  };
  // A room runs up to the next field the tests know, not to the longest text: LastCallDate has 103
  // + 1036 = 1139, where the numbers begin. The two colour groups are apart: colour 4 is at 1920 +
  // 3 * 11 = 1953, but colour 5 starts anew at 3662.
  const Field fields[] = {
      {"UserName", 0, 31, [](auto& d, auto&, auto&) { return d.UserName(); }},
      {"Location", 31, 47, [](auto& d, auto&, auto&) { return d.Location(); }},
      {"PhoneNumber", 78, 16, [](auto& d, auto&, auto&) { return d.PhoneNumber(); }},
      {"LastCallTime", 94, 9, [](auto& d, auto&, auto&) { return d.LastCallTime(); }},
      {"LastCallDate", 103, 1036, [](auto& d, auto&, auto&) { return d.LastCallDate(); }},
      {"BoardName", 501, 31, [](auto&, auto& n, auto&) { return n.BoardName(); }},
      {"SysopName", 532, 700, [](auto&, auto& n, auto&) { return n.SysopName(); }},
      {"ComputerType 0", 1232, 16, [](auto&, auto& n, auto&) { return n.ComputerTypeName(0); }},
      {"ComputerType 42", 1904, 16, [](auto&, auto& n, auto&) { return n.ComputerTypeName(42); }},
      {"BbsColour1", 1920, 11, [](auto&, auto& n, auto&) { return n.BbsColour(1); }},
      {"BbsColour4", 1953, 11, [](auto&, auto& n, auto&) { return n.BbsColour(4); }},
      {"BbsColour5", 3662, 11, [](auto&, auto& n, auto&) { return n.BbsColour(5); }},
      {"BbsColour6", 3673, 11, [](auto&, auto& n, auto&) { return n.BbsColour(6); }},
      {"BbsLocation", 5271, 9940, [](auto&, auto& n, auto&) { return n.BbsLocation(); }},
      {"ConferenceName", 0, 17, [](auto&, auto&, auto& c) { return c.ConferenceName(); }},
      {"MessageBasePath", 17, 674, [](auto&, auto&, auto& c) { return c.MessageBasePath(); }},
  };
  for (const auto& f : fields) {
    // 0 is the empty string, 5 fits in every room of the table, and 255 is the largest a length
    // byte can say, too long for the small rooms.
    for (std::uint8_t length : {0, 5, 255}) {
      const std::string name = f.name;
      const bool conference = name.rfind("Conference", 0) == 0 || name == "MessageBasePath";
      // The offset alone cannot tell the record type, because BoardName at 501 and SysopName at
      // 532 also lie below 1139 although they belong to the node configuration. They are therefore
      // excluded by name.
      const bool door = !conference && f.offset < 1139 && name != "BoardName" &&
                        name != "SysopName" && name.rfind("Computer", 0) != 0;
      RawRecord raw(door         ? kDoorRecordSize
                    : conference ? kConferenceRecordSize
                                 : kNodeConfigSize,
                    8);
      // Only the length byte is set; the characters after it stay whatever the raw record holds,
      // and the expected text is cut from those same bytes.
      raw.Byte(f.offset, length);
      DoorRecord d;
      NodeConfig n;
      ConferenceRecord c;
      if (door) Fill(d.bytes, raw);
      if (conference) Fill(c.bytes, raw);
      if (!door && !conference) Fill(n.bytes, raw);
      // With length 255, UserName gives min(255, 30) = 30 characters, while LastCallDate, with
      // 1035 to spare, gives all 255.
      const std::size_t expected = std::min<std::size_t>(length, f.room - 1);
      EXPECT_EQ(f.get(d, n, c), raw.bytes.substr(f.offset + 1, expected))
          << f.name << " length " << int(length);
    }
  }
}

TEST(DoorRecordFields, ComputerTypeNamesEndWithTheTable) {
  NodeConfig n;
  // Entry 42 starts at 1232 + 16 * 42 = 1904 and is the last one. Entry 43 would start at 1920,
  // which is the first colour's length byte; setting that to 9 makes a read past the table return
  // nine characters instead of an empty string.
  Fill(n.bytes, RawRecord(kNodeConfigSize, 9).Text(1232 + 16 * 42, "LAST").Byte(1920, 9));
  EXPECT_EQ(n.ComputerTypeName(42), "LAST");
  for (std::uint16_t k : {43, 44, 1000, 65535}) EXPECT_EQ(n.ComputerTypeName(k), "") << k;
}

TEST(DoorRecordFields, SetBbsColourIsHeldToTenCharacters) {
  NodeConfig n;
  Fill(n.bytes, RawRecord(kNodeConfigSize, 10));
  // Colour 1 takes the 11 bytes from 1920 to 1930, so 1931 is the first byte an overlong text
  // would spill into.
  const std::uint8_t next = n.bytes[1931];
  n.SetBbsColour(1, "0123456789ABC");
  EXPECT_EQ(n.BbsColour(1), "0123456789");
  EXPECT_EQ(n.bytes[1931], next);  // BbsColour2's length byte untouched
  // Nine characters, so nothing is cut. Colour 6 also exercises the setter in the second group of
  // colours, away from the first four.
  n.SetBbsColour(6, "\x1b[0;1;36m");
  EXPECT_EQ(n.BbsColour(6), "\x1b[0;1;36m");
  // Valid numbers are 1 to 6; the ones just outside on either side give an empty string.
  EXPECT_EQ(n.BbsColour(0), "");
  EXPECT_EQ(n.BbsColour(7), "");
}

using RecordFiles = door_test::KitFixture;

TEST_F(RecordFiles, LoadDoorRecordFillsTheCopyAndTheRunValues) {
  const RawRecord raw = DropRecord(false, -7, true);
  PutHome("PCEDOOR.DA0", raw.bytes);
  // The clock has to be set before the load, since loading takes the door's start time from it.
  SetClock(21, 34, 10);
  LoadDoorRecord();
  EXPECT_TRUE(Kit.DoorRecordLoaded);
  EXPECT_EQ(std::string(DoorCopy.bytes.begin(), DoorCopy.bytes.end()), raw.bytes);
  EXPECT_TRUE(Kit.AnsiEnabled);
  EXPECT_FALSE(Kit.LocalMode);
  EXPECT_EQ(Kit.TimeLeftAtStart, -7);
  EXPECT_TRUE(Kit.UpdateTimeLeft);
  EXPECT_EQ(Kit.DoorStartTime.hour, 21);
  EXPECT_EQ(Kit.DoorStartTime.minute, 34);
  EXPECT_EQ(Kit.LastIoResult, 0);
  EXPECT_EQ(FileMode, 0x22);  // read/write, others may read
}

TEST_F(RecordFiles, MissingFilesLoadNothing) {
  LoadDoorRecord();
  LoadNodeConfig();
  EXPECT_FALSE(Kit.DoorRecordLoaded);
  EXPECT_FALSE(Kit.NodeConfigLoaded);
  // With no record to say otherwise, the run counts as local.
  EXPECT_TRUE(Kit.LocalMode);
  // A directory of the record's name is no record either.
  fs::create_directories(HomeFile("PCEDOOR.DA0"));
  LoadDoorRecord();
  EXPECT_FALSE(Kit.DoorRecordLoaded);
}

TEST_F(RecordFiles, ShortFilesLoadWithTheMissingBytesZero) {
  // The fixture has cleared both copies, so they are filled with a non-zero byte first. Otherwise
  // the zeros expected after the short data would be there even if the load never wrote them.
  DoorCopy.bytes.fill(0xEE);
  NodeConfigCopy.bytes.fill(0xEE);
  const std::string drop = DropRecord(true, 30).bytes.substr(0, 1400);
  const std::string config = NodeConfiguration().bytes.substr(0, 10);
  PutHome("PCEDOOR.DA0", drop);
  PutHome("EXPRESS.CF0", config);
  LoadDoorRecord();
  LoadNodeConfig();
  EXPECT_TRUE(Kit.DoorRecordLoaded);
  EXPECT_TRUE(Kit.NodeConfigLoaded);
  EXPECT_EQ(std::string(DoorCopy.bytes.begin(), DoorCopy.bytes.end()),
            drop + std::string(kDoorRecordSize - 1400, '\0'));
  EXPECT_EQ(std::string(NodeConfigCopy.bytes.begin(), NodeConfigCopy.bytes.end()),
            config + std::string(kNodeConfigSize - 10, '\0'));
}

TEST_F(RecordFiles, NodeDigitNamesTheFiles) {
  // The files of node 0 are present too, with 1 minute instead of 77, so falling back to the wrong
  // digit shows up as a wrong value and not as a missing file.
  Kit.KitNodeNumber = 7;
  PutHome("PCEDOOR.DA0", DropRecord(true, 1).bytes);
  PutHome("EXPRESS.CF0", NodeConfiguration().bytes);
  PutHome("PCEDOOR.DA7", DropRecord(true, 77).bytes);
  PutHome("EXPRESS.CF7", NodeConfiguration(7).bytes);
  LoadDoorRecord();
  LoadNodeConfig();
  EXPECT_EQ(Kit.TimeLeftAtStart, 77);
  EXPECT_EQ(std::string(NodeConfigCopy.bytes.begin(), NodeConfigCopy.bytes.end()),
            NodeConfiguration(7).bytes);
}

// Start 10:59 with 30 minutes, end 11:01: only TimeLeft changes, to 28.
TEST_F(RecordFiles, WriteBackChangesOnlyTheTimeLeft) {
  const RawRecord raw = DropRecord(true, 30);
  PutHome("PCEDOOR.DA0", raw.bytes);
  SetClock(10, 59, 40);
  LoadDoorRecord();
  // Only 85 seconds pass, yet two minutes are taken off, because the clock minutes are subtracted
  // and the seconds ignored: 30 - 2 = 28.
  SetClock(11, 1, 5);
  SaveDoorRecords();
  const std::string now = ReadHome("PCEDOOR.DA0");
  // The size is asserted, not just expected, because the loop below indexes every byte of the
  // record.
  ASSERT_EQ(now.size(), kDoorRecordSize);
  for (std::size_t i = 0; i < kDoorRecordSize; ++i)
    if (i != 1317 && i != 1318) {
      EXPECT_EQ(now[i], raw.bytes[i]) << i;
    }
  EXPECT_EQ(static_cast<std::uint8_t>(now[1317]), 28);
  EXPECT_EQ(static_cast<std::uint8_t>(now[1318]), 0);
  EXPECT_EQ(FileMode, 0x12);  // read/write, deny all
}

// What goes back is the memory copy: a file changed on disk meanwhile is
// rewritten with the bytes that were read.
TEST_F(RecordFiles, WriteBackRewritesTheLoadedBytes) {
  const std::string drop = DropRecord(true, 30).bytes;
  const std::string config = NodeConfiguration().bytes;
  PutHome("PCEDOOR.DA0", drop);
  PutHome("EXPRESS.CF0", config);
  LoadDoorRecord();
  LoadNodeConfig();
  // With this on, TimeLeft would be set from the clock before the write, and the file could differ
  // from the bytes loaded.
  Kit.UpdateTimeLeft = false;
  // One file is made longer than its record and the other shorter: the write must neither truncate
  // the first nor stop at the old end of the second.
  PutHome("PCEDOOR.DA0", std::string(kDoorRecordSize + 10, 'x'));
  PutHome("EXPRESS.CF0", std::string(100, 'y'));
  SaveDoorRecords();
  // The record is written at the start; what lies beyond it stays.
  EXPECT_EQ(ReadHome("PCEDOOR.DA0"), drop + std::string(10, 'x'));
  EXPECT_EQ(ReadHome("EXPRESS.CF0"), config);
}

TEST_F(RecordFiles, OnlyLoadedRecordsAreWrittenBack) {
  PutHome("EXPRESS.CF0", NodeConfiguration().bytes);
  // There is no drop record yet, so this load fails and only the configuration counts as loaded.
  // The drop file created afterwards must not be touched by the save.
  LoadDoorRecord();
  LoadNodeConfig();
  PutHome("PCEDOOR.DA0", "not loaded");
  PutHome("EXPRESS.CF0", "changed");
  SaveDoorRecords();
  EXPECT_EQ(ReadHome("PCEDOOR.DA0"), "not loaded");
  EXPECT_EQ(ReadHome("EXPRESS.CF0"), NodeConfiguration().bytes);
}

// Another node holds the drop record deny-all: every one of the reopen
// attempts fails, and the write-back is dropped without a word.
TEST_F(RecordFiles, WriteBackBlockedByAnotherNodeIsSkipped) {
  PutHome("PCEDOOR.DA0", DropRecord(true, 30).bytes);
  LoadDoorRecord();
  PutHome("PCEDOOR.DA0", "held");
  // The child reports over ready whether it got the file; release keeps it alive, holding the
  // file, until the parent closes its end.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    FileMode = 0x12;
    RecordFile file;
    const char answer = OpenRecordFile(file, "C:\\PCE\\PCEDOOR.DA0", 1) == 0 ? 'y' : 'n';
    // The child leaves through _exit, so it runs none of the test process's exit handlers or
    // destructors.
    if (write(ready[1], &answer, 1) != 1) _exit(3);
    char c;
    // The child inherited a write end of this pipe as well. While that copy stayed open, its read
    // below would never see the end of the pipe.
    close(release[1]);
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(release[0]);
  char answer = 0;
  // Blocks until the child has tried its open, so the save cannot start before the file is held.
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  // A status of 0 here means the save returned without halting the program.
  const int status = RunHalting([] { SaveDoorRecords(); });
  // Closing the last write end lets the child's read return 0 and the child exit; this must come
  // before waitpid, which would otherwise wait forever.
  close(release[1]);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Kit.LastIoResult, kDosAccessDenied);
  EXPECT_EQ(ReadHome("PCEDOOR.DA0"), "held");
}

TEST_F(RecordFiles, LookupConferenceReadsTheNumberedRecord) {
  // The records lie back to back and are numbered from 1, so conference 2 is the second one; 0 is
  // read as conference 1.
  PutHome("CONFER.CFG", Conference("MAIN", "C:\\MAIL\\", true, 1).bytes +
                            Conference("SECOND", "C:\\SECOND\\", false, 2).bytes +
                            Conference("THIRD", "", true, 3).bytes);
  struct Case {
    std::uint8_t number;
    const char* name;
    const char* dir;
  };
  const Case cases[] = {
      {0, "MAIN", "C:\\MAIL\\MSGBASE\\"},
      {1, "MAIN", "C:\\MAIL\\MSGBASE\\"},
      {2, "SECOND", "NODIR"},  // no message base
      {3, "THIRD", "NODIR"},   // no path
  };
  for (const auto& c : cases) {
    LookupConference(c.number);
    EXPECT_EQ(ConferenceCopy.ConferenceName(), c.name) << int(c.number);
    EXPECT_EQ(Kit.MessageBaseDir, c.dir) << int(c.number);
    EXPECT_EQ(FileMode, 0x22);
  }
}

TEST_F(RecordFiles, LookupConferenceLimitsAndFailures) {
  const std::string path(75, 'P');
  PutHome("CONFER.CFG", Conference("LONG", path, true, 1).bytes);
  LookupConference(1);
  EXPECT_EQ(Kit.MessageBaseDir, (path + "MSGBASE\\").substr(0, 79));

  // Above 200: no file is touched, nothing changes.
  fs::remove(HomeFile("CONFER.CFG"));
  // With the file gone, an attempt to open it would have set NODIR, as the lookup of conference 1
  // below does. The unchanged directory shows that 201 is turned away first.
  LookupConference(201);
  EXPECT_EQ(ConferenceCopy.ConferenceName(), "LONG");
  EXPECT_EQ(Kit.MessageBaseDir, (path + "MSGBASE\\").substr(0, 79));

  // No conference file: no directory, the copy keeps the last conference.
  LookupConference(1);
  EXPECT_EQ(Kit.MessageBaseDir, "NODIR");
  EXPECT_EQ(ConferenceCopy.ConferenceName(), "LONG");

  // A conference beyond the end of the file is a run-time error.
  PutHome("CONFER.CFG", Conference("ONLY", "", false, 1).bytes);
  // The file exists but holds one record, so the read for the fifth halts the program, unlike a
  // missing file, which returns normally.
  EXPECT_EQ(RunHalting([] { LookupConference(5); }), kIoReadPastEof);
}

TEST_F(RecordFiles, ReadBoardTotalsReadsTheFirstRecord) {
  BoardTotals totals;
  EXPECT_FALSE(ReadBoardTotals(totals));
  EXPECT_EQ(totals.TotalCalls(), 0);
  EXPECT_NE(Kit.LastIoResult, 0);

  // The second record has different totals, so reading anything but the first is noticed.
  PutHome("BBS.DAT", BoardTotalsRecord(4242, 17, 1).bytes + BoardTotalsRecord(1, 0, 2).bytes);
  FileMode = 0x22;
  EXPECT_TRUE(ReadBoardTotals(totals));
  EXPECT_EQ(totals.TotalCalls(), 4242);
  EXPECT_EQ(totals.TodayCalls(), 17);
  EXPECT_EQ(FileMode, 0x22);  // no mode of its own

  PutHome("BBS.DAT", "short");
  // Five bytes are too few for a record. Here a short file halts the program, where the drop
  // record and node configuration loads fill the rest with zeros.
  EXPECT_EQ(RunHalting([&] { ReadBoardTotals(totals); }), kIoReadPastEof);
}

}  // namespace
