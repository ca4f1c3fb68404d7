// The ranking against a model of the exchange passes it replaces: append the
// user at the end, then swap neighbours (strictly fewer calls above more)
// until a pass swaps nothing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "app/user_file_scan.h"

namespace {

// Checks RankCallers against a slow but simple model that keeps every user and sorts after each
// arrival. Only strictly fewer calls cause a swap, so ties stay in order of arrival. The ranking
// lives in the globals CallerTable and CallerCount, which outlast a test, so ClearCallerTable has
// to run before a new set of users is ranked.
std::vector<CallerEntry> ExchangePassesModel(const std::vector<CallerEntry>& users) {
  std::vector<CallerEntry> table;
  for (const CallerEntry& user : users) {
    table.push_back(user);
    bool exchanged = true;
    while (exchanged) {
      exchanged = false;
      for (std::size_t i = 0; i + 1 < table.size(); ++i) {
        if (table[i].Calls < table[i + 1].Calls) {
          std::swap(table[i], table[i + 1]);
          exchanged = true;
        }
      }
    }
  }
  return table;
}

void ExpectTableMatchesModel(const std::vector<CallerEntry>& users) {
  ClearCallerTable();
  for (const CallerEntry& user : users) RankCallers(user);
  std::vector<CallerEntry> model = ExchangePassesModel(users);
  // The model has no size limit, so only its leading entries count. An entry pushed off the end
  // could never return, as later arrivals only move others down.
  std::size_t kept = std::min(model.size(), kCallerTableSize);
  ASSERT_EQ(CallerCount, kept);
  for (std::size_t k = 0; k < kCallerTableSize; ++k) {
    // Slots past the kept entries must still hold the default entry.
    CallerEntry expected = k < kept ? model[k] : CallerEntry{};
    ASSERT_EQ(CallerTable[k].Name, expected.Name) << "entry " << k + 1;
    ASSERT_EQ(CallerTable[k].Location, expected.Location) << "entry " << k + 1;
    ASSERT_EQ(CallerTable[k].Calls, expected.Calls) << "entry " << k + 1;
  }
}

TEST(RankCallers, MatchesExchangePassesOnRandomFiles) {
  struct Case {
    std::size_t users;
    std::uint16_t max_calls;  // small ranges give many ties
  };
  // Sizes 299 to 301 straddle the full table; a maximum of 0 makes all users tie, leaving arrival
  // order to decide.
  const Case cases[] = {{0, 10},   {1, 10},   {2, 0},   {3, 65535}, {50, 3},      {299, 20},
                        {300, 20}, {301, 20}, {301, 0}, {450, 5},   {450, 65535}, {600, 40}};
  // The fixed seed makes a failing case repeatable.
  std::mt19937 random(1997);
  for (const Case& c : cases) {
    std::vector<CallerEntry> users;
    for (std::size_t i = 0; i < c.users; ++i) {
      std::uint16_t calls = std::uniform_int_distribution<int>(0, c.max_calls)(random);
      users.push_back({"USER " + std::to_string(i), "PLACE " + std::to_string(i), calls});
    }
    SCOPED_TRACE(testing::Message() << c.users << " users, calls 0.." << c.max_calls);
    ExpectTableMatchesModel(users);
  }
}

TEST(RankCallers, OrderedAndReversedFilesBeyondTheTable) {
  for (bool ascending : {true, false}) {
    std::vector<CallerEntry> users;
    // Halving yields ties: ascending counts run 0, 0, 1, 1 up to 249, descending ones 250, 249,
    // 249 down to 0.
    for (int i = 0; i < 500; ++i)
      users.push_back(
          {std::string("U").append(std::to_string(i)), "", ascending ? i / 2 : (500 - i) / 2});
    SCOPED_TRACE(ascending ? "ascending" : "descending");
    ExpectTableMatchesModel(users);
  }
}

TEST(RankCallers, FullTableKeepsTheBestAndRejectsTheRest) {
  ClearCallerTable();
  for (int i = 0; i < 300; ++i) RankCallers({"FIRST", "", 10});
  RankCallers({"LATE TIE", "", 10});  // as many calls as the last entry: falls out
  RankCallers({"LATE BEST", "", 11});
  EXPECT_EQ(CallerCount, 300);
  EXPECT_EQ(CallerTable[0].Name, "LATE BEST");
  // LATE BEST pushed one FIRST off the end, and LATE TIE must appear nowhere.
  for (std::size_t k = 1; k < 300; ++k) EXPECT_EQ(CallerTable[k].Name, "FIRST");
}

TEST(ClearCallerTable, PutsTheDefaultEntryEverywhere) {
  // Rising counts put each new entry on top, so the clear has used slots to reset.
  for (int i = 0; i < 20; ++i) RankCallers({"X", "Y", i});
  ClearCallerTable();
  EXPECT_EQ(CallerCount, 0);
  for (std::size_t k = 0; k < kCallerTableSize; ++k) {
    const CallerEntry& entry = CallerTable[k];
    EXPECT_EQ(entry.Name, "NO ENTRY");
    EXPECT_EQ(entry.Location, "NO ENTRY");
    EXPECT_EQ(entry.Calls, 0);
  }
}

}  // namespace
