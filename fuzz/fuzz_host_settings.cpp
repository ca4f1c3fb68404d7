// Fuzz target: the MOSSGATE_ settings of the environment. Every environment
// is either accepted, with each value set as given and in its range, or
// refused with one line that names a variable which is malformed on its own
// and quotes no control character.
//
// Input: entries of a selector byte, then (for a name of its own) the rest of
// the name up to '=', then the value up to a NUL byte or the end.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/settings/host_settings.h"

extern char** environ;

namespace {

using fuzz::Check;
namespace fs = std::filesystem;

// The variables the settings read, a few that look like them, and the name
// of a drive the settings leave alone.
const char* const kNames[] = {
    "MOSSGATE_DRIVE_C", "MOSSGATE_DRIVE_D", "MOSSGATE_DRIVE_Z", "MOSSGATE_DRIVE_A",
    "MOSSGATE_COM1",    "MOSSGATE_COM2",    "MOSSGATE_COM3",    "MOSSGATE_COM4",
    "MOSSGATE_COM5",    "MOSSGATE_COM8",    "MOSSGATE_UART",    "MOSSGATE_FOSSIL",
    "MOSSGATE_MACHINE", "MOSSGATE_CLOCK",   "MOSSGATE_SCREEN",  "MOSSGATE_SCREEN_DUMP",
    "MOSSGATE_FOSSILL", "MOSSGATE_COM9",    "MOSSGATE_",
};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];

using Environment = std::map<std::string, std::string>;

void ClearMossgateEnvironment() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("MOSSGATE_")) names.push_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

void Apply(const Environment& environment) {
  ClearMossgateEnvironment();
  for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
}

Environment ParseInput(fuzz::Input& in) {
  Environment environment;
  while (!in.Done()) {
    const std::uint8_t selector = in.Byte();
    std::string name = selector < kNameCount ? kNames[selector] : "MOSSGATE_";
    if (selector >= kNameCount) {
      while (!in.Done() && in.data[in.at] != '=' && in.data[in.at] != 0)
        name.push_back(static_cast<char>(in.Byte()));
      in.Byte();  // the '='
    }
    std::string value;
    while (!in.Done() && in.data[in.at] != 0) value.push_back(static_cast<char>(in.Byte()));
    in.Byte();  // the NUL
    environment[name] = value;
  }
  return environment;
}

// A value the settings take: set and not empty; a drive root set empty too
// (which is malformed, never "unset").
const std::string* Given(const Environment& environment, const std::string& name) {
  const auto it = environment.find(name);
  if (it == environment.end()) return nullptr;
  return it->second.empty() && !name.starts_with("MOSSGATE_DRIVE_") ? nullptr : &it->second;
}

bool SameInAnyCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A control character: C0, DEL, C1 (U+0080 to U+009F in UTF-8), or a byte
// above 7Fh outside a UTF-8 sequence, which an 8-bit terminal may take for C1.
bool CarriesControl(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c < 0x80) continue;
    const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                               : c >= 0xE0 && c <= 0xEF ? 3
                               : c >= 0xF0 && c <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || i + length > text.size()) return true;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return true;
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    i += length - 1;
  }
  return false;
}

template <typename Enum, std::size_t N>
void CheckChoice(const Environment& environment, const char* name, Enum chosen, Enum unset,
                 const std::pair<const char*, Enum> (&choices)[N]) {
  const std::string* value = Given(environment, name);
  if (value == nullptr) {
    Check(chosen == unset, "an unset choice keeps its default");
    return;
  }
  bool named = false;
  for (const auto& [text, choice] : choices) {
    if (SameInAnyCase(*value, text)) {
      Check(chosen == choice, "a choice is the one its value names, in any letter case");
      named = true;
    }
  }
  Check(named, "a choice is accepted only with a value it names");
}

