// The MOSSGATE_ settings of the host environment, read and checked once at
// start-up, in the types of the devices they set up. A malformed value ends the program with a
// one-line message naming the variable and exit status 78 (EX_CONFIG), apart from the DOS error
// codes a run exits with. A MOSSGATE_ name that is no setting gets a warning.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lines/serial_attachment.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart_chip.h"

// The exit status of a malformed setting.
inline constexpr int kSettingsErrorStatus = 78;

enum class ScreenPresentation { kTerminal, kPlain, kOff, kAuto };

// connect:HOST:PORT, listen:HOST:PORT, fd:N or stdio, each optionally
// followed by ",telnet", or an absolute path of a character device (symbolic
// links followed); any of them followed by ",utf8" (before or after
// ",telnet"); nullopt for anything else.
std::optional<AttachmentSetting> ParseAttachmentSetting(std::string_view value);

struct HostSettings {
  std::array<std::optional<std::string>, 26> drive_roots;  // [0] = A:
  ComAttachmentSettings com_attachments;                   // [0] = COM1
  UartChipType uart = UartChipType::k16550A;
  bool fossil = false;
  MachineModel machine = MachineModel::kAt;
  std::optional<std::int64_t> clock_start;  // seconds since the epoch, local time as given
  ScreenPresentation screen = ScreenPresentation::kAuto;
  std::optional<std::string> screen_dump;
  // One line each for standard error: names that are no setting.
  std::vector<std::string> warnings;
};

// Parses the environment; on a malformed value fills error with the message
// and returns false.
bool ParseHostSettings(HostSettings& settings, std::string& error);

// Whether two names are the same but for the letter case of A to Z.
bool SameInAnyCase(std::string_view a, std::string_view b);

// The settings in force (parsed by the runtime before the program starts).
const HostSettings& Settings();
// Puts settings in force (StartEmulatedPc does this).
void UseHostSettings(const HostSettings& settings);
