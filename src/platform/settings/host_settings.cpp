// The MOSSGATE_ settings: read once from the environment, each value checked
// for its syntax. An empty value counts as unset.
#include "platform/settings/host_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

HostSettings settings_in_force;

// A drive root is the absolute path of a directory.
bool ValidDriveRoot(const std::string& value) {
  struct stat st;
  return value.front() == '/' && stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names the parser has looked up; a MOSSGATE_ variable of any other name
// is no setting, and gets a warning.
std::vector<std::string> names_read;

std::optional<std::string> Variable(const std::string& name) {
  names_read.push_back(name);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool ParseNumber(std::string_view text, long long low, long long high, long long& value) {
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
  if (day > kDaysInMonth[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  std::tm tm = {};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  seconds = timegm(&tm);
  return true;
}

// HOST:PORT; the host is a name or address (an IPv6 address in brackets).
bool ParseHostPort(std::string_view text, long long lowest_port, AttachmentSetting& setting) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view host = text.substr(0, colon);
  long long port;
  if (!ParseNumber(text.substr(colon + 1), lowest_port, 65535, port)) return false;
  if (host.front() == '[') {
    if (host.size() <= 2 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return false;
  }
  setting.host = std::string(host);
  setting.port = static_cast<int>(port);
  return true;
}

}  // namespace

std::optional<AttachmentSetting> ParseAttachmentSetting(std::string_view value) {
  AttachmentSetting setting;
  if (value.starts_with("/")) {
    // A serial device by any path, a link that socat makes included.
    struct stat info;
    const std::string path(value);
    if (path.find('\0') != std::string::npos || stat(path.c_str(), &info) != 0 ||
        !S_ISCHR(info.st_mode)) {
      return std::nullopt;
    }
    setting.type = AttachmentSetting::Type::kDevice;
    setting.path = path;
    return setting;
  }
  constexpr std::string_view kTelnetOption = ",telnet";
  if (value.ends_with(kTelnetOption)) {
    setting.telnet = true;
    value.remove_suffix(kTelnetOption.size());
  }
  long long n;
  if (value == "stdio") {
    setting.type = AttachmentSetting::Type::kStdio;
  } else if (value.starts_with("connect:")) {
    setting.type = AttachmentSetting::Type::kConnect;
    if (!ParseHostPort(value.substr(8), 1, setting)) return std::nullopt;
  } else if (value.starts_with("listen:")) {
    setting.type = AttachmentSetting::Type::kListen;
    if (!ParseHostPort(value.substr(7), 0, setting)) return std::nullopt;
  } else if (value.starts_with("fd:") && ParseNumber(value.substr(3), 0, 1 << 30, n)) {
    setting.type = AttachmentSetting::Type::kFd;
    setting.fd = static_cast<int>(n);
  } else {
    return std::nullopt;
  }
  return setting;
}

bool ParseHostSettings(HostSettings& settings, std::string& error) {
  settings = HostSettings{};
  auto malformed = [&](const std::string& name, const std::string& value) {
    error = "mossgate: malformed value of " + name + ": \"" + ShownValue(value) + "\"";
    return false;
  };

  names_read.clear();
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    std::string name = std::string("MOSSGATE_DRIVE_") + letter;
    if (auto value = Variable(name)) {
      if (!ValidDriveRoot(*value)) return malformed(name, *value);
      settings.drive_roots[static_cast<std::size_t>(letter - 'A')] = value;
    }
  }
  for (int port = 1; port <= 8; ++port) {
    std::string name = "MOSSGATE_COM" + std::to_string(port);
    if (auto value = Variable(name)) {
      auto attachment = ParseAttachmentSetting(*value);
      if (!attachment) return malformed(name, *value);
      settings.com_attachments[static_cast<std::size_t>(port - 1)] = attachment;
    }
  }
  if (auto value = Variable("MOSSGATE_UART")) {
    if (*value == "8250B") {
      settings.uart = UartChipType::k8250B;
    } else if (*value == "16450") {
      settings.uart = UartChipType::k16450;
    } else if (*value == "16550") {
      settings.uart = UartChipType::k16550;
    } else if (*value == "16550A") {
      settings.uart = UartChipType::k16550A;
    } else {
      return malformed("MOSSGATE_UART", *value);
    }
  }
  if (auto value = Variable("MOSSGATE_FOSSIL")) {
    if (*value == "on" || *value == "1") {
      settings.fossil = true;
    } else if (*value == "off" || *value == "0") {
      settings.fossil = false;
    } else {
      return malformed("MOSSGATE_FOSSIL", *value);
    }
  }
  if (auto value = Variable("MOSSGATE_MACHINE")) {
    if (*value == "pc") {
      settings.machine = MachineModel::kPc;
    } else if (*value == "xt") {
      settings.machine = MachineModel::kXt;
    } else if (*value == "at") {
      settings.machine = MachineModel::kAt;
    } else if (*value == "ps2") {
      settings.machine = MachineModel::kPs2;
    } else {
      return malformed("MOSSGATE_MACHINE", *value);
    }
  }
  if (auto value = Variable("MOSSGATE_CLOCK")) {
    std::int64_t seconds;
    if (!ParseClock(*value, seconds)) return malformed("MOSSGATE_CLOCK", *value);
    settings.clock_start = seconds;
  }
  if (auto value = Variable("MOSSGATE_SCREEN")) {
    if (*value == "terminal") {
      settings.screen = ScreenPresentation::kTerminal;
    } else if (*value == "plain") {
      settings.screen = ScreenPresentation::kPlain;
    } else if (*value == "off") {
      settings.screen = ScreenPresentation::kOff;
    } else if (*value == "auto") {
      settings.screen = ScreenPresentation::kAuto;
    } else {
      return malformed("MOSSGATE_SCREEN", *value);
    }
  }
  settings.screen_dump = Variable("MOSSGATE_SCREEN_DUMP");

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

std::string ShownValue(std::string_view value) {
  constexpr std::size_t kShownBytes = 64;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (char c : value.substr(0, kShownBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else {
      shown.push_back(c);
    }
  }
  if (value.size() > kShownBytes) shown += "...";
  return shown;
}

std::string ShownHostName(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto at = [&](std::size_t k) {
      return i + k < name.size() ? static_cast<unsigned char>(name[i + k]) : 0;
    };
    // A printable character's length: ASCII, or a UTF-8 sequence that is
    // no C1 control, no overlong form and no surrogate.
    std::size_t length = 0;
    const unsigned char lead = at(0);
    if (lead >= 0x20 && lead < 0x7F) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xF4) {
      length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const unsigned char low = lead == 0xC2   ? 0xA0
                                : lead == 0xE0 ? 0xA0
                                : lead == 0xF0 ? 0x90
                                               : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
      if (at(1) < low || at(1) > high) length = 0;
      for (std::size_t k = 2; k < length; ++k) {
        if (at(k) < 0x80 || at(k) > 0xBF) length = 0;
      }
    }
    if (length > 0) {
      shown.append(name.substr(i, length));
      i += length;
      continue;
    }
    shown += "\\x";
    shown += kHex[lead >> 4];
    shown += kHex[lead & 0x0F];
    ++i;
  }
  return shown;
}

const HostSettings& Settings() {
  return settings_in_force;
}

void UseHostSettings(const HostSettings& settings) {
  settings_in_force = settings;
}
