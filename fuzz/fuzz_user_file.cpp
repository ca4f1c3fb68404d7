// Fuzz target: the scan of C:\BBS\USERS.DAT and the caller ranking, through
// the emulated DOS on a scratch drive C. The table the scan leaves must be
// the users of the file, sysop left out, ranked by calls with ties in file
// order and cut to the table's size; a trailing partial record must end the
// scan with a read error.
//
// Input: a record input (record_inputs.h, user_file) of the user file; the
// mutator works within its records' fields.
#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "app/user_file_scan.h"
#include "bbs_fixture.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "fuzz_support.h"
#include "platform/dos/dos_file.h"
#include "platform/runtime.h"

namespace {

using fuzz::Check;

constexpr std::size_t kSysopOffset = 532;

// Writes the file the scan reads: the input's whole records `rounds` times
// in turn, then its partial record.
void PutUserFile(const std::string& path, const std::string& file, std::size_t rounds) {
  const std::size_t whole = file.size() / kUserRecordSize * kUserRecordSize;
  std::vector<iovec> pieces(rounds, iovec{const_cast<char*>(file.data()), whole});
  pieces.push_back({const_cast<char*>(file.data()) + whole, file.size() - whole});
  fuzz::PutFile(path, pieces);
}

// A text of the record as the ranking keeps it: the length byte trusted up
// to 25 characters (the name's room holds 30).
std::string KeptText(const std::string& file, std::size_t at) {
  const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(file[at]), 25);
  return file.substr(at + 1, length);
}

// The users of the file's whole records in file order, the sysop's left out.
std::vector<CallerEntry> FileUsers(const std::string& file, const std::string& sysop) {
  std::vector<CallerEntry> users;
  for (std::size_t at = 0; at + kUserRecordSize <= file.size(); at += kUserRecordSize) {
    CallerEntry user;
    user.Name = KeptText(file, at + kUserNameOffset);
    if (user.Name == sysop) continue;
    user.Location = KeptText(file, at + kUserLocationOffset);
    user.Calls = static_cast<std::uint8_t>(file[at + kUserCallCountOffset]) |
                 (static_cast<std::uint8_t>(file[at + kUserCallCountOffset + 1]) << 8);
    users.push_back(user);
  }
  return users;
}

// The ranking the scan must give of the users repeated `rounds` times in
// turn, as the users' places in `users`: ordered by calls (ties keep file
// order), at most the table's size.
std::vector<std::size_t> ExpectedRanking(const std::vector<CallerEntry>& users,
                                         std::size_t rounds) {
  const std::size_t n = users.size();
  std::vector<std::size_t> order(n * rounds);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return users[a % n].Calls > users[b % n].Calls;
  });
  if (order.size() > kCallerTableSize) order.resize(kCallerTableSize);
  for (std::size_t& at : order) at %= n;
  return order;
}

// The fields the scan and the checks read.
const std::vector<fuzz::RecordLayout> kLayouts = {
    {kUserRecordSize,
     {{kUserNameOffset, 31, true},
      {kUserLocationOffset, 31, true},
      {kUserCallCountOffset, 2, false}}},
};

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned seed) {
  return fuzz::MutateRecordInput(data, size, max_size, seed, fuzz::user_file::kHeaderSize,
                                 kLayouts);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const test_support::ScratchDir& drive_c = fuzz::DriveC();
  using namespace fuzz::user_file;
  const fuzz::RecordInput input = fuzz::ParseRecordInput(data, size, kHeaderSize, 1);
  const std::uint8_t flags = static_cast<std::uint8_t>(input.header[0]);
  const bool config_loaded = flags & kConfigLoaded;
  const bool sysop_is_first_user = flags & kSysopIsFirstUser;

  NodeConfigCopy = NodeConfig{};
  // A sysop's name longer than the header holds goes on in 's'.
  const std::uint8_t sysop_length = static_cast<std::uint8_t>(input.header[1]);
  std::string literal_sysop = input.header.substr(kSysopAt, sysop_length);
  literal_sysop.resize(sysop_length, 's');
  // A repeated file holds more users than the caller table.
  const std::string& file = input.files[0];
  const std::size_t whole_users = file.size() / kUserRecordSize;
  const std::size_t rounds =
      (flags & kRepeatedUsers) && whole_users > 0 ? kCallerTableSize / whole_users + 1 : 1;
  std::string sysop;
  if (config_loaded) {
    sysop = sysop_is_first_user && file.size() >= kUserRecordSize ? KeptText(file, kUserNameOffset)
                                                                  : literal_sysop;
    NodeConfigCopy.bytes[kSysopOffset] = static_cast<std::uint8_t>(sysop.size());
    std::copy(sysop.begin(), sysop.end(), NodeConfigCopy.bytes.begin() + kSysopOffset + 1);
  }
  static const std::string bbs = fuzz::Directory(drive_c, "BBS");
  PutUserFile(bbs + "USERS.DAT", file, rounds);
  Kit = KitRunValues{};
  Kit.NodeConfigLoaded = config_loaded;

  const int status = RunHalting([] {
    ClearCallerTable();
    ScanUserFile();
  });

  Check(status == (file.size() % kUserRecordSize == 0 ? 0 : kIoReadPastEof),
        "a whole file scans cleanly, a partial record is a read error");
  Check(CallerCount <= kCallerTableSize, "the table holds at most its size");
  for (std::size_t k = 0; k < CallerCount; ++k) {
    const CallerEntry& entry = CallerTable[k];
    Check(k == 0 || CallerTable[k - 1].Calls >= entry.Calls, "ranked by calls, highest first");
    Check(entry.Name != sysop, "the sysop is left out");
    Check(entry.Name.size() <= kCallerTextLength && entry.Location.size() <= kCallerTextLength,
          "names and locations are cut to 25 characters");
  }
  const std::vector<CallerEntry> users = FileUsers(file, sysop);
  const std::vector<std::size_t> expected = ExpectedRanking(users, rounds);
  Check(CallerCount == expected.size(), "every user of the file is ranked while there is room");
  static const CallerEntry kDefaultEntry;
  for (std::size_t k = 0; k < kCallerTableSize; ++k) {
    const CallerEntry& entry = CallerTable[k];
    const CallerEntry& e = k < expected.size() ? users[expected[k]] : kDefaultEntry;
    Check(entry.Name == e.Name && entry.Location == e.Location && entry.Calls == e.Calls,
          "each entry is the user of the file at that rank, the rest the default entry");
  }
  return 0;
}
