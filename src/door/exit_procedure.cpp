// PLACEHOLDER: replaced by the real implementation.
#include "door/exit_procedure.h"

void (*SavedExitProc)() = nullptr;
void KitExitProcedure() {}
std::int16_t TimeLeftNow() { return 0; }
void ErrorLine(std::uint8_t) {}
