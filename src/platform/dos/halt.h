// The halt mechanism: every way out of the program is Halt or RunError, and
// both run the chain of exit procedures before the process ends.
#pragma once

#include <cstdint>

// An exit procedure takes itself out of the chain by putting back the
// procedure it replaced (the one in ExitProc when it was installed).
using ExitProcedure = void (*)();

// The procedure the chain runs next; nullptr ends the chain.
extern ExitProcedure ExitProc;
// Exit code of the halt in progress (low 8 bits become the process status).
extern std::uint16_t ExitCode;
// Set when the halt comes from a run-time error; an exit procedure may read it
// and clear it (then the platform prints no run-time error message).
extern bool RunTimeErrorPending;

// Ends the program with the given exit code: runs the exit chain, then the
// platform's own termination. A halt inside an exit procedure abandons that
// procedure; the chain goes on with whatever ExitProc now holds.
[[noreturn]] void Halt(std::uint16_t code);

// A run-time error: like Halt(code) with RunTimeErrorPending set.
[[noreturn]] void RunError(std::uint16_t code);

// Input/output checking: a nonzero DOS or I/O result is a run-time error.
inline void CheckIo(std::uint16_t result) {
  if (result != 0) RunError(result);
}
