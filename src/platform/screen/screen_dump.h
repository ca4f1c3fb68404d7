// The screen dump written when the process ends (MOSSGATE_SCREEN_DUMP): the
// final text rows, their attributes, and the cursor, attribute, video mode
// and keyboard flags, for scripts and tests to read.
#pragma once

#include <cstdint>
#include <string>

// keyboard_flags is the BIOS keyboard flags byte, which the emulated PC keeps.
std::string ScreenDumpText(std::uint8_t keyboard_flags);
// Writes the dump to a host file; false, with a warning on standard error,
// when it cannot be written.
bool WriteScreenDump(const std::string& path, std::uint8_t keyboard_flags);
