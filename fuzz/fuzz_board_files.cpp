// Fuzz target: the conference lookup in CONFER.CFG and the board totals of
// BBS.DAT, read through the emulated DOS on a scratch drive C. A lookup must
// take the numbered record whole or end the run with a read error, leaving
// the copy as it was; the message base directory must come from the record
// and stay within 79 characters; the totals must be the first record's or
// all zero.
//
// Input: a record input (record_inputs.h, board_files) of the two files;
// the mutator works within their records' fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bbs_fixture.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "fuzz_support.h"
#include "platform/dos/dos_file.h"
#include "platform/runtime.h"

namespace {

using fuzz::Check;

constexpr std::size_t kMessageBaseDirMax = 79;
constexpr std::uint8_t kHighestConferenceNumber = 200;

template <std::size_t N>
std::string AsString(const std::array<std::uint8_t, N>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), N);
}

std::string RoomText(const std::string& record, std::size_t offset, std::size_t room) {
  const std::size_t length =
      std::min<std::size_t>(static_cast<std::uint8_t>(record[offset]), room - 1);
  return record.substr(offset + 1, length);
}

void CheckLookup(const std::string& file, bool present, std::uint8_t number) {
  const ConferenceRecord copy_before = ConferenceCopy;
  const std::string dir_before = Kit.MessageBaseDir;
  const int status = RunHalting([number] { LookupConference(number); });
  const bool unchanged = ConferenceCopy.bytes == copy_before.bytes;
  if (number > kHighestConferenceNumber) {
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

// The fields the lookup, the totals and the checks read.
const std::vector<fuzz::RecordLayout> kLayouts = {
    {kConferenceRecordSize, {{0, 17, true}, {17, 674, true}, {691, 1, false}}},
    {kBoardTotalsSize, {{0, 4, false}, {17, 2, false}}},
};

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned seed) {
  return fuzz::MutateRecordInput(data, size, max_size, seed, fuzz::board_files::kHeaderSize,
                                 kLayouts);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const test_support::ScratchDir& drive_c = fuzz::DriveC();
  using namespace fuzz::board_files;
  const fuzz::RecordInput input = fuzz::ParseRecordInput(data, size, kHeaderSize, 2);
  const std::uint8_t first = static_cast<std::uint8_t>(input.header[0]);
  const std::uint8_t second = static_cast<std::uint8_t>(input.header[1]);
  const std::uint8_t flags = static_cast<std::uint8_t>(input.header[2]);
  const std::string& conferences = input.files[0];
  const std::string& totals = input.files[1];
  const bool conferences_present = flags & kConferencesPresent;
  const bool totals_present = flags & kTotalsPresent;
  static const std::string pce = fuzz::Directory(drive_c, "PCE");
  if (conferences_present) {
    fuzz::PutFile(pce + "CONFER.CFG", conferences);
  } else {
    fuzz::RemoveEntry(pce + "CONFER.CFG");
  }
  if (totals_present) {
    fuzz::PutFile(pce + "BBS.DAT", totals);
  } else {
    fuzz::RemoveEntry(pce + "BBS.DAT");
  }
  Kit = KitRunValues{};
  Kit.HomeDir = "C:\\PCE\\";
  ConferenceCopy.bytes.fill(0xEE);

  // Without its file, what a lookup or the totals give depends on nothing
  // the input holds, while each tries to open the file 21 or 101 times:
  // those runs are made for the first input without the file only.
  static bool lookup_without_file_run = false;
  static bool totals_without_file_run = false;
  for (const std::uint8_t number : {first, second}) {
    if (conferences_present || number > kHighestConferenceNumber ||
        !std::exchange(lookup_without_file_run, true))
      CheckLookup(conferences, conferences_present, number);
  }
  if (totals_present || !std::exchange(totals_without_file_run, true))
    CheckBoardTotals(totals, totals_present);
  return 0;
}
