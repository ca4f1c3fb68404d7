// Platform-private parts of the halt mechanism, shared by halt.cpp and the
// runner. Nothing outside src/platform sees the unwinding.
#pragma once

#include <cstdint>

// Thrown by Halt and RunError; caught only by the runner and the exit chain.
// While it is on its way out, the machine delivers nothing to the program.
struct HaltUnwind {};

// Code of the last run-time error of this run (0: none), for the exit status.
extern std::uint16_t LastRunTimeError;
