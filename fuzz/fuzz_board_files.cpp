// Fuzz target: the conference lookup in CONFER.CFG and the board totals of
// BBS.DAT, read through the emulated DOS on a scratch drive C. A lookup must
// take the numbered record whole or end the run with a read error, leaving
// the copy as it was; the message base directory must come from the record
// and stay within 79 characters; the totals must be the first record's or
// all zero.
//
// Input: two conference numbers, flags (bit 0: CONFER.CFG present; bit 1:
// BBS.DAT present), the number of conference records, the length of a
// trailing partial record, the length of BBS.DAT, a pattern seed, then
// patches (bit 0 of the first byte: BBS.DAT, else a conference record
// chosen by the next byte; offset; length; bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "bbs_fixture.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "fuzz_support.h"
#include "platform/dos/dos_file.h"
#include "platform/runtime.h"

namespace {

using fuzz::Check;

constexpr std::size_t kMessageBaseDirMax = 79;

template <std::size_t N>
std::string AsString(const std::array<std::uint8_t, N>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string RoomText(const std::string& record, std::size_t offset, std::size_t room) {
  const std::size_t length =
      std::min<std::size_t>(static_cast<std::uint8_t>(record[offset]), room - 1);
  return record.substr(offset + 1, length);
}

// Conference r: a name, a path whose length grows past what the directory
// can hold, a message base on two of three.
std::string ConferenceBytes(int r, std::uint8_t seed) {
  const std::string path = "C:\\" + std::string(static_cast<std::size_t>(r * 7 % 90), 'M');
  return test_support::RawRecord(kConferenceRecordSize, seed + r)
      .Text(0, "CONF " + std::to_string(r))
      .Text(17, path)
      .Byte(691, r % 3 != 0)
      .bytes;
}

void CheckLookup(const std::string& file, bool present, std::uint8_t number) {
  const ConferenceRecord copy_before = ConferenceCopy;
  const std::string dir_before = Kit.MessageBaseDir;
  const int status = RunHalting([number] { LookupConference(number); });
  const bool unchanged = ConferenceCopy.bytes == copy_before.bytes;
  if (number > 200) {
    Check(status == 0 && unchanged && Kit.MessageBaseDir == dir_before,
          "a conference above 200 changes nothing");
    return;
  }
  if (!present) {
    Check(status == 0 && unchanged && Kit.MessageBaseDir == "NODIR",
          "without CONFER.CFG there is no message base directory");
    return;
  }
  const std::size_t index = number < 2 ? 0 : number - 1u;
  if ((index + 1) * kConferenceRecordSize > file.size()) {
    Check(status == kIoReadPastEof, "a conference beyond the file is a read error");
    Check(unchanged && Kit.MessageBaseDir == dir_before,
          "a failed lookup leaves the copy and the directory as they were");
    return;
  }
  const std::string record = file.substr(index * kConferenceRecordSize, kConferenceRecordSize);
  Check(status == 0, "a conference within the file is read");
  Check(AsString(ConferenceCopy.bytes) == record, "the copy is the numbered record");
  Check(ConferenceCopy.ConferenceName() == RoomText(record, 0, 17),
        "the conference name stays within its room");
  const std::string path = RoomText(record, 17, 674);
  const std::string expected = !path.empty() && record[691] != 0
                                   ? (path + "MSGBASE\\").substr(0, kMessageBaseDirMax)
                                   : "NODIR";
  Check(Kit.MessageBaseDir == expected, "the message base directory is the record's path");
  Check(Kit.MessageBaseDir.size() <= kMessageBaseDirMax,
        "the message base directory holds at most 79 characters");
}

void CheckBoardTotals(const std::string& file, bool present) {
  BoardTotals totals;
  totals.bytes.fill(0xEE);
  bool read = false;
  const int status = RunHalting([&] { read = ReadBoardTotals(totals); });
  const bool zero = AsString(totals.bytes) == std::string(kBoardTotalsSize, '\0');
  if (!present) {
    Check(status == 0 && !read && zero, "without BBS.DAT the totals are zero");
  } else if (file.size() < kBoardTotalsSize) {
    Check(status == kIoReadPastEof && zero, "a short BBS.DAT is a read error, totals zero");
  } else {
    Check(status == 0 && read, "BBS.DAT with a whole record is read");
    Check(AsString(totals.bytes) == file.substr(0, kBoardTotalsSize),
          "the totals are the first record");
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<std::uint8_t>(file[i]));
    };
    Check(totals.TotalCalls() ==
              static_cast<std::int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24),
          "total calls are the long at 0");
    Check(totals.TodayCalls() == (byte(17) | byte(18) << 8), "calls today are the word at 17");
  }
}

std::string Seed(std::uint8_t a, std::uint8_t b, std::uint8_t flags, std::uint8_t records,
                 std::uint8_t partial, std::uint8_t totals_length) {
  return std::string{static_cast<char>(a),
                     static_cast<char>(b),
                     static_cast<char>(flags),
                     static_cast<char>(records),
                     static_cast<char>(partial),
                     static_cast<char>(totals_length),
                     1};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string long_path = std::string{0, 3} + fuzz::WordBytes(17) + "\x02\xff\x01";
  fuzz::WriteSeedsIfAsked({
      Seed(1, 3, 3, 5, 0, 131),
      Seed(0, 201, 1, 1, 100, 200),
      Seed(200, 14, 3, 200, 0, 130),
      Seed(2, 4, 2, 0, 0, 131) + long_path,
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const test_support::ScratchDir& drive_c = fuzz::DriveC();
  fuzz::Input in{data, size};
  const std::uint8_t first = in.Byte();
  const std::uint8_t second = in.Byte();
  const std::uint8_t flags = in.Byte();
  const int records = in.Byte() % 203;
  const std::size_t partial = in.Byte() * 3u % kConferenceRecordSize;
  const std::size_t totals_length = in.Byte();
  const std::uint8_t seed = in.Byte();

  std::string conferences;
  for (int r = 0; r < records; ++r) conferences += ConferenceBytes(r + 1, seed);
  conferences += test_support::RawRecord(partial, seed).bytes;
  std::string totals = test_support::RawRecord(totals_length, seed).bytes;
  while (!in.Done()) {
    const std::uint8_t target = in.Byte();
    const std::size_t base = target & 1 ? 0 : in.Byte() * kConferenceRecordSize;
    std::string& file = target & 1 ? totals : conferences;
    const std::size_t offset = base + in.Word() % kConferenceRecordSize;
    const std::string bytes = in.Bytes(in.Byte());
    if (file.empty()) continue;
    for (std::size_t i = 0; i < bytes.size(); ++i) file[(offset + i) % file.size()] = bytes[i];
  }

  const bool conferences_present = flags & 1;
  const bool totals_present = flags & 2;
  std::filesystem::remove(drive_c.File("PCE/CONFER.CFG"));
  std::filesystem::remove(drive_c.File("PCE/BBS.DAT"));
  if (conferences_present) drive_c.Write("PCE/CONFER.CFG", conferences);
  if (totals_present) drive_c.Write("PCE/BBS.DAT", totals);
  Kit = KitRunValues{};
  Kit.HomeDir = "C:\\PCE\\";
  ConferenceCopy.bytes.fill(0xEE);

  CheckLookup(conferences, conferences_present, first);
  CheckLookup(conferences, conferences_present, second);
  CheckBoardTotals(totals, totals_present);
  return 0;
}
