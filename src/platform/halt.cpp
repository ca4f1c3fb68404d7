// PLACEHOLDER: replaced by the real implementation.
#include "platform/halt.h"

ExitProcedure ExitProc = nullptr;
std::uint16_t ExitCode = 0;
bool RunTimeErrorPending = false;
struct HaltRequest {};
// Stores the code before the throw, since control never comes back here; RunError sets its flag
// first for the same reason.
void Halt(std::uint16_t code) { ExitCode = code; throw HaltRequest{}; }
void RunError(std::uint16_t code) { RunTimeErrorPending = true; Halt(code); }
