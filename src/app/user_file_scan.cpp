// The scan of the BBS user file and the caller ranking. The user file is
// opened deny-write, so the BBS can still read it on other nodes meanwhile;
// while another node holds it in a way that refuses the open (its own scan,
// a write), the open is tried again for a few seconds.
#include "app/user_file_scan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "caller_text/caller_output.h"
#include "console/share_mode.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/halt.h"

CallerRanking CallerTable;
std::uint16_t CallerCount = 0;

namespace {

constexpr std::string_view kUserFilePath = "C:\\BBS\\USERS.DAT";
// Room of the name before the location at offset 31. Only 25 characters of
// either text are kept, so no read goes past the name's room or the record.
constexpr std::size_t kUserTextRoom = 30;

// A user file held by another node is waited for about 5 seconds: this many
// more opens, with this pause before each. Each open is a round of lock calls,
// which on a network file system all go to its server: the pause keeps a
// board's waiting nodes (40 at once on two machines) from flooding it and so
// delaying the node that holds the file.
constexpr int kHeldFileRetries = 50;
constexpr unsigned kHeldFilePauseMs = 100;

// The bytes of one whole user record (kUserRecordSize of them).
using UserRecord = const std::uint8_t*;

// A counted string of the record, read only within its room and cut to the
// characters the ranking keeps; a length byte beyond the room is not trusted.
std::string_view UserText(UserRecord record, std::size_t offset) {
  std::size_t length = std::min<std::size_t>(record[offset], kUserTextRoom);
  length = std::min(length, kCallerTextLength);
  return {reinterpret_cast<const char*>(record) + offset + 1, length};
}

std::uint16_t UserCallCount(UserRecord record) {
  return static_cast<std::uint16_t>(record[kUserCallCountOffset] |
                                    (record[kUserCallCountOffset + 1] << 8));
}

// Opens the user file; refused by another node's sharing (5, with the
// sharing violation as the extended error), the open is tried again until
// the wait is over.
std::uint16_t OpenUserFile(RecordFile& file) {
  for (int retries = 0;; ++retries) {
    const std::uint16_t error = OpenRecordFile(file, kUserFilePath, kUserRecordSize);
    if (error != kDosAccessDenied || LastOpenExtendedError() != kDosSharingViolation ||
        retries == kHeldFileRetries) {
      return error;
    }
    Delay(kHeldFilePauseMs);
  }
}

// Takes a user into the ranking, the texts copied into the entry it takes
// (a free one, or the one of the entry that falls out).
void RankUser(std::string_view name, std::string_view location, std::int32_t calls) {
  // Entries 1 to CallerCount are in order, so those with fewer calls than the
  // user form the tail: the user goes in front of the first of them. This is
  // where passes of neighbour exchanges would carry an appended entry.
  const auto fewer_calls = [](std::int32_t c, std::uint16_t entry) {
    return CallerTable.entries[entry].Calls < c;
  };
  std::uint16_t* const order = CallerTable.order.data();
  const auto rank = static_cast<std::size_t>(
      std::upper_bound(order, order + CallerCount, calls, fewer_calls) - order);
  if (rank == kCallerTableSize) return;  // full, and nobody has fewer calls
  // The entries below move a place down over the last place, which holds the
  // default entry of a table not yet full, or the entry that falls out.
  const std::size_t last = std::min<std::size_t>(CallerCount, kCallerTableSize - 1);
  const std::uint16_t taken = order[last];
  std::memmove(order + rank + 1, order + rank, (last - rank) * sizeof *order);
  order[rank] = taken;
  CallerEntry& entry = CallerTable.entries[taken];
  entry.Name.assign(name);
  entry.Location.assign(location);
  entry.Calls = calls;
  if (CallerCount < kCallerTableSize) ++CallerCount;
}

}  // namespace

void ClearCallerTable() {
  CallerTable = CallerRanking{};
  CallerCount = 0;
}

void RankCallers(const CallerEntry& candidate) {
  RankUser(candidate.Name, candidate.Location, candidate.Calls);
}

void ScanUserFile() {
  SetShareMode(true, false);
  RecordFile file;
  if (OpenUserFile(file) != kDosOk)
    CallerWriteLn("ERROR! FILE .\\USERS.DAT NOT FOUND. PLEASE READ THE DOCS!");
  // Without a node configuration there is no sysop name; then only users
  // with an empty name are left out.
  const CountedString sysop_name = Kit.NodeConfigLoaded ? NodeConfigCopy.SysopName() : "";
  for (;;) {
    bool at_end = false;
    CheckIo(RecordFileAtEnd(file, at_end));  // 103 on the unopened file
    if (at_end) break;
    UserRecord record = nullptr;
    CheckIo(ReadRecordInPlace(file, record));  // 100 on a trailing partial record
    std::string_view name = UserText(record, kUserNameOffset);
    if (name == sysop_name) continue;
    std::int32_t calls = UserCallCount(record);
    // A full table keeps the user only with more calls than its last entry;
    // the test spares building the entry of every user who would fall out.
    if (CallerCount == kCallerTableSize && calls <= CallerTable[kCallerTableSize - 1].Calls)
      continue;
    RankUser(name, UserText(record, kUserLocationOffset), calls);
  }
  CheckIo(CloseRecordFile(file));
}
