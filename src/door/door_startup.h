// The door kit's start-up: exit procedure, switches, home directory, BBS
// records, local or remote mode and the caller's port.
#pragma once

#include <cstdint>
#include <string_view>

void DoorStartup();
[[noreturn]] void ShowSwitchHelp();
[[noreturn]] void CommandLineError(std::string_view text, std::uint8_t code);
void ParseNodeSwitch(std::string_view parameter);
void OpenCallerPort();
[[noreturn]] void StartupPortError(std::uint8_t code, std::string_view text);
