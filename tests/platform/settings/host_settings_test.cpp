// The MOSSGATE_ settings: every variable with good and malformed values.
#include "platform/settings/host_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

extern char** environ;

namespace {

// Removes every MOSSGATE_ variable, so a case sees only its own.
void ClearMossgateEnvironment() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.starts_with("MOSSGATE_")) names.push_back(entry.substr(0, entry.find('=')));
  }
  for (const auto& name : names) unsetenv(name.c_str());
}

struct Case {
  const char* name;
  const char* value;
  bool ok;
  std::function<bool(const HostSettings&)> check;  // what a good value sets
};

TEST(HostSettingsTest, EachVariableGoodAndMalformed) {
  const Case cases[] = {
      {"MOSSGATE_DRIVE_C", "/", true,
       [](const HostSettings& s) { return s.drive_roots[2] == "/"; }},
      {"MOSSGATE_DRIVE_Z", "/tmp", true,
       [](const HostSettings& s) { return s.drive_roots[25] == "/tmp"; }},
      {"MOSSGATE_DRIVE_D", "", true, [](const HostSettings& s) { return !s.drive_roots[3]; }},
      // A drive root is the absolute path of a directory that is there.
      {"MOSSGATE_DRIVE_C", "tmp", false, nullptr},
      {"MOSSGATE_DRIVE_C", "./", false, nullptr},
      {"MOSSGATE_DRIVE_C", "/proc/self/status", false, nullptr},
      {"MOSSGATE_DRIVE_C", "/no/such/directory", false, nullptr},
      {"MOSSGATE_COM1", "connect:localhost:2323", true,
       [](const HostSettings& s) { return s.com_attachments[0] == "connect:localhost:2323"; }},
      {"MOSSGATE_COM2", "listen:127.0.0.1:0", true,
       [](const HostSettings& s) { return s.com_attachments[1] == "listen:127.0.0.1:0"; }},
      {"MOSSGATE_COM3", "connect:[::1]:23", true, nullptr},
      {"MOSSGATE_COM4", "fd:5", true,
       [](const HostSettings& s) { return s.com_attachments[3] == "fd:5"; }},
      {"MOSSGATE_COM5", "stdio", true, nullptr},
      {"MOSSGATE_COM8", "/dev/ttyS0", true,
       [](const HostSettings& s) { return s.com_attachments[7] == "/dev/ttyS0"; }},
      {"MOSSGATE_COM1", "connect:localhost", false, nullptr},
      {"MOSSGATE_COM1", "connect::23", false, nullptr},
      {"MOSSGATE_COM1", "connect:host:0", false, nullptr},
      {"MOSSGATE_COM1", "connect:host:65536", false, nullptr},
      {"MOSSGATE_COM1", "listen:host:23x", false, nullptr},
      {"MOSSGATE_COM1", "fd:", false, nullptr},
      {"MOSSGATE_COM1", "fd:-1", false, nullptr},
      {"MOSSGATE_COM1", "/dev/", false, nullptr},
      {"MOSSGATE_COM1", "/tmp/ttyS0", false, nullptr},
      {"MOSSGATE_COM1", "STDIO", false, nullptr},
      {"MOSSGATE_UART", "8250B", true,
       [](const HostSettings& s) { return s.uart == UartChipType::k8250B; }},
      {"MOSSGATE_UART", "16450", true,
       [](const HostSettings& s) { return s.uart == UartChipType::k16450; }},
      {"MOSSGATE_UART", "16550", true,
       [](const HostSettings& s) { return s.uart == UartChipType::k16550; }},
      {"MOSSGATE_UART", "16550A", true,
       [](const HostSettings& s) { return s.uart == UartChipType::k16550A; }},
      {"MOSSGATE_UART", "8250", false, nullptr},
      {"MOSSGATE_FOSSIL", "on", true, [](const HostSettings& s) { return s.fossil; }},
      {"MOSSGATE_FOSSIL", "1", true, [](const HostSettings& s) { return s.fossil; }},
      {"MOSSGATE_FOSSIL", "off", true, [](const HostSettings& s) { return !s.fossil; }},
      {"MOSSGATE_FOSSIL", "0", true, [](const HostSettings& s) { return !s.fossil; }},
      {"MOSSGATE_FOSSIL", "", true, [](const HostSettings& s) { return !s.fossil; }},
      {"MOSSGATE_FOSSIL", "yes", false, nullptr},
      {"MOSSGATE_MACHINE", "pc", true,
       [](const HostSettings& s) { return s.machine == MachineModel::kPc; }},
      {"MOSSGATE_MACHINE", "xt", true,
       [](const HostSettings& s) { return s.machine == MachineModel::kXt; }},
      {"MOSSGATE_MACHINE", "at", true,
       [](const HostSettings& s) { return s.machine == MachineModel::kAt; }},
      {"MOSSGATE_MACHINE", "ps2", true,
       [](const HostSettings& s) { return s.machine == MachineModel::kPs2; }},
      {"MOSSGATE_MACHINE", "PS2", false, nullptr},
      {"MOSSGATE_CLOCK", "1995-06-02T23:58:00", true,
       [](const HostSettings& s) { return s.clock_start == 802137480; }},
      {"MOSSGATE_CLOCK", "2024-02-29T00:00:00", true, nullptr},
      {"MOSSGATE_CLOCK", "2023-02-29T00:00:00", false, nullptr},
      {"MOSSGATE_CLOCK", "1995-13-02T00:00:00", false, nullptr},
      {"MOSSGATE_CLOCK", "1995-06-02T24:00:00", false, nullptr},
      {"MOSSGATE_CLOCK", "1995-06-02 23:58:00", false, nullptr},
      {"MOSSGATE_CLOCK", "1995-06-02T23:58", false, nullptr},
      {"MOSSGATE_CLOCK", "1970-01-01T00:00:00", false, nullptr},  // before DOS dates
      {"MOSSGATE_SCREEN", "terminal", true,
       [](const HostSettings& s) { return s.screen == ScreenPresentation::kTerminal; }},
      {"MOSSGATE_SCREEN", "plain", true,
       [](const HostSettings& s) { return s.screen == ScreenPresentation::kPlain; }},
      {"MOSSGATE_SCREEN", "off", true,
       [](const HostSettings& s) { return s.screen == ScreenPresentation::kOff; }},
      {"MOSSGATE_SCREEN", "auto", true,
       [](const HostSettings& s) { return s.screen == ScreenPresentation::kAuto; }},
      {"MOSSGATE_SCREEN", "vga", false, nullptr},
      {"MOSSGATE_SCREEN_DUMP", "/tmp/screen.txt", true,
       [](const HostSettings& s) { return s.screen_dump == "/tmp/screen.txt"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    ClearMossgateEnvironment();
    setenv(c.name, c.value, 1);
    HostSettings settings;
    std::string error;
    EXPECT_EQ(ParseHostSettings(settings, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(error, "");
      if (c.check) {
        EXPECT_TRUE(c.check(settings));
      }
    } else {
      EXPECT_NE(error.find(c.name), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
  ClearMossgateEnvironment();
}

TEST(HostSettingsTest, DefaultsWhenNothingIsSet) {
  ClearMossgateEnvironment();
  HostSettings settings;
  std::string error;
  ASSERT_TRUE(ParseHostSettings(settings, error));
  for (const auto& root : settings.drive_roots) EXPECT_FALSE(root);
  for (const auto& com : settings.com_attachments) EXPECT_FALSE(com);
  EXPECT_EQ(settings.uart, UartChipType::k16550A);
  EXPECT_FALSE(settings.fossil);
  EXPECT_EQ(settings.machine, MachineModel::kAt);
  EXPECT_FALSE(settings.clock_start);
  EXPECT_EQ(settings.screen, ScreenPresentation::kAuto);
  EXPECT_FALSE(settings.screen_dump);
}

TEST(HostSettingsTest, ControlBytesInAValueAreEscaped) {
  ClearMossgateEnvironment();
  setenv("MOSSGATE_MACHINE", "\x1b]0;owned\x07\x9b", 1);
  HostSettings settings;
  std::string error;
  EXPECT_FALSE(ParseHostSettings(settings, error));
  EXPECT_NE(error.find("\"\\x1b]0;owned\\x07\\x9b\""), std::string::npos) << error;
  ClearMossgateEnvironment();
  EXPECT_EQ(ShownValue(std::string(70, 'a')), std::string(64, 'a') + "...");
  EXPECT_EQ(ShownValue("C:\\PCE\n"), "C:\\PCE\\x0a");
}

TEST(HostSettingsTest, NamesThatAreNoSettingWarnAndTheRunGoesOn) {
  ClearMossgateEnvironment();
  setenv("MOSSGATE_FOSSILL", "on", 1);
  setenv("MOSSGATE_DRIVE_A", "/", 1);  // drives A and B are no hard disks
  setenv("MOSSGATE_COM9", "stdio", 1);
  setenv("MOSSGATE_\x1b[2J", "x", 1);
  setenv("MOSSGATE_FOSSIL", "on", 1);
  HostSettings settings;
  std::string error;
  ASSERT_TRUE(ParseHostSettings(settings, error)) << error;
  EXPECT_TRUE(settings.fossil);
  std::string all;
  for (const std::string& warning : settings.warnings) all += warning + "\n";
  EXPECT_EQ(settings.warnings.size(), 4u) << all;
  for (const char* name :
       {"MOSSGATE_FOSSILL", "MOSSGATE_DRIVE_A", "MOSSGATE_COM9", "MOSSGATE_\\x1b[2J"}) {
    EXPECT_NE(all.find(name), std::string::npos) << name << "\n" << all;
  }
  EXPECT_EQ(all.find('\x1b'), std::string::npos);
  ClearMossgateEnvironment();
}

}  // namespace
