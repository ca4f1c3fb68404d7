// The screen dump written when the process ends (MOSSGATE_SCREEN_DUMP): the
// final text rows, their attributes, and the cursor, attribute, video mode
// and keyboard flags, for scripts and tests to read.
#pragma once

#include <string>

std::string ScreenDumpText();
// Writes the dump to a host file; false, with a warning on standard error,
// when it cannot be written.
bool WriteScreenDump(const std::string& path);
