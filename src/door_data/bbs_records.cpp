// The BBS's records as the BBS writes them: fixed offsets into raw bytes,
// little-endian numbers, counted strings read within their room. Loading and
// writing back go through open retry loops because other nodes hold the same
// files.
#include "door_data/bbs_records.h"

#include "console/share_mode.h"
#include "console/text_format.h"
#include "door_data/kit_run_values.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/halt.h"

DoorRecord DoorCopy;
NodeConfig NodeConfigCopy;
ConferenceRecord ConferenceCopy;

namespace {

// An open is tried once and then retried until the counter passes this
// limit, with no pause: 21 attempts, 101 for the board totals.
constexpr int kRecordOpenLimit = 20;
constexpr int kBoardTotalsOpenLimit = 100;
constexpr int kHighestConference = 200;

// Room of the text fields: the length byte and the characters up to the next
// field.
constexpr std::size_t kComputerTypeRoom = 16;
constexpr std::size_t kBbsColourRoom = 11;
// Offsets of BbsColour1 .. BbsColour6.
constexpr std::size_t kBbsColourOffset[6] = {1920, 1931, 1942, 1953, 3662, 3673};
constexpr std::size_t kMessageBaseDirMax = 79;

template <std::size_t N>
std::uint16_t Word(const std::array<std::uint8_t, N>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

template <std::size_t N>
std::int32_t Long(const std::array<std::uint8_t, N>& bytes, std::size_t offset) {
  const std::uint32_t value = static_cast<std::uint32_t>(bytes[offset]) |
                              (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
                              (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
                              (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
  return static_cast<std::int32_t>(value);
}

// A counted string of the given room: a length byte larger than the room
// allows is read as the room's size, so nothing beyond the field is read.
template <std::size_t N>
CountedString Text(const std::array<std::uint8_t, N>& bytes, std::size_t offset, std::size_t room) {
  std::size_t length = bytes[offset];
  if (length > room - 1) length = room - 1;
  return CountedString(reinterpret_cast<const char*>(bytes.data() + offset + 1), length);
}

template <std::size_t N>
void SetText(std::array<std::uint8_t, N>& bytes, std::size_t offset, std::size_t room,
             const CountedString& text) {
  const std::size_t length = text.size() < room - 1 ? text.size() : room - 1;
  bytes[offset] = static_cast<std::uint8_t>(length);
  for (std::size_t i = 0; i < length; ++i)
    bytes[offset + 1 + i] = static_cast<std::uint8_t>(text[i]);
}

CountedString NodeFileName(const char* stem) {
  return Kit.HomeDir + stem + NumberToText(Kit.KitNodeNumber, 0);
}

CountedString DoorRecordPath() {
  return NodeFileName("PCEDOOR.DA");
}
CountedString NodeConfigPath() {
  return NodeFileName("EXPRESS.CF");
}

bool OpenWithRetries(RecordFile& file, const CountedString& path, std::uint16_t record_size,
                     int limit) {
  int attempts = 0;
  do {
    ++attempts;
    Kit.LastIoResult = OpenRecordFile(file, path, record_size);
  } while (Kit.LastIoResult != kDosOk && attempts <= limit);
  return Kit.LastIoResult == kDosOk;
}

// Reads the single record of a BBS file into bytes. A file shorter than the
// record leaves the missing bytes zero; the results of the read and the close
// are not looked at.
template <std::size_t N>
bool LoadRecordFile(const CountedString& path, std::array<std::uint8_t, N>& bytes) {
  if (!FileExists(path)) return false;
  SetShareMode(true, false);
  RecordFile file;
  if (!OpenWithRetries(file, path, static_cast<std::uint16_t>(N), kRecordOpenLimit)) return false;
  std::array<std::uint8_t, N> read{};
  ReadRecord(file, read.data());
  CloseRecordFile(file);
  bytes = read;
  return true;
}

// Rewrites the record at the start of its file under deny-all sharing. An
// open that fails every attempt skips the write without a word; a failing
// write or close is a run-time error.
template <std::size_t N>
bool OpenForWriteBack(RecordFile& file, const CountedString& path) {
  SetShareMode(false, false);
  return OpenWithRetries(file, path, static_cast<std::uint16_t>(N), kRecordOpenLimit);
}

template <std::size_t N>
void WriteBack(RecordFile& file, const std::array<std::uint8_t, N>& bytes) {
  CheckIo(WriteRecord(file, bytes.data()));
  CheckIo(CloseRecordFile(file));
}

}  // namespace

CountedString DoorRecord::UserName() const {
  return Text(bytes, 0, 31);
}
CountedString DoorRecord::Location() const {
  return Text(bytes, 31, 47);
}
CountedString DoorRecord::PhoneNumber() const {
  return Text(bytes, 78, 16);
}
CountedString DoorRecord::LastCallTime() const {
  return Text(bytes, 94, 9);
}
CountedString DoorRecord::LastCallDate() const {
  return Text(bytes, 103, 1036);
}
std::uint16_t DoorRecord::MessagesPosted() const {
  return Word(bytes, 1139);
}
std::uint16_t DoorRecord::MessagesReceived() const {
  return Word(bytes, 1141);
}
std::uint16_t DoorRecord::SecurityLevel() const {
  return Word(bytes, 1143);
}
std::uint16_t DoorRecord::LastConference() const {
  return Word(bytes, 1145);
}
std::uint16_t DoorRecord::CallCount() const {
  return Word(bytes, 1147);
}
std::uint16_t DoorRecord::Uploads() const {
  return Word(bytes, 1149);
}
std::uint16_t DoorRecord::Downloads() const {
  return Word(bytes, 1151);
}
std::uint16_t DoorRecord::Ratio() const {
  return Word(bytes, 1153);
}
std::uint16_t DoorRecord::RatioType() const {
  return Word(bytes, 1155);
}
std::uint16_t DoorRecord::ComputerType() const {
  return Word(bytes, 1159);
}
std::uint16_t DoorRecord::TimePerDay() const {
  return Word(bytes, 1161);
}
std::int32_t DoorRecord::DownloadBytesPerDay() const {
  return Long(bytes, 1165);
}
std::int32_t DoorRecord::UploadKilobytes() const {
  return Long(bytes, 1173);
}
std::int32_t DoorRecord::DownloadKilobytes() const {
  return Long(bytes, 1177);
}
std::uint16_t DoorRecord::TopUploadCps() const {
  return Word(bytes, 1260);
}
std::uint16_t DoorRecord::TopDownloadCps() const {
  return Word(bytes, 1262);
}
std::uint8_t DoorRecord::ComPort() const {
  return bytes[1306];
}
std::int32_t DoorRecord::BaudRate() const {
  return Long(bytes, 1307);
}
std::uint8_t DoorRecord::CurrentConference() const {
  return bytes[1315];
}
std::uint8_t DoorRecord::NodeNumber() const {
  return bytes[1316];
}
std::int16_t DoorRecord::TimeLeft() const {
  return static_cast<std::int16_t>(Word(bytes, 1317));
}
void DoorRecord::SetTimeLeft(std::int16_t minutes) {
  const auto value = static_cast<std::uint16_t>(minutes);
  bytes[1317] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[1318] = static_cast<std::uint8_t>(value >> 8);
}
bool DoorRecord::AnsiGraphics() const {
  return bytes[1319] != 0;
}
bool DoorRecord::LocalLogin() const {
  return bytes[1383] != 0;
}
std::uint8_t DoorRecord::ComDriver() const {
  return bytes[1384];
}

CountedString NodeConfig::BoardName() const {
  return Text(bytes, 501, 31);
}
CountedString NodeConfig::SysopName() const {
  return Text(bytes, 532, 700);
}
CountedString NodeConfig::ComputerTypeName(std::uint16_t k) const {
  if (k >= kComputerTypeEntries) return {};
  return Text(bytes, 1232 + kComputerTypeRoom * k, kComputerTypeRoom);
}

CountedString NodeConfig::BbsColour(int n) const {
  if (n < 1 || n > 6) return {};
  return Text(bytes, kBbsColourOffset[n - 1], kBbsColourRoom);
}
void NodeConfig::SetBbsColour(int n, const CountedString& sequence) {
  if (n < 1 || n > 6) return;
  SetText(bytes, kBbsColourOffset[n - 1], kBbsColourRoom, sequence);
}
std::uint8_t NodeConfig::PortIrq() const {
  return bytes[5053];
}
std::uint16_t NodeConfig::PortBase() const {
  return Word(bytes, 5054);
}
CountedString NodeConfig::BbsLocation() const {
  return Text(bytes, 5271, 9940);
}

CountedString ConferenceRecord::ConferenceName() const {
  return Text(bytes, 0, 17);
}
CountedString ConferenceRecord::MessageBasePath() const {
  return Text(bytes, 17, 674);
}
bool ConferenceRecord::MessageBaseEnabled() const {
  return bytes[691] != 0;
}

std::int32_t BoardTotals::TotalCalls() const {
  return Long(bytes, 0);
}
std::uint16_t BoardTotals::TodayCalls() const {
  return Word(bytes, 17);
}

void LoadDoorRecord() {
  if (!LoadRecordFile(DoorRecordPath(), DoorCopy.bytes)) return;
  Kit.AnsiEnabled = DoorCopy.AnsiGraphics();
  Kit.LocalMode = DoorCopy.LocalLogin();
  Kit.TimeLeftAtStart = DoorCopy.TimeLeft();
  Kit.UpdateTimeLeft = true;
  Kit.DoorStartTime = GetTime();
  Kit.DoorRecordLoaded = true;
}

void LoadNodeConfig() {
  if (LoadRecordFile(NodeConfigPath(), NodeConfigCopy.bytes)) Kit.NodeConfigLoaded = true;
}

void SaveDoorRecords() {
  if (Kit.DoorRecordLoaded) {
    RecordFile file;
    const bool opened = OpenForWriteBack<kDoorRecordSize>(file, DoorRecordPath());
    if (Kit.UpdateTimeLeft) DoorCopy.SetTimeLeft(TimeLeftNow());
    if (opened) WriteBack(file, DoorCopy.bytes);
  }
  if (Kit.NodeConfigLoaded) {
    RecordFile file;
    if (OpenForWriteBack<kNodeConfigSize>(file, NodeConfigPath()))
      WriteBack(file, NodeConfigCopy.bytes);
  }
}

void LookupConference(std::uint8_t number) {
  if (number > kHighestConference) return;
  SetShareMode(true, false);
  RecordFile file;
  if (!OpenWithRetries(file, Kit.HomeDir + "CONFER.CFG", kConferenceRecordSize, kRecordOpenLimit)) {
    Kit.MessageBaseDir = "NODIR";
    return;
  }
  // Conferences count from 1; conference 0 reads the first record as well.
  if (number >= 2) CheckIo(SeekRecord(file, number - 1u));
  ConferenceRecord record;
  CheckIo(ReadRecord(file, record.bytes.data()));
  CheckIo(CloseRecordFile(file));
  ConferenceCopy = record;
  const CountedString path = ConferenceCopy.MessageBasePath();
  if (!path.empty() && ConferenceCopy.MessageBaseEnabled()) {
    Kit.MessageBaseDir = path + "MSGBASE\\";
    CutTo(Kit.MessageBaseDir, kMessageBaseDirMax);
  } else {
    Kit.MessageBaseDir = "NODIR";
  }
}

bool ReadBoardTotals(BoardTotals& totals) {
  totals = {};
  RecordFile file;
  if (!OpenWithRetries(file, Kit.HomeDir + "BBS.DAT", kBoardTotalsSize, kBoardTotalsOpenLimit))
    return false;
  BoardTotals record;
  CheckIo(ReadRecord(file, record.bytes.data()));
  CheckIo(CloseRecordFile(file));
  totals = record;
  return true;
}
