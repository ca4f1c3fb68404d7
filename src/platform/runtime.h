// The program runner: brings the emulated PC up from the host settings, runs
// the program, runs the exit chain on every halt and ends the process.
#pragma once

#include <cstdint>

// Runs program as the DOS program of this process and returns the process
// exit status. argv[0] is the program's path, argv[1..] its parameters.
int RunDosProgram(int argc, char** argv, void (*program)());
