// PLACEHOLDER: replaced by the real implementation.
#include "door/door_startup.h"

#include "platform/halt.h"
void DoorStartup() {}
void ShowSwitchHelp() { Halt(0); }
void CommandLineError(std::string_view, std::uint8_t code) { Halt(code); }
void ParseNodeSwitch(std::string_view) {}
void OpenCallerPort() {}
void StartupPortError(std::uint8_t code, std::string_view) { Halt(code); }
