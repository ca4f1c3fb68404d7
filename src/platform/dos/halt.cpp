// The halt state and Halt / RunError. A halt unwinds the program by a
// platform-private exception that only the runner (runtime.cpp) catches.
#include "platform/dos/halt.h"

#include "platform/dos/halt_unwind.h"

ExitProcedure ExitProc = nullptr;
std::uint16_t ExitCode = 0;
bool RunTimeErrorPending = false;
std::uint16_t LastRunTimeError = 0;

void Halt(std::uint16_t code) {
  // A plain halt is no run-time error, also when one was pending: an exit
  // procedure that halts replaces the error with its own exit code.
  ExitCode = code;
  RunTimeErrorPending = false;
  throw HaltUnwind{};
}

void RunError(std::uint16_t code) {
  ExitCode = code;
  RunTimeErrorPending = true;
  LastRunTimeError = code;
  throw HaltUnwind{};
}