// What an accepted attachment holds is what its value says, in range.
void CheckAttachment(const std::string& value, const AttachmentSetting& attachment) {
  using Type = AttachmentSetting::Type;
  const bool telnet = value.size() >= 7 && SameInAnyCase(value.substr(value.size() - 7), ",telnet");
  if (attachment.type == Type::kDevice) {
    Check(attachment.path == value && !attachment.telnet, "a device is the path given");
    Check(value.front() == '/' && fs::is_character_file(value),
          "a device is the absolute path of a character device");
    return;
  }
  Check(attachment.telnet == telnet, "the telnet option is on when the value asks for it");
  const std::string bare = telnet ? value.substr(0, value.size() - 7) : value;
  switch (attachment.type) {
    case Type::kStdio:
      Check(SameInAnyCase(bare, "stdio"), "stdio is the value stdio");
      break;
    case Type::kFd:
      Check(SameInAnyCase(bare.substr(0, 3), "fd:") && attachment.fd >= 0 &&
                attachment.fd <= (1 << 30) && std::stoll(bare.substr(3)) == attachment.fd,
            "a descriptor is the number given, in range");
      break;
    case Type::kConnect:
    case Type::kListen: {
      const bool connect = attachment.type == Type::kConnect;
      const std::string prefix = connect ? "connect:" : "listen:";
      const std::string& host = attachment.host;
      Check(SameInAnyCase(bare.substr(0, prefix.size()), prefix), "the kind is the one given");
      const std::string rest = bare.substr(prefix.size());
      const bool bracketed = rest.starts_with("[" + host + "]:");
      Check(!host.empty() && (bracketed || (rest.starts_with(host + ":") &&
                                            host.find(':') == std::string::npos)),
            "a host is the one given, an IPv6 address without its brackets");
      Check(attachment.port >= (connect ? 1 : 0) && attachment.port <= 65535 &&
                std::stoll(bare.substr(bare.rfind(':') + 1)) == attachment.port,
            "a port is the number given, in range");
      break;
    }
    case Type::kDevice:
      break;
  }
}

// 1980-01-01T00:00:00 to 2099-12-31T23:59:59, the dates DOS can be set to.
constexpr std::int64_t kFirstDosSecond = 315532800;
constexpr std::int64_t kLastDosSecond = 4102444799;

void CheckAccepted(const Environment& environment, const HostSettings& settings) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string* value = Given(environment, std::string("MOSSGATE_DRIVE_") + letter);
    const auto& root = settings.drive_roots[static_cast<std::size_t>(letter - 'A')];
    if (letter < 'C') {
      Check(!root, "drives A and B are never mapped");
    } else {
      Check(value ? root == *value : !root, "a drive root is the value given");
      if (root)
        Check(root->front() == '/' && fs::is_directory(*root),
              "a drive root is the absolute path of a directory");
    }
  }
  for (std::size_t port = 0; port < 8; ++port) {
    const std::string* value = Given(environment, "MOSSGATE_COM" + std::to_string(port + 1));
    const auto& attachment = settings.com_attachments[port];
    Check(value ? attachment.has_value() : !attachment, "an attachment is set by its variable");
    if (attachment) CheckAttachment(*value, *attachment);
  }
  CheckChoice(
      environment, "MOSSGATE_UART", settings.uart, UartChipType::k16550A,
      {std::pair{"8250B", UartChipType::k8250B}, std::pair{"16450", UartChipType::k16450},
       std::pair{"16550", UartChipType::k16550}, std::pair{"16550A", UartChipType::k16550A}});
  CheckChoice(environment, "MOSSGATE_FOSSIL", settings.fossil, false,
              {std::pair{"on", true}, std::pair{"1", true}, std::pair{"off", false},
               std::pair{"0", false}});
  CheckChoice(environment, "MOSSGATE_MACHINE", settings.machine, MachineModel::kAt,
              {std::pair{"pc", MachineModel::kPc}, std::pair{"xt", MachineModel::kXt},
               std::pair{"at", MachineModel::kAt}, std::pair{"ps2", MachineModel::kPs2}});
  CheckChoice(
      environment, "MOSSGATE_SCREEN", settings.screen, ScreenPresentation::kAuto,
      {std::pair{"terminal", ScreenPresentation::kTerminal},
       std::pair{"plain", ScreenPresentation::kPlain}, std::pair{"off", ScreenPresentation::kOff},
       std::pair{"auto", ScreenPresentation::kAuto}});
  if (const std::string* value = Given(environment, "MOSSGATE_CLOCK")) {
    Check(settings.clock_start && *settings.clock_start >= kFirstDosSecond &&
              *settings.clock_start <= kLastDosSecond,
          "the clock starts at a date DOS can be set to");
    // The start value written back as a date and time is the value given.
    const std::time_t seconds = static_cast<std::time_t>(*settings.clock_start);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    Check(*value == text, "the clock starts at the date and time given");
  } else {
    Check(!settings.clock_start, "an unset clock runs from the host's time");
  }
  const std::string* dump = Given(environment, "MOSSGATE_SCREEN_DUMP");
  Check(dump ? settings.screen_dump == *dump : !settings.screen_dump,
        "the screen dump file is the value given");
}

