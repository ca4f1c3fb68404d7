// Fuzz target: the scan of C:\BBS\USERS.DAT and the caller ranking, through
// the emulated DOS on a scratch drive C. The table the scan leaves must be
// the users of the file, sysop left out, ranked by calls with ties in file
// order and cut to the table's size; a trailing partial record must end the
// scan with a read error.
//
// Input: a flag byte (bit 0: a node configuration with a sysop is loaded;
// bit 1: the file is built from 5-byte user descriptions instead of being the
// raw bytes that follow; bit 2: the sysop is the first user of the file), for
// a sysop of its own a length byte and the name, then the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// Names that share their first 25 characters in pairs, so that cutting to 25
// makes users equal, and one that is empty.
const char* const kNames[8] = {
    "ANN OSLO",
    "BOB",
    "",
    "JOHN DOE",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234",
    "ABCDEFGHIJKLMNOPQRSTUVWXY9876",
    "john doe",
    "JOHN DOE ",
};

// One user from 5 bytes: the name's length byte (kept as given, so it may
// exceed the name), which name and location, the location's length, calls.
// The fields are written over a record of the tests' builder, made once.
std::string CompactUser(fuzz::Input& in) {
  static const std::string blank = test_support::UserRecordBytes({});
  const std::uint8_t name_length = in.Byte();
  const std::uint8_t which = in.Byte();
  const std::uint8_t location_length = in.Byte() % 31;
  const std::uint16_t calls = in.Word();
  std::string name = kNames[which & 7];
  name.resize(30, static_cast<char>('a' + (which >> 3) % 26));
  std::string location = kNames[(which >> 4) & 7];
  location.resize(location_length, '-');
  std::string record = blank;
  record[kUserNameOffset] = static_cast<char>(name_length);
  record.replace(kUserNameOffset + 1, name.size(), name);
  record[kUserLocationOffset] = static_cast<char>(location_length);
  record.replace(kUserLocationOffset + 1, location.size(), location);
  record[kUserCallCountOffset] = static_cast<char>(calls & 0xFF);
  record[kUserCallCountOffset + 1] = static_cast<char>(calls >> 8);
  return record;
}

std::string UserFile(fuzz::Input& in, bool compact) {
  if (!compact) return in.Rest();
  std::string file;
  while (in.size - in.at >= 5) file += CompactUser(in);
  // Bytes left over stand for a trailing partial record.
  file.append((in.size - in.at) * 300, 'p');
  return file;
}

// A text of the record as the ranking keeps it: the length byte trusted up
// to 25 characters (the name's room holds 30).
std::string KeptText(const std::string& file, std::size_t at) {
  const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(file[at]), 25);
  return file.substr(at + 1, length);
}

// The ranking the scan must give: every whole record in file order, the
// sysop's left out, ordered by calls (ties keep file order), at most the
// table's size.
std::vector<CallerEntry> ExpectedRanking(const std::string& file, const std::string& sysop) {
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
  std::stable_sort(users.begin(), users.end(),
                   [](const CallerEntry& a, const CallerEntry& b) { return a.Calls > b.Calls; });
  if (users.size() > kCallerTableSize) users.resize(kCallerTableSize);
  return users;
}

std::string Seed(std::uint8_t flags, const std::vector<std::string>& users) {
  std::string seed(1, static_cast<char>(flags));
  for (const std::string& user : users) seed += user;
  return seed;
}

// A compact user description: length byte, which name, location length, calls.
std::string Compact(std::uint8_t length, std::uint8_t which, std::uint16_t calls) {
  return std::string{static_cast<char>(length), static_cast<char>(which), 9} +
         fuzz::WordBytes(calls);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using test_support::UserFileBytes;
  std::vector<std::string> many;
  for (int i = 0; i < 400; ++i)
    many.push_back(Compact(static_cast<std::uint8_t>(i % 40), static_cast<std::uint8_t>(i),
                           static_cast<std::uint16_t>((i * 7919) % 1000)));
  fuzz::WriteSeedsIfAsked({
      Seed(0, {UserFileBytes({{"ANN", "OSLO", 5}, {"BOB", "RIGA", 9}})}),
      Seed(1, {"\x08JOHN DOE", UserFileBytes({{"JOHN DOE", "HERE", 90}, {"ANN", "", 3}})}),
      Seed(0, {UserFileBytes({{"ANN", "OSLO", 5}}), std::string(100, 'x')}),
      Seed(7, {Compact(3, 0, 4), Compact(255, 4, 8), Compact(3, 0, 4), Compact(0, 2, 9)}),
      Seed(2, many),
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const test_support::ScratchDir& drive_c = fuzz::DriveC();
  fuzz::Input in{data, size};
  const std::uint8_t flags = in.Byte();
  const bool config_loaded = flags & 1;
  const bool sysop_is_first_user = flags & 4;

  NodeConfigCopy = NodeConfig{};
  std::string literal_sysop;
  if (config_loaded && !sysop_is_first_user) {
    const std::uint8_t length = in.Byte();
    literal_sysop = in.Bytes(length);
    literal_sysop.resize(length, 's');
  }
  const std::string file = UserFile(in, flags & 2);
  std::string sysop;
  if (config_loaded) {
    sysop = sysop_is_first_user && file.size() >= kUserRecordSize ? KeptText(file, kUserNameOffset)
                                                                  : literal_sysop;
    NodeConfigCopy.bytes[kSysopOffset] = static_cast<std::uint8_t>(sysop.size());
    std::copy(sysop.begin(), sysop.end(), NodeConfigCopy.bytes.begin() + kSysopOffset + 1);
  }
  drive_c.Write("BBS/USERS.DAT", file);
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
  const std::vector<CallerEntry> expected = ExpectedRanking(file, sysop);
  Check(CallerCount == expected.size(), "every user of the file is ranked while there is room");
  for (std::size_t k = 0; k < kCallerTableSize; ++k) {
    const CallerEntry& entry = CallerTable[k];
    const CallerEntry e = k < expected.size() ? expected[k] : CallerEntry{};
    Check(entry.Name == e.Name && entry.Location == e.Location && entry.Calls == e.Calls,
          "each entry is the user of the file at that rank, the rest the default entry");
  }
  return 0;
}
