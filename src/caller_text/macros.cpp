// @-macros: @NAME@ in caller text replaced by a field of the drop record or
// node configuration, a board counter, the kit version, the date or the time.
// "CLS@" clears the screen on the spot; the first unknown name ends the work.
#include "caller_text/macros.h"

#include <cstdint>
#include <string_view>

#include "caller_text/caller_output.h"
#include "console/text_format.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"

namespace {

// A name is collected up to and including its closing "@", 21 characters
// at most.
constexpr std::size_t kMaxCollectedName = 21;

// Every replacement rescans the line from its start, so a value holding its
// own macro (a caller whose location is "@LOCATION@") would be expanded for
// ever. Two bounds end that: a replacement that leaves the line as it was
// stops the expansion at once (the next pass would do the same again), and
// no line gets more than 255 replacements (a 255-character line holds at
// most 51 macros, so honest text never comes near it). What is left then
// stays as written.
constexpr int kMaxReplacements = 255;

enum class Macro {
  kUserName,
  kLocation,
  kBoardName,
  kSysop,
  kBbsLocation,
  kKitVersion,
  kSecLevels,
  kPhoneNr,
  kLastTime,
  kLastDate,
  kLastConf,
  kMPosted,
  kMReceived,
  kUps,
  kDowns,
  kRatio,
  kRatioType,
  kComputerType,
  kTimeDay,
  kTopUpCps,
  kTopDownCps,
  kDownBDay,
  kUpK,
  kDownK,
  kConfName,
  kCalls,
  kTimeLeft,
  kDate,
  kTime,
  kNodeNr,
  kTotalsCalls,
  kTodayCalls,
  kBaud,
  kMoreOff,
  kMoreOn,
  kCls,
};

struct MacroName {
  std::string_view name;
  Macro macro;
};

constexpr MacroName kMacros[] = {
    {"USERNAME@", Macro::kUserName},
    {"LOCATION@", Macro::kLocation},
    {"BOARDNAME@", Macro::kBoardName},
    {"SYSOP@", Macro::kSysop},
    {"BBSLOCATION@", Macro::kBbsLocation},
    {"KITVERSION@", Macro::kKitVersion},
    {"SECLEVELS@", Macro::kSecLevels},
    {"PHONENR@", Macro::kPhoneNr},
    {"LASTTIME@", Macro::kLastTime},
    {"LASTDATE@", Macro::kLastDate},
    {"LASTCONF@", Macro::kLastConf},
    {"MPOSTED@", Macro::kMPosted},
    {"MRECIVED@", Macro::kMReceived},
    {"UPS@", Macro::kUps},
    {"DOWNS@", Macro::kDowns},
    {"RATIO@", Macro::kRatio},
    {"RATIOTYPE@", Macro::kRatioType},
    {"COMPUTERTYPE@", Macro::kComputerType},
    {"TIMEDAY@", Macro::kTimeDay},
    {"TOPUPCPS@", Macro::kTopUpCps},
    {"TOPDOWNCPS@", Macro::kTopDownCps},
    {"DOWNBDAY@", Macro::kDownBDay},
    {"UPK@", Macro::kUpK},
    {"DOWNK@", Macro::kDownK},
    {"CONFNAME@", Macro::kConfName},
    {"CALLS@", Macro::kCalls},
    {"TIMELEFT@", Macro::kTimeLeft},
    {"DATE@", Macro::kDate},
    {"TIME@", Macro::kTime},
    {"NODENR@", Macro::kNodeNr},
    {"TOTALSCALLS@", Macro::kTotalsCalls},
    {"TODAYCALLS@", Macro::kTodayCalls},
    {"BAUD@", Macro::kBaud},
    {"MOREOFF@", Macro::kMoreOff},
    {"MOREON@", Macro::kMoreOn},
    {"CLS@", Macro::kCls},
};

CountedString Number(std::int32_t value) {
  return NumberToText(value, 0);
}

CountedString RatioTypeText(std::uint16_t type) {
  switch (type) {
    case 0:
      return "files+bytes";
    case 1:
      return "files only";
    case 2:
      return "bytes only";
    case 3:
      return "disabled";
    default:
      return "unknown";  // a type the BBS did not define
  }
}

// BBS.DAT that cannot be opened gives an empty value: no count is better
// than a made-up one in a bulletin.
CountedString BoardTotalText(bool today) {
  BoardTotals totals;
  if (!ReadBoardTotals(totals)) return {};
  return today ? Number(totals.TodayCalls()) : Number(totals.TotalCalls());
}

CountedString MacroValue(Macro macro) {
  const DoorRecord& door = DoorCopy;
  switch (macro) {
    case Macro::kUserName:
      return door.UserName();
    case Macro::kLocation:
      return door.Location();
    case Macro::kBoardName:
      return NodeConfigCopy.BoardName();
    case Macro::kSysop:
      return NodeConfigCopy.SysopName();
    case Macro::kBbsLocation:
      return NodeConfigCopy.BbsLocation();
    case Macro::kKitVersion:
      return "2.66";
    case Macro::kSecLevels:
      return Number(door.SecurityLevel());
    case Macro::kPhoneNr:
      return door.PhoneNumber();
    case Macro::kLastTime:
      return door.LastCallTime();
    case Macro::kLastDate:
      return door.LastCallDate();
    case Macro::kLastConf:
      return Number(door.LastConference());
    case Macro::kMPosted:
      return Number(door.MessagesPosted());
    case Macro::kMReceived:
      return Number(door.MessagesReceived());
    case Macro::kUps:
      return Number(door.Uploads());
    case Macro::kDowns:
      return Number(door.Downloads());
    case Macro::kRatio:
      return Number(door.Ratio());
    case Macro::kRatioType:
      return RatioTypeText(door.RatioType());
    // Beyond the 43 entries the table gives an empty name.
    case Macro::kComputerType:
      return NodeConfigCopy.ComputerTypeName(door.ComputerType());
    case Macro::kTimeDay:
      return Number(door.TimePerDay());
    case Macro::kTopUpCps:
      return Number(door.TopUploadCps());
    case Macro::kTopDownCps:
      return Number(door.TopDownloadCps());
    case Macro::kDownBDay:
      return Number(door.DownloadBytesPerDay());
    case Macro::kUpK:
      return Number(door.UploadKilobytes());
    case Macro::kDownK:
      return Number(door.DownloadKilobytes());
    case Macro::kConfName:
      LookupConference(door.CurrentConference());
      return ConferenceCopy.ConferenceName();
    case Macro::kCalls:
      return Number(door.CallCount());
    case Macro::kTimeLeft:
      return Number(door.TimeLeft());
    case Macro::kDate:
      return DateText('M');
    case Macro::kTime:
      return TimeText('E');
    case Macro::kNodeNr:
      return Number(door.NodeNumber());
    case Macro::kTotalsCalls:
      return BoardTotalText(false);
    case Macro::kTodayCalls:
      return BoardTotalText(true);
    case Macro::kBaud:
      return Kit.LocalMode ? CountedString("Local") : Number(door.BaudRate());
    case Macro::kMoreOff:
    case Macro::kMoreOn:
    case Macro::kCls:
      return {};
  }
  return {};
}

const MacroName* FindMacro(const CountedString& upper_name) {
  for (const MacroName& entry : kMacros) {
    if (entry.name == upper_name) return &entry;
  }
  return nullptr;
}

}  // namespace

void ExpandMacros(CountedString& line) {
  for (int replacements = 0; replacements < kMaxReplacements; ++replacements) {
    const std::size_t at = line.find('@');
    if (at == CountedString::npos) return;
    CountedString name;
    for (std::size_t i = at + 1; i < line.size() && name.size() < kMaxCollectedName; ++i) {
      name.push_back(line[i]);
      if (line[i] == '@') break;
    }
    const MacroName* entry = FindMacro(UpperText(name));
    if (entry == nullptr) return;  // this "@" and all after it stay as written

    CountedString rebuilt = line.substr(0, at);
    rebuilt += MacroValue(entry->macro);
    rebuilt.append(line, at + 1 + name.size(), CountedString::npos);
    CutTo(rebuilt, kMaxCountedString);
    if (entry->macro == Macro::kCls) CallerClearScreen();
    if (rebuilt == line) return;  // a value that reproduces its own macro
    line = std::move(rebuilt);
  }
}
