// The BBS's data records as byte-exact copies of their raw records: typed
// accessors read and write the named fields, every other byte is carried
// through unchanged. Text fields never read beyond their room.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/dos/counted_string.h"

inline constexpr std::size_t kDoorRecordSize = 1704;
inline constexpr std::size_t kNodeConfigSize = 15211;
inline constexpr std::size_t kConferenceRecordSize = 718;
inline constexpr std::size_t kBoardTotalsSize = 131;
inline constexpr int kComputerTypeEntries = 43;

// Drop record PCEDOOR.DAn.
struct DoorRecord {
  std::array<std::uint8_t, kDoorRecordSize> bytes{};

  CountedString UserName() const;
  CountedString Location() const;
  CountedString PhoneNumber() const;
  CountedString LastCallTime() const;
  CountedString LastCallDate() const;
  std::uint16_t MessagesPosted() const;
  std::uint16_t MessagesReceived() const;
  std::uint16_t SecurityLevel() const;
  std::uint16_t LastConference() const;
  std::uint16_t CallCount() const;
  std::uint16_t Uploads() const;
  std::uint16_t Downloads() const;
  std::uint16_t Ratio() const;
  std::uint16_t RatioType() const;
  std::uint16_t ComputerType() const;
  std::uint16_t TimePerDay() const;
  std::int32_t DownloadBytesPerDay() const;
  std::int32_t UploadKilobytes() const;
  std::int32_t DownloadKilobytes() const;
  std::uint16_t TopUploadCps() const;
  std::uint16_t TopDownloadCps() const;
  std::uint8_t ComPort() const;
  std::int32_t BaudRate() const;
  std::uint8_t CurrentConference() const;
  std::uint8_t NodeNumber() const;
  std::int16_t TimeLeft() const;
  void SetTimeLeft(std::int16_t minutes);
  bool AnsiGraphics() const;
  bool LocalLogin() const;
  std::uint8_t ComDriver() const;
};

// Node configuration EXPRESS.CFn.
struct NodeConfig {
  std::array<std::uint8_t, kNodeConfigSize> bytes{};

  CountedString BoardName() const;
  CountedString SysopName() const;
  // Entry k (from 0) of the computer type names; empty beyond the 43 entries.
  CountedString ComputerTypeName(std::uint16_t k) const;
  // BbsColour1 .. BbsColour6 (n = 1..6), up to 10 characters each.
  CountedString BbsColour(int n) const;
  void SetBbsColour(int n, const CountedString& sequence);
  std::uint8_t PortIrq() const;
  std::uint16_t PortBase() const;
  CountedString BbsLocation() const;
};

// One conference of CONFER.CFG.
struct ConferenceRecord {
  std::array<std::uint8_t, kConferenceRecordSize> bytes{};

  CountedString ConferenceName() const;
  CountedString MessageBasePath() const;
  bool MessageBaseEnabled() const;
};

// The first record of BBS.DAT.
struct BoardTotals {
  std::array<std::uint8_t, kBoardTotalsSize> bytes{};

  std::int32_t TotalCalls() const;
  std::uint16_t TodayCalls() const;
};

// The memory copies that live for the whole run.
extern DoorRecord DoorCopy;
extern NodeConfig NodeConfigCopy;
extern ConferenceRecord ConferenceCopy;

void LoadDoorRecord();
void LoadNodeConfig();
void SaveDoorRecords();
void LookupConference(std::uint8_t number);
// Reads the first record of BBS.DAT (up to 101 open attempts). Returns false
// when the file cannot be opened; totals is then all zero.
bool ReadBoardTotals(BoardTotals& totals);
