// Fuzz target: the drop record PCEDOOR.DAn and the node configuration
// EXPRESS.CFn, loaded and written back through the emulated DOS on a scratch
// drive C. A load must copy the file's bytes (missing ones zero) and nothing
// else; every counted string must stay within its room; a write-back must
// change only the time left and leave what lies beyond the record alone.
//
// Input: a record input (record_inputs.h, drop_records) of the two files;
// the mutator works within their records' fields.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "fuzz_support.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_services.h"
#include "platform/runtime.h"
#include "test_support.h"

namespace {

using fuzz::Check;

// The low byte is at 1317 and the high byte at 1318. The layout, the loaded text checks and the
// write-back check all take the word from here.
constexpr std::size_t kTimeLeftOffset = 1317;

template <std::size_t N>
std::string AsString(const std::array<std::uint8_t, N>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

// The counted string a field of this room holds: the length byte trusted up
// to the room's size.
template <std::size_t N>
std::string RoomText(const std::array<std::uint8_t, N>& bytes, std::size_t offset,
                     std::size_t room) {
  // The room counts its length byte, so a room of 31 holds at most 30 characters: a length byte of
  // 200 gives 30, one of 12 gives 12.
  const std::size_t length = std::min<std::size_t>(bytes[offset], room - 1);
  return std::string(reinterpret_cast<const char*>(bytes.data()) + offset + 1, length);
}

// Works out each text again from the raw bytes and compares it with the record's own accessor. It
// needs no loaded file: on a copy still filled with 0xEE every length byte is 238, which cuts the
// user name to 30 characters but gives a last call date of 238.
void CheckDoorTexts(const DoorRecord& r) {
  const auto& b = r.bytes;
  Check(r.UserName() == RoomText(b, 0, 31), "user name within its room");
  Check(r.Location() == RoomText(b, 31, 47), "location within its room");
  Check(r.PhoneNumber() == RoomText(b, 78, 16), "phone number within its room");
  Check(r.LastCallTime() == RoomText(b, 94, 9), "last call time within its room");
  Check(r.LastCallDate() == RoomText(b, 103, 1036), "last call date within its room");
  // The cast to 16 bits brings in the sign: bytes FF FF are -1, not 65535.
  Check(
      r.TimeLeft() == static_cast<std::int16_t>(b[kTimeLeftOffset] | (b[kTimeLeftOffset + 1] << 8)),
      "time left is the signed word at its offset");
}

// Indexed by colour number less one, so colour 1 is at 1920 and colour 6 at 3673. Each room is 11
// bytes; the first four follow one another and the last two lie apart from them.
constexpr std::size_t kColourOffsets[6] = {1920, 1931, 1942, 1953, 3662, 3673};

void CheckNodeTexts(const NodeConfig& n) {
  const auto& b = n.bytes;
  Check(n.BoardName() == RoomText(b, 501, 31), "board name within its room");
  Check(n.SysopName() == RoomText(b, 532, 700), "sysop name within its room");
  Check(n.BbsLocation() == RoomText(b, 5271, 9940), "BBS location within its room");
  // An index at or past kComputerTypeEntries must give an empty string, not bytes from behind the
  // table. Name k has its room at 1232 + 16 * k, and the table starts where the sysop name's room
  // ends (532 + 700).
  for (std::uint16_t k = 0; k < 50; ++k) {
    const std::string expected = k < kComputerTypeEntries ? RoomText(b, 1232 + 16 * k, 16) : "";
    Check(n.ComputerTypeName(k) == expected, "computer type names within their rooms");
  }
  // 0 and 7 lie just outside the six colours and must read as empty.
  for (int c = 0; c <= 7; ++c) {
    const std::string expected = c >= 1 && c <= 6 ? RoomText(b, kColourOffsets[c - 1], 11) : "";
    Check(n.BbsColour(c) == expected, "BBS colours within their rooms");
  }
}

// Setting a colour changes its own room only and reads back cut to 10.
void CheckSetColour(const NodeConfig& loaded, int c, const std::string& sequence) {
  // Works on its own copy, because the caller's record is still to be written back and compared
  // with the file.
  NodeConfig n = loaded;
  n.SetBbsColour(c, sequence);
  const bool valid = c >= 1 && c <= 6;
  // The room set, or none: the bytes before it and after it stay as they were.
  const std::size_t room_start = valid ? kColourOffsets[c - 1] : kNodeConfigSize;
  const std::size_t room_end = valid ? room_start + 11 : kNodeConfigSize;
  // For colour 2 the room is 1931 to 1941, so bytes 0 to 1930 and those from 1942 on must match.
  // For colour 0 or 7 both bounds are the record's size: the first comparison then covers the
  // whole record and the second covers no bytes.
  Check(std::memcmp(n.bytes.data(), loaded.bytes.data(), room_start) == 0 &&
            std::memcmp(n.bytes.data() + room_end, loaded.bytes.data() + room_end,
                        kNodeConfigSize - room_end) == 0,
        "a colour is set within its own room");
  // A room of 11 bytes is the length byte and 10 characters, hence the cut.
  if (valid) Check(n.BbsColour(c) == sequence.substr(0, 10), "a colour set reads back cut to 10");
}

void SetClock(std::int64_t seconds) {
  StartEmulatedClock(seconds);
}

// The fields the door kit reads from the two records.
const std::vector<fuzz::RecordLayout>& Layouts() {
  // Built on the first call and kept, since the mutator asks for it on every mutation.
  static const std::vector<fuzz::RecordLayout> layouts = [] {
    // Each field is its offset, its size and whether it is a counted string; for a counted string
    // the size includes the length byte, as in RoomText.
    fuzz::RecordLayout drop{kDoorRecordSize,
                            {{0, 31, true},
                             {31, 47, true},
                             {78, 16, true},
                             {94, 9, true},
                             {103, 1036, true},
                             {1165, 4, false},
                             {1173, 4, false},
                             {1177, 4, false},
                             {1260, 2, false},
                             {1262, 2, false},
                             {1306, 1, false},
                             {1307, 4, false},
                             {1315, 1, false},
                             {1316, 1, false},
                             {kTimeLeftOffset, 2, false},
                             {1319, 1, false},
                             {1383, 1, false},
                             {1384, 1, false}}};
    fuzz::RecordLayout config{kNodeConfigSize,
                              {{501, 31, true},
                               {532, 700, true},
                               {5053, 1, false},
                               {5054, 2, false},
                               {5271, 9940, true}}};
    // The words from 1139 to 1161; the kit reads none at 1157.
    for (std::size_t offset = 1139; offset <= 1161; offset += 2)
      if (offset != 1157) drop.fields.push_back({offset, 2, false});
    for (std::size_t k = 0; k < std::size_t{kComputerTypeEntries}; ++k)
      config.fields.push_back({1232 + 16 * k, 16, true});
    for (const std::size_t offset : kColourOffsets) config.fields.push_back({offset, 11, true});
    // The drop record comes first and the node configuration second, the same order as in
    // input.files.
    return std::vector<fuzz::RecordLayout>{drop, config};
  }();
  return layouts;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned seed) {
  // The header size must be the one the target parses with, or the mutated fields would not fall
  // where the records are read.
  return fuzz::MutateRecordInput(data, size, max_size, seed, fuzz::drop_records::kHeaderSize,
                                 Layouts());
}

// One input is one door run: put the files in place, load both records, check the copies, move the
// clock on, write back and check the files. State that outlives a call is either reset here or
// tracked in the statics below.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const test_support::ScratchDir& drive_c = fuzz::DriveC();
  using namespace fuzz::drop_records;
  const fuzz::RecordInput input = fuzz::ParseRecordInput(data, size, kHeaderSize, 2);
  // The cast matters for the remainders below: a byte of 0xFF as a signed char would give -1 % 10
  // = -1, while 255 % 10 is 5.
  const auto header = [&](std::size_t i) { return static_cast<std::uint8_t>(input.header[i]); };
  const std::uint8_t flags = header(0);
  // One digit only, because the file names end in a single node digit.
  const std::uint8_t node = header(1) % 10;
  const int start_hour = header(2) % 24;
  const int start_minute = header(3) % 60;
  const std::uint8_t minutes = header(4);
  // 0 to 7 takes in the six colours and one number on either side of them.
  const int colour = header(5) % 8;
  // The length is cut to what the header has left after kColourSequenceAt, so the sequence never
  // runs into the file contents.
  const std::string colour_sequence = input.header.substr(
      kColourSequenceAt, std::min<std::size_t>(header(6), kHeaderSize - kColourSequenceAt));
  const std::string& drop = input.files[0];
  const std::string& config = input.files[1];

  // The files of the input's node, so that the directory holds this
  // input's only: the last input's are written over where this input has
  // the same file, and removed where not.
  static const std::string pce = fuzz::Directory(drive_c, "PCE");
  static std::string drop_path, config_path;
  static bool drop_file_left = false;  // the last input left a drop record file
  const std::string digit = std::to_string(node);
  const std::string this_drop_path = pce + "PCEDOOR.DA" + digit;
  const std::string this_config_path = pce + "EXPRESS.CF" + digit;
  // The directory flag wins over the file flag, as both would use the same name.
  const bool drop_present = (flags & kDropPresent) && !(flags & kDirectoryForDrop);
  const bool config_present = flags & kConfigPresent;
  // This must come before the statics are updated, as it removes what the last input left. A
  // directory under the same name also goes, since drop_file_left is then false and PutFile needs
  // a plain file's place.
  if (!drop_present || !drop_file_left || drop_path != this_drop_path) fuzz::RemoveEntry(drop_path);
  if (!config_present || config_path != this_config_path) fuzz::RemoveEntry(config_path);
  drop_path = this_drop_path;
  config_path = this_config_path;
  drop_file_left = drop_present && !(flags & kDropGoneBeforeSave);
  if (drop_present) fuzz::PutFile(drop_path, drop);
  if (flags & kDirectoryForDrop) mkdir(drop_path.c_str(), 0755);
  if (config_present) fuzz::PutFile(config_path, config);

  // Fresh run values keep an earlier input's loaded flags and UpdateTimeLeft from showing through.
  Kit = KitRunValues{};
  Kit.HomeDir = "C:\\PCE\\";
  Kit.KitNodeNumber = node;
  // A filler other than zero tells bytes that a short file left zeroed from bytes the load never
  // touched.
  DoorCopy.bytes.fill(0xEE);
  NodeConfigCopy.bytes.fill(0xEE);
  const std::int64_t start = test_support::LocalSeconds(2026, 12, 22, start_hour, start_minute, 0);
  // The clock is set before the load, which takes the door's start time from it.
  SetClock(start);
  const int load_status = RunHalting([] {
    LoadDoorRecord();
    LoadNodeConfig();
  });
  Check(load_status == 0, "loading the records never ends the run");

  // The expected copy is cut or padded to one record: a file of 100 bytes gives those 100 and then
  // zeros.
  std::string drop_loaded = drop.substr(0, kDoorRecordSize);
  drop_loaded.resize(kDoorRecordSize, '\0');
  std::string config_loaded = config.substr(0, kNodeConfigSize);
  config_loaded.resize(kNodeConfigSize, '\0');
  Check(Kit.DoorRecordLoaded == drop_present, "a drop record loads when its file is there");
  Check(Kit.NodeConfigLoaded == config_present,
        "a node configuration loads when its file is there");
  if (drop_present) {
    Check(AsString(DoorCopy.bytes) == drop_loaded, "the drop record copy is the file's bytes");
    Check(Kit.AnsiEnabled == (DoorCopy.bytes[1319] != 0), "ANSI as the drop record says");
    Check(Kit.LocalMode == (DoorCopy.bytes[1383] != 0), "local login as the drop record says");
    Check(Kit.TimeLeftAtStart == DoorCopy.TimeLeft(), "time left at start from the drop record");
    Check(Kit.DoorStartTime.hour == start_hour && Kit.DoorStartTime.minute == start_minute,
          "the door's start time is the clock's");
  } else {
    Check(AsString(DoorCopy.bytes) == std::string(kDoorRecordSize, '\xEE'),
          "no drop record leaves the copy as it was");
    Check(Kit.LocalMode && !Kit.AnsiEnabled, "no drop record: a local run without ANSI");
  }
  if (config_present) {
    Check(AsString(NodeConfigCopy.bytes) == config_loaded,
          "the node configuration copy is the file's bytes");
  } else {
    Check(AsString(NodeConfigCopy.bytes) == std::string(kNodeConfigSize, '\xEE'),
          "no node configuration leaves the copy as it was");
  }
  // These run whether or not the files were there, so the 0xEE filler serves as a test of overlong
  // length bytes too.
  CheckDoorTexts(DoorCopy);
  CheckNodeTexts(NodeConfigCopy);
  CheckSetColour(NodeConfigCopy, colour, colour_sequence);

  // The file goes after a successful load, so the write-back must cope with a record it has in
  // memory but no longer on disk.
  if ((flags & kDropGoneBeforeSave) && drop_present) fuzz::RemoveEntry(drop_path);
  if (flags & kTimeLeftNotUpdated) Kit.UpdateTimeLeft = false;
  // Up to 255 minutes pass, which can cross midnight: a start at 23:59 ends at 04:14 the next day.
  SetClock(start + minutes * 60);
  const int save_status = RunHalting([] { SaveDoorRecords(); });
  Check(save_status == 0, "writing the records back never ends the run");

  if (flags & kDirectoryForDrop) {
    Check(std::filesystem::is_directory(drop_path),
          "a directory of the drop record's name is left alone");
  } else if (!drop_present || (flags & kDropGoneBeforeSave)) {
    Check(!fuzz::Present(drop_path), "a drop record that is not there is not made");
  } else {
    // A short file is expected to grow to a whole record, because the padded copy is written in
    // full.
    std::string expected = drop_loaded;
    if (Kit.UpdateTimeLeft) {
      // The time left may go below zero and wraps as a 16-bit word: 10 minutes less 25 is -15, or
      // 0xFFF1, stored as F1 FF.
      const auto left = static_cast<std::uint16_t>(Kit.TimeLeftAtStart - minutes);
      expected[kTimeLeftOffset] = static_cast<char>(left & 0xFF);
      expected[kTimeLeftOffset + 1] = static_cast<char>(left >> 8);
    }
    if (drop.size() > kDoorRecordSize) expected += drop.substr(kDoorRecordSize);
    Check(fuzz::FileBytes(drop_path) == expected,
          "the write-back changes the time left only, and nothing beyond the record");
  }
  if (config_present) {
    // No field changes here, but a short file still grows to a whole record padded with zeros,
    // with or without a drop record beside it.
    std::string expected = config_loaded;
    if (config.size() > kNodeConfigSize) expected += config.substr(kNodeConfigSize);
    Check(fuzz::FileBytes(config_path) == expected,
          "the node configuration goes back as it was read");
  } else {
    Check(!fuzz::Present(config_path), "an absent node configuration stays absent");
  }
  return 0;
}
