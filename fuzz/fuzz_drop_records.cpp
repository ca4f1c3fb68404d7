// Fuzz target: the drop record PCEDOOR.DAn and the node configuration
// EXPRESS.CFn, loaded and written back through the emulated DOS on a scratch
// drive C. A load must copy the file's bytes (missing ones zero) and nothing
// else; every counted string must stay within its room; a write-back must
// change only the time left and leave what lies beyond the record alone.
//
// Input: flags (bit 0: drop record present; bit 1: node configuration
// present; bit 2: a directory stands where the drop record would be; bit 3:
// the drop record is gone again before the write-back; bit 4: the time left
// is not updated; bit 5: the drop record file is short; bit 6: the node
// configuration file is short), the node digit, start hour and minute,
// minutes until the write-back, the two file lengths and pattern seeds, a
// BBS colour to set (number, length, sequence), then patches of the files
// (target, offset, length, bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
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

constexpr std::size_t kTimeLeftOffset = 1317;

template <std::size_t N>
std::string AsString(const std::array<std::uint8_t, N>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The counted string a field of this room holds: the length byte trusted up
// to the room's size.
template <std::size_t N>
std::string RoomText(const std::array<std::uint8_t, N>& bytes, std::size_t offset,
                     std::size_t room) {
  const std::size_t length = std::min<std::size_t>(bytes[offset], room - 1);
  return std::string(reinterpret_cast<const char*>(bytes.data()) + offset + 1, length);
}

void CheckDoorTexts(const DoorRecord& r) {
  const auto& b = r.bytes;
  Check(r.UserName() == RoomText(b, 0, 31), "user name within its room");
  Check(r.Location() == RoomText(b, 31, 47), "location within its room");
  Check(r.PhoneNumber() == RoomText(b, 78, 16), "phone number within its room");
  Check(r.LastCallTime() == RoomText(b, 94, 9), "last call time within its room");
  Check(r.LastCallDate() == RoomText(b, 103, 1036), "last call date within its room");
  Check(
      r.TimeLeft() == static_cast<std::int16_t>(b[kTimeLeftOffset] | (b[kTimeLeftOffset + 1] << 8)),
      "time left is the signed word at its offset");
}

constexpr std::size_t kColourOffsets[6] = {1920, 1931, 1942, 1953, 3662, 3673};

void CheckNodeTexts(const NodeConfig& n) {
  const auto& b = n.bytes;
  Check(n.BoardName() == RoomText(b, 501, 31), "board name within its room");
  Check(n.SysopName() == RoomText(b, 532, 700), "sysop name within its room");
  Check(n.BbsLocation() == RoomText(b, 5271, 9940), "BBS location within its room");
  for (std::uint16_t k = 0; k < 50; ++k) {
    const std::string expected = k < kComputerTypeEntries ? RoomText(b, 1232 + 16 * k, 16) : "";
    Check(n.ComputerTypeName(k) == expected, "computer type names within their rooms");
  }
  for (int c = 0; c <= 7; ++c) {
    const std::string expected = c >= 1 && c <= 6 ? RoomText(b, kColourOffsets[c - 1], 11) : "";
    Check(n.BbsColour(c) == expected, "BBS colours within their rooms");
  }
}

// Setting a colour changes its own room only and reads back cut to 10.
void CheckSetColour(const NodeConfig& loaded, int c, const std::string& sequence) {
  NodeConfig n = loaded;
  n.SetBbsColour(c, sequence);
  const bool valid = c >= 1 && c <= 6;
  for (std::size_t i = 0; i < kNodeConfigSize; ++i) {
    const bool in_room = valid && i >= kColourOffsets[c - 1] && i < kColourOffsets[c - 1] + 11;
    Check(in_room || n.bytes[i] == loaded.bytes[i], "a colour is set within its own room");
  }
  if (valid) Check(n.BbsColour(c) == sequence.substr(0, 10), "a colour set reads back cut to 10");
}

struct RecordFileCase {
  std::string name;  // below drive C
  std::string bytes;
  bool present = false;
};

// A record file: a pattern of the record's size (short or with a tail),
// then the input's patches.
std::string PatternFile(std::size_t record_size, bool is_short, std::uint16_t length,
                        std::uint8_t seed) {
  const std::size_t size = is_short ? length % record_size : record_size + length % 64;
  return test_support::RawRecord(size, seed).bytes;
}

void ApplyPatches(fuzz::Input& in, std::string& drop, std::string& config) {
  while (!in.Done()) {
    std::string& file = in.Byte() & 1 ? config : drop;
    const std::uint16_t offset = in.Word();
    const std::string bytes = in.Bytes(in.Byte());
    if (file.empty()) continue;
    for (std::size_t i = 0; i < bytes.size(); ++i) file[(offset + i) % file.size()] = bytes[i];
  }
}

void SetClock(std::int64_t seconds) {
  StartEmulatedClock(seconds);
}

std::string Seed(std::uint8_t flags, std::uint8_t minutes, const std::string& patches) {
  std::string seed{static_cast<char>(flags), 3, 23, 58, static_cast<char>(minutes)};
  seed += fuzz::WordBytes(0) + "\x01" + fuzz::WordBytes(0) + "\x02";
  seed += std::string{1, 9} + "\x1b[0;1;36m";
  return seed + patches;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Drop record patches: a name of 255 characters, the time left, ANSI on.
  const std::string name = std::string{0, 0, 0, 4} + "\xff" + "JANE";
  const std::string time_left = std::string{0} + fuzz::WordBytes(kTimeLeftOffset) + "\x02\x1e\x00";
  const std::string ansi = std::string{0} + fuzz::WordBytes(1319) + "\x01\x01";
  const std::string sysop = std::string{1} + fuzz::WordBytes(532) + "\x04\x03" + "BOB";
  fuzz::WriteSeedsIfAsked({
      Seed(3, 2, time_left + ansi + sysop),
      Seed(3 | 8, 30, name),
      Seed(1 | 32 | 64, 0, time_left),
      Seed(2 | 4 | 16, 90, sysop),
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const test_support::ScratchDir& drive_c = fuzz::DriveC();
  fuzz::Input in{data, size};
  const std::uint8_t flags = in.Byte();
  const std::uint8_t node = in.Byte() % 10;
  const int start_hour = in.Byte() % 24;
  const int start_minute = in.Byte() % 60;
  const std::uint8_t minutes = in.Byte();
  const std::uint16_t drop_length = in.Word();
  const std::uint8_t drop_seed = in.Byte();
  const std::uint16_t config_length = in.Word();
  const std::uint8_t config_seed = in.Byte();
  const int colour = in.Byte() % 8;
  const std::string colour_sequence = in.Bytes(in.Byte());
  std::string drop = PatternFile(kDoorRecordSize, flags & 32, drop_length, drop_seed);
  std::string config = PatternFile(kNodeConfigSize, flags & 64, config_length, config_seed);
  ApplyPatches(in, drop, config);

  const std::string digit = std::to_string(node);
  const std::string drop_name = "PCE/PCEDOOR.DA" + digit;
  const std::string config_name = "PCE/EXPRESS.CF" + digit;
  std::filesystem::remove_all(drive_c.File(drop_name));
  std::filesystem::remove_all(drive_c.File(config_name));
  const bool drop_present = (flags & 1) && !(flags & 4);
  const bool config_present = flags & 2;
  if (drop_present) drive_c.Write(drop_name, drop);
  if (flags & 4) std::filesystem::create_directories(drive_c.File(drop_name));
  if (config_present) drive_c.Write(config_name, config);

  Kit = KitRunValues{};
  Kit.HomeDir = "C:\\PCE\\";
  Kit.KitNodeNumber = node;
  DoorCopy.bytes.fill(0xEE);
  NodeConfigCopy.bytes.fill(0xEE);
  const std::int64_t start = test_support::LocalSeconds(2026, 12, 22, start_hour, start_minute, 0);
  SetClock(start);
  const int load_status = RunHalting([] {
    LoadDoorRecord();
    LoadNodeConfig();
  });
  Check(load_status == 0, "loading the records never ends the run");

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
  CheckDoorTexts(DoorCopy);
  CheckNodeTexts(NodeConfigCopy);
  CheckSetColour(NodeConfigCopy, colour, colour_sequence);

  if ((flags & 8) && drop_present) std::filesystem::remove(drive_c.File(drop_name));
  if (flags & 16) Kit.UpdateTimeLeft = false;
  const std::string drop_before = drive_c.Exists(drop_name) ? drive_c.Read(drop_name) : "";
  const std::string config_before = drive_c.Exists(config_name) ? drive_c.Read(config_name) : "";
  SetClock(start + minutes * 60);
  const int save_status = RunHalting([] { SaveDoorRecords(); });
  Check(save_status == 0, "writing the records back never ends the run");

  if (flags & 4) {
    Check(std::filesystem::is_directory(drive_c.File(drop_name)),
          "a directory of the drop record's name is left alone");
  } else if (!drop_present || (flags & 8)) {
    Check(!drive_c.Exists(drop_name), "a drop record that is not there is not made");
  } else {
    std::string expected = drop_loaded;
    if (Kit.UpdateTimeLeft) {
      const auto left = static_cast<std::uint16_t>(Kit.TimeLeftAtStart - minutes);
      expected[kTimeLeftOffset] = static_cast<char>(left & 0xFF);
      expected[kTimeLeftOffset + 1] = static_cast<char>(left >> 8);
    }
    if (drop_before.size() > kDoorRecordSize) expected += drop_before.substr(kDoorRecordSize);
    Check(drive_c.Read(drop_name) == expected,
          "the write-back changes the time left only, and nothing beyond the record");
  }
  if (config_present) {
    std::string expected = config_loaded;
    if (config_before.size() > kNodeConfigSize) expected += config_before.substr(kNodeConfigSize);
    Check(drive_c.Read(config_name) == expected, "the node configuration goes back as it was read");
  } else {
    Check(!drive_c.Exists(config_name), "an absent node configuration stays absent");
  }
  return 0;
}
