// The kit's exit procedure: write-back of the records, the run-time error
// report, closing the caller's port and restoring the screen.
#pragma once

#include <cstdint>

void KitExitProcedure();
// The exit procedure that was in force before DoorStartup installed the kit's.
extern void (*SavedExitProc)();
void ErrorLine(std::uint8_t code);
