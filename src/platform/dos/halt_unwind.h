// Platform-private parts of the halt mechanism, shared by halt.cpp and the
// runner. Nothing outside src/platform sees the unwinding.
#pragma once

#include <cstdint>

#include "platform/host/stop_request.h"

// Thrown by Halt and RunError; caught only by the runner and the exit chain.
// While it lives (from the throw until the catch that takes it has ended) the
// halt is unwinding the program: HaltUnwinding() says so, and the machine
// delivers nothing to the program and takes no stop.
struct HaltUnwind {
  HaltUnwind() { CountHaltUnwinding(1); }
  HaltUnwind(const HaltUnwind&) { CountHaltUnwinding(1); }
  ~HaltUnwind() { CountHaltUnwinding(-1); }
};

// Code of the last run-time error of this run (0: none), for the exit status.
extern std::uint16_t LastRunTimeError;
