// The MOSSGATE_ settings of the host environment, read and checked once at
// start-up. A malformed value ends the program with a one-line message naming
// the variable and exit status 3.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

enum class UartChipType { k8250B, k16450, k16550, k16550A };
enum class MachineModel { kPc, kXt, kAt, kPs2 };
enum class ScreenPresentation { kTerminal, kPlain, kOff, kAuto };

struct HostSettings {
  std::array<std::optional<std::string>, 26> drive_roots;     // [0] = A:
  std::array<std::optional<std::string>, 8> com_attachments;  // [0] = COM1
  UartChipType uart = UartChipType::k16550A;
  bool fossil = false;
  MachineModel machine = MachineModel::kAt;
  std::optional<std::int64_t> clock_start;  // seconds since the epoch, local time as given
  ScreenPresentation screen = ScreenPresentation::kAuto;
  std::optional<std::string> screen_dump;
};

// Parses the environment; on a malformed value fills error with the message
// and returns false.
bool ParseHostSettings(HostSettings& settings, std::string& error);

// The settings in force (parsed by the runtime before the program starts).
const HostSettings& Settings();
// Puts settings in force (StartEmulatedPc does this).
void UseHostSettings(const HostSettings& settings);
