// The ranking of the BBS's users by their number of calls: one pass over
// the user file fills the caller table, highest first, the sysop left out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/dos/counted_string.h"

inline constexpr std::uint16_t kUserRecordSize = 1781;
inline constexpr std::size_t kUserNameOffset = 0;
inline constexpr std::size_t kUserLocationOffset = 31;
inline constexpr std::size_t kUserCallCountOffset = 945;
// Characters of a name or location that the ranking keeps.
inline constexpr std::size_t kCallerTextLength = 25;
inline constexpr std::size_t kCallerTableSize = 300;

struct CallerEntry {
  CountedString Name = "NO ENTRY";      // at most 25 characters
  CountedString Location = "NO ENTRY";  // at most 25 characters
  std::int32_t Calls = 0;
};

// The ranking's entries stay where they were filled and only their 16-bit
// indices move, never the texts: a user who enters at the top moves 600
// bytes, so the scan costs about the same in any order of users.
static_assert(kCallerTableSize <= 0x10000, "an entry's index fits its 16 bits");
struct CallerRanking {
  std::array<CallerEntry, kCallerTableSize> entries;  // in the order they were filled
  // order[k]: the entry ranked k + 1 (entry k at first).
  std::array<std::uint16_t, kCallerTableSize> order = [] {
    std::array<std::uint16_t, kCallerTableSize> in_place{};
    for (std::size_t k = 0; k < kCallerTableSize; ++k) in_place[k] = static_cast<std::uint16_t>(k);
    return in_place;
  }();

  CallerEntry& operator[](std::size_t k) { return entries[order[k]]; }
  const CallerEntry& operator[](std::size_t k) const { return entries[order[k]]; }
};

// Entry k of the ranking (k from 1) is CallerTable[k - 1]. Entries 1 to
// CallerCount hold the accepted users in descending order of Calls, equal
// counts in file order; the rest hold the default entry.
extern CallerRanking CallerTable;
extern std::uint16_t CallerCount;

// Puts the default entry ("NO ENTRY", "NO ENTRY", 0) in all 300 entries.
void ClearCallerTable();
// Reads C:\BBS\USERS.DAT and fills the table. A file that cannot be opened
// or read ends the run through a run-time error.
void ScanUserFile();
// Takes one accepted user into the ranking: the user goes in front of the
// first entry with fewer calls, behind every entry with as many or more.
// When 300 entries are held already, the lowest entry falls out (or the
// user does, when no entry has fewer calls).
void RankCallers(const CallerEntry& candidate);