// The names of the settings; any other MOSSGATE_ name is no setting.
bool IsSettingName(const std::string& name) {
  for (const char* setting : {"MOSSGATE_UART", "MOSSGATE_FOSSIL", "MOSSGATE_MACHINE",
                              "MOSSGATE_CLOCK", "MOSSGATE_SCREEN", "MOSSGATE_SCREEN_DUMP"}) {
    if (name == setting) return true;
  }
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (name == std::string("MOSSGATE_DRIVE_") + letter) return true;
  }
  for (int port = 1; port <= 8; ++port) {
    if (name == "MOSSGATE_COM" + std::to_string(port)) return true;
  }
  return false;
}

// One warning for each MOSSGATE_ name that is no setting, set empty or not,
// each one line without control characters.
void CheckWarnings(const Environment& environment, const HostSettings& settings) {
  std::size_t no_settings = 0;
  for (const auto& entry : environment) no_settings += IsSettingName(entry.first) ? 0 : 1;
  Check(settings.warnings.size() == no_settings, "each name that is no setting gets a warning");
  for (const std::string& warning : settings.warnings) {
    Check(!warning.empty() && warning.size() <= 512 && !CarriesControl(warning),
          "a warning is one short line without control characters");
    Check(warning.find("MOSSGATE_") != std::string::npos, "a warning names the variable");
  }
}

void CheckRefused(const Environment& environment, const std::string& error) {
  Check(!error.empty(), "a refusal says why");
  Check(!CarriesControl(error), "a refusal is one line without control characters");
  Check(error.size() <= 512, "a refusal is one short line");
  // The variables it names (a quoted value may spell another name): one of
  // them is refused alone too, so the message blames the right one.
  bool named = false;
  bool blamed = false;
  for (const auto& [name, value] : environment) {
    if (Given(environment, name) == nullptr || error.find(name) == std::string::npos) continue;
    named = true;
    Apply({{name, value}});
    HostSettings settings;
    std::string alone;
    if (!ParseHostSettings(settings, alone)) blamed = true;
  }
  Check(named, "a refusal names a variable that is set");
  Check(blamed, "the variable a refusal names is malformed alone");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto entry = [](std::uint8_t selector, const std::string& value) {
    return std::string(1, static_cast<char>(selector)) + value + std::string(1, '\0');
  };
  fuzz::WriteSeedsIfAsked({
      entry(0, "/tmp") + entry(2, "/") + entry(4, "connect:localhost:2323") + entry(10, "16550") +
          entry(11, "on") + entry(12, "ps2") + entry(13, "2026-12-22T10:59:00") + entry(14, "off") +
          entry(15, "/tmp/dump"),
      entry(5, "listen:[::1]:0,telnet") + entry(6, "fd:5") + entry(7, "stdio") +
          entry(9, "/dev/ttyS0"),
      entry(13, "2024-02-29T23:59:59") + entry(16, "x") + entry(200, "=1"),
      entry(4, "connect:host:65536") + entry(13, "2023-02-29T00:00:00"),
      entry(10, "\x1b[2J\xc2\x9b") + entry(255, "EVIL\x1b=v"),
      entry(0, "") + entry(11, "ON") + entry(14, "Terminal") + entry(7, "STDIO,Telnet"),
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  const Environment environment = ParseInput(in);
  Apply(environment);
  HostSettings settings;
  std::string error;
  if (ParseHostSettings(settings, error)) {
    CheckAccepted(environment, settings);
    CheckWarnings(environment, settings);
  } else {
    CheckRefused(environment, error);
  }
  return 0;
}
