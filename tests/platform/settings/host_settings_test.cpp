// The MOSSGATE_ settings: every variable with good and malformed values.
#include "platform/settings/host_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

// Puts MOSSGATE_ variables into the real process environment, runs ParseHostSettings and checks
// the settings it fills in, or the error text when it refuses. The environment is shared by the
// whole process, so the tests that use it clear these variables before they set their own, and
// again once they have set some. environ is declared here so that they can be found by prefix,
// whatever their names. The attachment grammar is tested directly through ParseAttachmentSetting,
// with real links and files in a temporary directory.
extern char** environ;

namespace {

// Removes every MOSSGATE_ variable, so a case sees only its own.
void ClearMossgateEnvironment() {
  // Names are collected first and removed afterwards, because unsetenv changes the list that
  // environ points to and would upset a walk still under way.
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Only the part before '=' is the name: "MOSSGATE_COM1=stdio" gives "MOSSGATE_COM1".
    if (entry.starts_with("MOSSGATE_")) names.push_back(entry.substr(0, entry.find('=')));
  }
  for (const auto& name : names) unsetenv(name.c_str());
}

// One variable with one value, set alone. When ok is false, the parse must fail with a message
// that names the variable; check is then not used.
struct Case {
  const char* name;
  const char* value;
  bool ok;
  std::function<bool(const HostSettings&)> check;  // what a good value sets
};

