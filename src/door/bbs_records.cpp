// PLACEHOLDER: replaced by the real implementation.
#include "door/bbs_records.h"

// Holds the door, node and conference records as program-wide objects and answers every query on
// them with a constant: empty text, 0 or false. The load, save, lookup and set calls change
// nothing, so the answers do not depend on the order of calls. Callers must therefore cope with
// empty and zero fields.
DoorRecord DoorCopy;
NodeConfig NodeConfigCopy;
ConferenceRecord ConferenceCopy;
CountedString DoorRecord::UserName() const { return {}; }
CountedString DoorRecord::Location() const { return {}; }
CountedString DoorRecord::PhoneNumber() const { return {}; }
CountedString DoorRecord::LastCallTime() const { return {}; }
CountedString DoorRecord::LastCallDate() const { return {}; }
std::uint16_t DoorRecord::MessagesPosted() const { return 0; }
std::uint16_t DoorRecord::MessagesReceived() const { return 0; }
std::uint16_t DoorRecord::SecurityLevel() const { return 0; }
std::uint16_t DoorRecord::LastConference() const { return 0; }
std::uint16_t DoorRecord::CallCount() const { return 0; }
std::uint16_t DoorRecord::Uploads() const { return 0; }
std::uint16_t DoorRecord::Downloads() const { return 0; }
std::uint16_t DoorRecord::Ratio() const { return 0; }
// 0 is a defined type to the macros: RatioTypeText turns it into "files+bytes", not "unknown".
std::uint16_t DoorRecord::RatioType() const { return 0; }
std::uint16_t DoorRecord::ComputerType() const { return 0; }
std::uint16_t DoorRecord::TimePerDay() const { return 0; }
std::int32_t DoorRecord::DownloadBytesPerDay() const { return 0; }
std::int32_t DoorRecord::UploadKilobytes() const { return 0; }
std::int32_t DoorRecord::DownloadKilobytes() const { return 0; }
std::uint16_t DoorRecord::TopUploadCps() const { return 0; }
std::uint16_t DoorRecord::TopDownloadCps() const { return 0; }
std::uint8_t DoorRecord::ComPort() const { return 0; }
std::int32_t DoorRecord::BaudRate() const { return 0; }
std::uint8_t DoorRecord::CurrentConference() const { return 0; }
std::uint8_t DoorRecord::NodeNumber() const { return 0; }
std::int16_t DoorRecord::TimeLeft() const { return 0; }
// The argument is dropped, so TimeLeft still answers 0 afterwards.
void DoorRecord::SetTimeLeft(std::int16_t) {}
bool DoorRecord::AnsiGraphics() const { return false; }
bool DoorRecord::LocalLogin() const { return false; }
std::uint8_t DoorRecord::ComDriver() const { return 0; }
CountedString NodeConfig::BoardName() const { return {}; }
CountedString NodeConfig::SysopName() const { return {}; }
CountedString NodeConfig::ComputerTypeName(std::uint16_t) const { return {}; }
// Pipe codes 51 to 54 ask for colours 1 to 4; with an empty answer the code vanishes from the text
// and no colour changes.
CountedString NodeConfig::BbsColour(int) const { return {}; }
void NodeConfig::SetBbsColour(int, const CountedString&) {}
std::uint8_t NodeConfig::PortIrq() const { return 0; }
std::uint16_t NodeConfig::PortBase() const { return 0; }
CountedString NodeConfig::BbsLocation() const { return {}; }
CountedString ConferenceRecord::ConferenceName() const { return {}; }
CountedString ConferenceRecord::MessageBasePath() const { return {}; }
bool ConferenceRecord::MessageBaseEnabled() const { return false; }
std::int32_t BoardTotals::TotalCalls() const { return 0; }
std::uint16_t BoardTotals::TodayCalls() const { return 0; }
void LoadDoorRecord() {}
void LoadNodeConfig() {}
void SaveDoorRecords() {}
void LookupConference(std::uint8_t) {}
// The totals are reset before the false result, so a caller's old contents do not survive the
// call. BoardTotalText tests the result first and gives empty text instead of "0".
bool ReadBoardTotals(BoardTotals& totals) { totals = {}; return false; }
