// The MOSSGATE_ settings: read once from the environment, each value checked
// for its syntax and matched in any letter case. An empty value means what
// the unset variable means, except for a drive root, where it is malformed.
#include "platform/settings/host_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/host/shown_text.h"

// Turns environment variables into one HostSettings value and holds the copy the program runs
// with. ParseHostSettings goes through the variables in a fixed order, fetches each through
// Variable or Given and hands its text to the parser for its form, stopping with a message at the
// first bad value. Variable also records each name asked for, and the final pass over the
// environment needs that record complete to tell strangers from settings. Parsing changes nothing
// in force: a caller passes the result to UseHostSettings, and Settings then returns it.
extern char** environ;

namespace {

// Holds the defaults of HostSettings until UseHostSettings first assigns to it.
HostSettings settings_in_force;

// A drive root is the absolute path of a directory.
bool ValidDriveRoot(const std::string& value) {
  struct stat st;
  // The slash test comes first, so a relative or empty path is refused without touching the disk.
  // stat follows symbolic links, so a link to a directory passes.
  return value.starts_with('/') && stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool StartsInAnyCase(std::string_view text, std::string_view prefix) {
  // The size test must come first: substr would quietly shorten the piece of a text shorter than
  // the prefix.
  return text.size() >= prefix.size() && SameInAnyCase(text.substr(0, prefix.size()), prefix);
}

// One of a few words a setting takes, and what it sets.
template <typename Value>
struct Choice {
  std::string_view text;
  Value value;
};

constexpr Choice<UartChipType> kUartChoices[] = {{"8250B", UartChipType::k8250B},
                                                 {"16450", UartChipType::k16450},
                                                 {"16550", UartChipType::k16550},
                                                 {"16550A", UartChipType::k16550A}};
constexpr Choice<bool> kFossilChoices[] = {{"on", true}, {"1", true}, {"off", false}, {"0", false}};
constexpr Choice<MachineModel> kMachineChoices[] = {{"pc", MachineModel::kPc},
                                                    {"xt", MachineModel::kXt},
                                                    {"at", MachineModel::kAt},
                                                    {"ps2", MachineModel::kPs2}};
constexpr Choice<ScreenPresentation> kScreenChoices[] = {
    {"terminal", ScreenPresentation::kTerminal},
    {"plain", ScreenPresentation::kPlain},
    {"off", ScreenPresentation::kOff},
    {"auto", ScreenPresentation::kAuto}};

std::string MalformedMessage(const std::string& name, const std::string& value,
                             std::string_view accepted) {
  return "mossgate: malformed value of " + name + ": \"" + ShownValue(value) +
         "\"; accepted: " + std::string(accepted);
}

// The names the parser has looked up; a MOSSGATE_ variable of any other name
// is no setting, and gets a warning.
std::vector<std::string> names_read;

// The variable's value, empty when it is set so; nullopt when unset.
std::optional<std::string> Variable(const std::string& name) {
  // Noted before the lookup, so the name counts as a setting whether or not it is set. A setting
  // read by getenv alone would be reported as unknown by the last loop of ParseHostSettings.
  names_read.push_back(name);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A value that asks for something: set and not empty.
std::optional<std::string> Given(const std::string& name) {
  std::optional<std::string> value = Variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Sets value from the variable's word, in any letter case; an unset or
// empty variable keeps the default.
template <typename Value, std::size_t N>
bool ParseChoice(const std::string& name, const Choice<Value> (&choices)[N], Value& value,
                 std::string& error) {
  const std::optional<std::string> given = Given(name);
  if (!given) return true;
  std::string accepted;
  for (const Choice<Value>& choice : choices) {
    // The whole word must match, so 16550 cannot be taken for 16550A whatever the order of the
    // table.
    if (SameInAnyCase(*given, choice.text)) {
      value = choice.value;
      return true;
    }
    // The list for the message grows as words fail to match, so it is complete only when none did:
    // a bad UART value gives "8250B, 16450, 16550, 16550A".
    accepted += (accepted.empty() ? "" : ", ") + std::string(choice.text);
  }
  error = MalformedMessage(name, *given, accepted);
  return false;
}

bool ParseNumber(std::string_view text, long long low, long long high, long long& value) {
  // Eighteen digits stay below 10^18, which a long long holds, so the sum below cannot overflow.
  // Leading zeros count towards the limit. On failure value may already have been overwritten, so
  // callers use it only after true.
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high;
}

// YYYY-MM-DDTHH:MM:SS, a date and time DOS can be set to.
bool ParseClock(std::string_view text, std::int64_t& seconds) {
  // Fixing the length and the separators first lets every substr below take a known position.
  // ParseNumber then refuses signs and spaces within the fields.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  long long year, month, day, hour, minute, second;
  if (!ParseNumber(text.substr(0, 4), 1980, 2099, year) ||
      !ParseNumber(text.substr(5, 2), 1, 12, month) ||
      !ParseNumber(text.substr(8, 2), 1, 31, day) ||
      !ParseNumber(text.substr(11, 2), 0, 23, hour) ||
      !ParseNumber(text.substr(14, 2), 0, 59, minute) ||
      !ParseNumber(text.substr(17, 2), 0, 59, second)) {
    return false;
  }
  static constexpr int kDaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table gives February 29 days, and the second test takes the last one back in common years:
  // 2024-02-29 passes, 2023-02-29 does not, and 04-31 fails on the table alone. The month is
  // already known to be 1 to 12, so the index is in range.
  if (day > kDaysInMonth[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  std::tm tm = {};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  // timegm reads the fields as UTC, so the host's time zone and summer time do not shift them:
  // 1980-01-01T00:00:00 gives 315532800. mktime would make the result depend on the host.
  seconds = timegm(&tm);
  return true;
}

// HOST:PORT; the host is a name or address (an IPv6 address in brackets).
bool ParseHostPort(std::string_view text, long long lowest_port, AttachmentSetting& setting) {
  // The last colon separates the port, since an IPv6 address has colons of its own: [::1]:23
  // splits into [::1] and 23, and the brackets are then dropped.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  long long port;
  if (!ParseNumber(text.substr(colon + 1), lowest_port, 65535, port)) return false;
  if (host.front() == '[') {
    if (host.size() <= 2 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // Without brackets it is unclear where an address such as ::1 ends and the port begins, so
    // more than one colon is refused.
    return false;
  }
  setting.host = std::string(host);
  setting.port = static_cast<int>(port);
  return true;
}

}  // namespace

std::optional<AttachmentSetting> ParseAttachmentSetting(std::string_view value) {
  AttachmentSetting setting;
  // The options after the attachment, each at most once, in either order.
  const struct {
    std::string_view word;
    bool AttachmentSetting::*flag;
  } kOptions[] = {{",telnet", &AttachmentSetting::telnet}, {",utf8", &AttachmentSetting::utf8}};
  // Options are cut from the end until a pass finds none. With "stdio,telnet,utf8" the first pass
  // removes ",utf8", the second ",telnet", and the third ends the loop with "stdio" left.
  for (bool found = true; found;) {
    found = false;
    for (const auto& option : kOptions) {
      if (value.size() >= option.word.size() &&
          SameInAnyCase(value.substr(value.size() - option.word.size()), option.word)) {
        // A flag already set means the same word was given twice.
        if (setting.*option.flag) return std::nullopt;
        setting.*option.flag = true;
        value.remove_suffix(option.word.size());
        found = true;
      }
    }
  }
  if (value.starts_with("/")) {
    // A host serial device speaks no telnet.
    if (setting.telnet) return std::nullopt;
    // A serial device by any path, a link that socat makes included.
    struct stat info;
    const std::string path(value);
    // c_str would end at an embedded NUL, and stat would then check a shorter path than the one
    // stored.
    if (path.find('\0') != std::string::npos || stat(path.c_str(), &info) != 0 ||
        !S_ISCHR(info.st_mode)) {
      return std::nullopt;
    }
    setting.type = AttachmentSetting::Type::kDevice;
    setting.path = path;
    return setting;
  }
  long long n;
  if (SameInAnyCase(value, "stdio")) {
    setting.type = AttachmentSetting::Type::kStdio;
  } else if (StartsInAnyCase(value, "connect:")) {
    setting.type = AttachmentSetting::Type::kConnect;
    if (!ParseHostPort(value.substr(8), 1, setting)) return std::nullopt;
  } else if (StartsInAnyCase(value, "listen:")) {
    setting.type = AttachmentSetting::Type::kListen;
    // Listening accepts port 0, where connecting starts at 1.
    if (!ParseHostPort(value.substr(7), 0, setting)) return std::nullopt;
  } else if (StartsInAnyCase(value, "fd:") && ParseNumber(value.substr(3), 0, 1 << 30, n)) {
    setting.type = AttachmentSetting::Type::kFd;
    setting.fd = static_cast<int>(n);
  } else {
    return std::nullopt;
  }
  return setting;
}

bool ParseHostSettings(HostSettings& settings, std::string& error) {
  // Starting from the defaults keeps nothing of an earlier parse. After a failure settings holds
  // whatever was read before the bad value.
  settings = HostSettings{};
  auto malformed = [&](const std::string& name, const std::string& value,
                       std::string_view accepted) {
    error = MalformedMessage(name, value, accepted);
    return false;
  };

  names_read.clear();
  // Letters start at C, which fills element 2; A and B stay unset, and a variable naming either
  // ends up among the warnings.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    std::string name = std::string("MOSSGATE_DRIVE_") + letter;
    // Set but empty is no "unset": that would make drive C the host root.
    if (auto value = Variable(name)) {
      if (!ValidDriveRoot(*value))
        return malformed(name, *value, "the absolute path of a directory");
      settings.drive_roots[static_cast<std::size_t>(letter - 'A')] = value;
    }
  }
  for (int port = 1; port <= 8; ++port) {
    std::string name = "MOSSGATE_COM" + std::to_string(port);
    if (auto value = Given(name)) {
      auto attachment = ParseAttachmentSetting(*value);
      if (!attachment) {
        return malformed(name, *value,
                         "connect:HOST:PORT, listen:HOST:PORT, fd:N or stdio (each with an "
                         "optional \",telnet\"), or the absolute path of a serial device, "
                         "each with an optional \",utf8\"");
      }
      settings.com_attachments[static_cast<std::size_t>(port - 1)] = attachment;
    }
  }
  if (!ParseChoice("MOSSGATE_UART", kUartChoices, settings.uart, error) ||
      !ParseChoice("MOSSGATE_FOSSIL", kFossilChoices, settings.fossil, error) ||
      !ParseChoice("MOSSGATE_MACHINE", kMachineChoices, settings.machine, error)) {
    return false;
  }
  if (auto value = Given("MOSSGATE_CLOCK")) {
    std::int64_t seconds;
    if (!ParseClock(*value, seconds))
      return malformed("MOSSGATE_CLOCK", *value, "YYYY-MM-DDTHH:MM:SS, from 1980 to 2099");
    settings.clock_start = seconds;
  }
  if (!ParseChoice("MOSSGATE_SCREEN", kScreenChoices, settings.screen, error)) return false;
  // Any text is accepted here; no check is made of it.
  settings.screen_dump = Given("MOSSGATE_SCREEN_DUMP");

  // This must follow every lookup, or a valid setting not yet read would be warned about. Names
  // are compared exactly, unlike values: MOSSGATE_COM9 and MOSSGATE_uart both get a warning, which
  // does not make the parse fail.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (name.starts_with("MOSSGATE_") &&
        std::find(names_read.begin(), names_read.end(), name) == names_read.end()) {
      settings.warnings.push_back("mossgate: " + ShownValue(name) + " is no setting; ignored");
    }
  }
  return true;
}

bool SameInAnyCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    // Only A to Z are folded, so the host's locale has no say and other bytes must match exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // Equal sizes are checked first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Returns a reference to the shared object, so a caller that keeps it sees the new values after a
// later UseHostSettings.
const HostSettings& Settings() {
  return settings_in_force;
}

void UseHostSettings(const HostSettings& settings) {
  settings_in_force = settings;
}