TEST(HostSettingsTest, EachVariableGoodAndMalformed) {
  // Indexes count from drive A and from COM1, so C is drive_roots[2], Z is 25 and COM8 is
  // com_attachments[7]. An empty value is refused for a drive, but elsewhere in the table it gives
  // the default or leaves the setting unset. The clock value 802137480 is 9283 days of 86400
  // seconds from 1970-01-01 to 1995-06-02, plus 86280 seconds for 23:58, with no time zone offset.
  const Case cases[] = {
      {"MOSSGATE_DRIVE_C", "/", true,
       [](const HostSettings& s) { return s.drive_roots[2] == "/"; }},
      {"MOSSGATE_DRIVE_Z", "/tmp", true,
       [](const HostSettings& s) { return s.drive_roots[25] == "/tmp"; }},
      // Set but empty is never "unset", which would make drive C the host root.
      {"MOSSGATE_DRIVE_C", "", false, nullptr},
      {"MOSSGATE_DRIVE_D", "", false, nullptr},
      // A drive root is the absolute path of a directory that is there.
      {"MOSSGATE_DRIVE_C", "tmp", false, nullptr},
      {"MOSSGATE_DRIVE_C", "./", false, nullptr},
      {"MOSSGATE_DRIVE_C", "/proc/self/status", false, nullptr},
      {"MOSSGATE_DRIVE_C", "/no/such/directory", false, nullptr},
      {"MOSSGATE_COM1", "connect:localhost:2323", true,
       [](const HostSettings& s) { return s.com_attachments[0]->host == "localhost"; }},
      {"MOSSGATE_COM2", "listen:127.0.0.1:0,telnet", true,
       [](const HostSettings& s) { return s.com_attachments[1]->telnet; }},
      {"MOSSGATE_COM3", "fd:3,telnet,utf8", true,
       [](const HostSettings& s) { return s.com_attachments[2]->utf8; }},
      {"MOSSGATE_COM3", "fd:3,utf8,utf8", false, nullptr},
      {"MOSSGATE_COM4", "fd:5", true,
       [](const HostSettings& s) { return s.com_attachments[3]->fd == 5; }},
      {"MOSSGATE_COM8", "/dev/null", true,
       [](const HostSettings& s) { return s.com_attachments[7]->path == "/dev/null"; }},
      {"MOSSGATE_COM5", "", true, [](const HostSettings& s) { return !s.com_attachments[4]; }},
      {"MOSSGATE_COM1", "connect:localhost", false, nullptr},
      {"MOSSGATE_COM1", "/tmp", false, nullptr},
      {"MOSSGATE_UART", "8250B", true,
       [](const HostSettings& s) { return s.uart == UartChipType::k8250B; }},
      {"MOSSGATE_UART", "16450", true,
       [](const HostSettings& s) { return s.uart == UartChipType::k16450; }},
      {"MOSSGATE_UART", "16550", true,
       [](const HostSettings& s) { return s.uart == UartChipType::k16550; }},
      {"MOSSGATE_UART", "16550A", true,
       [](const HostSettings& s) { return s.uart == UartChipType::k16550A; }},
      {"MOSSGATE_UART", "16550a", true,
       [](const HostSettings& s) { return s.uart == UartChipType::k16550A; }},
      {"MOSSGATE_UART", "8250b", true,
       [](const HostSettings& s) { return s.uart == UartChipType::k8250B; }},
      {"MOSSGATE_UART", "", true,
       [](const HostSettings& s) { return s.uart == UartChipType::k16550A; }},
      {"MOSSGATE_UART", "8250", false, nullptr},
      {"MOSSGATE_UART", " 16550", false, nullptr},
      {"MOSSGATE_FOSSIL", "on", true, [](const HostSettings& s) { return s.fossil; }},
      {"MOSSGATE_FOSSIL", "1", true, [](const HostSettings& s) { return s.fossil; }},
      {"MOSSGATE_FOSSIL", "off", true, [](const HostSettings& s) { return !s.fossil; }},
      {"MOSSGATE_FOSSIL", "0", true, [](const HostSettings& s) { return !s.fossil; }},
      {"MOSSGATE_FOSSIL", "", true, [](const HostSettings& s) { return !s.fossil; }},
      {"MOSSGATE_FOSSIL", "ON", true, [](const HostSettings& s) { return s.fossil; }},
      {"MOSSGATE_FOSSIL", "Off", true, [](const HostSettings& s) { return !s.fossil; }},
      {"MOSSGATE_FOSSIL", "yes", false, nullptr},
      {"MOSSGATE_FOSSIL", "onn", false, nullptr},
      {"MOSSGATE_MACHINE", "pc", true,
       [](const HostSettings& s) { return s.machine == MachineModel::kPc; }},
      {"MOSSGATE_MACHINE", "xt", true,
       [](const HostSettings& s) { return s.machine == MachineModel::kXt; }},
      {"MOSSGATE_MACHINE", "at", true,
       [](const HostSettings& s) { return s.machine == MachineModel::kAt; }},
      {"MOSSGATE_MACHINE", "ps2", true,
       [](const HostSettings& s) { return s.machine == MachineModel::kPs2; }},
      {"MOSSGATE_MACHINE", "PS2", true,
       [](const HostSettings& s) { return s.machine == MachineModel::kPs2; }},
      {"MOSSGATE_MACHINE", "ps/2", false, nullptr},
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
      {"MOSSGATE_SCREEN", "Terminal", true,
       [](const HostSettings& s) { return s.screen == ScreenPresentation::kTerminal; }},
      {"MOSSGATE_SCREEN", "", true,
       [](const HostSettings& s) { return s.screen == ScreenPresentation::kAuto; }},
      {"MOSSGATE_SCREEN", "vga", false, nullptr},
      {"MOSSGATE_SCREEN_DUMP", "/tmp/screen.txt", true,
       [](const HostSettings& s) { return s.screen_dump == "/tmp/screen.txt"; }},
      {"MOSSGATE_SCREEN_DUMP", "", true, [](const HostSettings& s) { return !s.screen_dump; }},
      {"MOSSGATE_CLOCK", "", true, [](const HostSettings& s) { return !s.clock_start; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    ClearMossgateEnvironment();
    setenv(c.name, c.value, 1);
    // New for each case, so nothing a previous value set can make a later check pass.
    HostSettings settings;
    std::string error;
    EXPECT_EQ(ParseHostSettings(settings, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(error, "");
      // Cases without a check have an empty std::function, and calling one throws. For them it is
      // enough that the parse succeeds without an error text.
      if (c.check) {
        EXPECT_TRUE(c.check(settings));
      }
    } else {
      EXPECT_NE(error.find(c.name), std::string::npos) << error;
      // The message has to stay on one line, whatever the value was.
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
  ClearMossgateEnvironment();
}

// The MOSSGATE_COMn grammar: every kind, the telnet option, a host device by
// any absolute path (a symbolic link included), and what is refused.
TEST(AttachmentSettingTest, ParsesEveryKindAndRefusesTheRest) {
  // The process id keeps test processes that run at the same time out of each other's directory,
  // where creating a link that already exists would throw.
  const std::string dir = testing::TempDir() + "/attachment-setting-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  // Two links to tell apart: ttyA leads to a real character device and must be accepted, while
  // dangling leads to nothing and must be refused. Making a link does not need its target to
  // exist.
  std::filesystem::create_symlink("/dev/null", dir + "/ttyA");
  std::filesystem::create_symlink(dir + "/missing", dir + "/dangling");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // anything is parsed. It is an existing absolute path that is refused because it is no device.
  std::ofstream(dir + "/plain") << "not a device";
  using Type = AttachmentSetting::Type;
  // Hides the outer Case inside this test. The defaults let a refused value be written as just the
  // text and false, and the trailing utf8 be left out where it is not expected.
  struct Case {
    std::string value;
    bool ok;
    Type type = Type::kStdio;
    const char* host = "";
    int port = 0;
    int fd = -1;
    bool telnet = false;
    bool utf8 = false;
  };
  // Port 0 is accepted for listen but refused for connect, and 65536 is refused as beyond 16 bits.
  // An IPv6 host needs brackets, which are not part of the result: "[::1]" gives "::1". Options
  // may come in either order but only once each, and a device path takes utf8 but not telnet.
  const Case cases[] = {
      {"connect:127.0.0.1:2323", true, Type::kConnect, "127.0.0.1", 2323, -1, false},
      {"connect:bbs.example:23,telnet", true, Type::kConnect, "bbs.example", 23, -1, true},
      {"connect:[::1]:23", true, Type::kConnect, "::1", 23, -1, false},
      {"listen:0.0.0.0:0", true, Type::kListen, "0.0.0.0", 0, -1, false},
      {"listen:0.0.0.0:2323,telnet", true, Type::kListen, "0.0.0.0", 2323, -1, true},
      {"fd:5", true, Type::kFd, "", 0, 5, false},
      {"fd:0,telnet", true, Type::kFd, "", 0, 0, true},
      {"stdio", true, Type::kStdio, "", 0, -1, false},
      {"stdio,telnet", true, Type::kStdio, "", 0, -1, true},
      // The words in any letter case; the host name as given.
      {"STDIO,Telnet", true, Type::kStdio, "", 0, -1, true},
      {"Connect:BBS.example:23", true, Type::kConnect, "BBS.example", 23, -1, false},
      {"FD:5", true, Type::kFd, "", 0, 5, false},
      {"/dev/null", true, Type::kDevice, "", 0, -1, false},
      {dir + "/ttyA", true, Type::kDevice, "", 0, -1, false},
      // ",utf8" after any kind, before or after ",telnet".
      {"connect:h:23,utf8", true, Type::kConnect, "h", 23, -1, false, true},
      {"listen:0.0.0.0:2323,telnet,utf8", true, Type::kListen, "0.0.0.0", 2323, -1, true, true},
      {"fd:3,utf8,telnet", true, Type::kFd, "", 0, 3, true, true},
      {"stdio,UTF8", true, Type::kStdio, "", 0, -1, false, true},
      {"/dev/null,utf8", true, Type::kDevice, "", 0, -1, false, true},
      {"connect:127.0.0.1", false},
      {"connect:127.0.0.1:0", false},
      {"connect::23", false},
      {"connect:::1:23", false},
      {"connect:[]:23", false},
      {"connect:h:65536", false},
      {"connect:h:23x", false},
      {"connect:h:23,", false},
      {"connect:h:23,raw", false},
      {"connect:h:23,telnet,telnet", false},
      {"fd:", false},
      {"fd:-1", false},
      {"fd:99999999999", false},
      {"stdio,", false},
      {"/dev/", false},
      {"/dev/null,telnet", false},
      {"/dev/null,utf8,telnet", false},
      {"stdio,utf8,utf8", false},
      {"fd:3,utf8,telnet,utf8", false},
      {"utf8", false},
      {",utf8", false},
      {"stdio,utf-8", false},
      {"stdio utf8", false},
      {dir, false},
      {dir + "/plain", false},
      {dir + "/dangling", false},
      {dir + "/missing", false},
      {"dev/null", false},
      {"tcp:1.2.3.4:5", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<AttachmentSetting> setting = ParseAttachmentSetting(c.value);
    // An ASSERT, because the comparisons below read through the optional and need it to hold a
    // value when the case expects one.
    ASSERT_EQ(setting.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(setting->type, c.type);
    EXPECT_EQ(setting->host, c.host);
    EXPECT_EQ(setting->port, c.port);
    EXPECT_EQ(setting->telnet, c.telnet);
    EXPECT_EQ(setting->utf8, c.utf8);
    // The descriptor is compared only for this kind; for the others the table's -1 is just a
    // filler.
    if (c.type == Type::kFd) {
      EXPECT_EQ(setting->fd, c.fd);
    }
    if (c.type == Type::kDevice) {
      // Options start at the first comma, so "/dev/null,utf8" must give the path "/dev/null".
      // Without a comma find returns npos and substr keeps the whole value. For ttyA the path
      // stays that of the link and is not replaced by its target.
      EXPECT_EQ(setting->path, c.value.substr(0, c.value.find(','))) << "the link, as given";
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(HostSettingsTest, DefaultsWhenNothingIsSet) {
  // Needed even in the first test to run, since the shell that starts the tests may have variables
  // of this prefix set.
  ClearMossgateEnvironment();
  HostSettings settings;
  std::string error;
  ASSERT_TRUE(ParseHostSettings(settings, error));
  // Drive roots and attachments are optional values; false here means that none was given, which
  // is different from an empty one.
  for (const auto& root : settings.drive_roots) EXPECT_FALSE(root);
  for (const auto& com : settings.com_attachments) EXPECT_FALSE(com);
  EXPECT_EQ(settings.uart, UartChipType::k16550A);
  EXPECT_FALSE(settings.fossil);
  EXPECT_EQ(settings.machine, MachineModel::kAt);
  EXPECT_FALSE(settings.clock_start);
  EXPECT_EQ(settings.screen, ScreenPresentation::kAuto);
  EXPECT_FALSE(settings.screen_dump);
}

// A malformed word is refused with the words the setting takes.
TEST(HostSettingsTest, TheMessageListsTheAcceptedValues) {
  // Each row gives a bad value and a piece of the hint its message must hold. The empty drive root
  // is here too, since for that setting empty counts as malformed.
  const struct {
    const char* name;
    const char* value;
    const char* accepted;
  } cases[] = {
      {"MOSSGATE_UART", "8250", "accepted: 8250B, 16450, 16550, 16550A"},
      {"MOSSGATE_FOSSIL", "yes", "accepted: on, 1, off, 0"},
      {"MOSSGATE_MACHINE", "386", "accepted: pc, xt, at, ps2"},
      {"MOSSGATE_SCREEN", "vga", "accepted: terminal, plain, off, auto"},
      {"MOSSGATE_DRIVE_C", "", "accepted: the absolute path of a directory"},
      {"MOSSGATE_CLOCK", "today", "accepted: YYYY-MM-DDTHH:MM:SS"},
      {"MOSSGATE_COM1", "tcp:1.2.3.4:5", "accepted: connect:HOST:PORT, listen:HOST:PORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearMossgateEnvironment();
    setenv(c.name, c.value, 1);
    HostSettings settings;
    std::string error;
    ASSERT_FALSE(ParseHostSettings(settings, error));
    // Comparing the position with 0 demands that the message begins this way, for example:
    // mossgate: malformed value of MOSSGATE_UART: "8250"; and then the hint. The value is quoted
    // as it was given.
    EXPECT_EQ(error.find(std::string("mossgate: malformed value of ") + c.name + ": \"" + c.value +
                         "\"; "),
              0u)
        << error;
    // The hint may stand anywhere after that, so more text around it does not break the test.
    EXPECT_NE(error.find(c.accepted), std::string::npos) << error;
  }
  ClearMossgateEnvironment();
}

TEST(HostSettingsTest, ControlBytesInAValueAreEscaped) {
  ClearMossgateEnvironment();
  // Holds ESC, BEL and 0x9B among printable bytes. Printed raw, such a value could make the
  // terminal that shows the error obey it as a control sequence.
  setenv("MOSSGATE_MACHINE", "\x1b]0;owned\x07\x9b", 1);
  HostSettings settings;
  std::string error;
  EXPECT_FALSE(ParseHostSettings(settings, error));
  // The doubled backslashes look for the written form: a backslash, an x and two lower-case hex
  // digits for each control byte. 0x9B is escaped as well, though it lies above the ASCII range,
  // while "]0;owned" passes unchanged.
  EXPECT_NE(error.find("\"\\x1b]0;owned\\x07\\x9b\""), std::string::npos) << error;
  ClearMossgateEnvironment();
}

TEST(HostSettingsTest, NamesThatAreNoSettingWarnAndTheRunGoesOn) {
  ClearMossgateEnvironment();
  // One letter too many, so it matches no setting. A misspelt name gives a warning and not an
  // error, unlike a malformed value.
  setenv("MOSSGATE_FOSSILL", "on", 1);
  setenv("MOSSGATE_DRIVE_A", "/", 1);  // drives A and B are no hard disks
  // The ports go up to COM8, so this name is unknown although its value would be a good one.
  setenv("MOSSGATE_COM9", "stdio", 1);
  setenv("MOSSGATE_\x1b[2J", "x", 1);
  // A proper setting among the unknown names, to show that they do not keep it from being applied.
  setenv("MOSSGATE_FOSSIL", "on", 1);
  HostSettings settings;
  std::string error;
  ASSERT_TRUE(ParseHostSettings(settings, error)) << error;
  EXPECT_TRUE(settings.fossil);
  // The warnings are joined so that each name can be looked for without relying on their order,
  // and so that a failure prints them all.
  std::string all;
  for (const std::string& warning : settings.warnings) all += warning + "\n";
  // Four names are unknown, and MOSSGATE_FOSSIL must add no fifth warning.
  EXPECT_EQ(settings.warnings.size(), 4u) << all;
  for (const char* name :
       {"MOSSGATE_FOSSILL", "MOSSGATE_DRIVE_A", "MOSSGATE_COM9", "MOSSGATE_\\x1b[2J"}) {
    EXPECT_NE(all.find(name), std::string::npos) << name << "\n" << all;
  }
  // The name with ESC in it must appear only in its escaped form, so no warning may hold the raw
  // byte.
  EXPECT_EQ(all.find('\x1b'), std::string::npos);
  ClearMossgateEnvironment();
}

}  // namespace
