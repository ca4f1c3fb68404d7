// The program runner: brings the emulated PC up from the host settings, runs
// the program, runs the exit chain on every halt and ends the process.
#pragma once

#include <cstdint>

// What `--help` and `--version` print: whole lines, each ended by LF.
struct ProgramTexts {
  const char* usage;
  const char* version;
};

// Runs program as the DOS program of this process and returns the process
// exit status. argv[0] is the program's path, argv[1..] its parameters.
// `--help` or `--version` as the only parameter prints that text on
// standard output instead, with no emulated PC and no file (status 0, or 1
// when standard output cannot take it). shows_screen, when given, tells from
// the command line whether the run shows the local screen at all: one that
// only writes a picture of the screen shows none and never touches the
// terminal.
int RunDosProgram(int argc, char** argv, void (*program)(), const ProgramTexts& texts,
                  bool (*shows_screen)() = nullptr);

#include <functional>

#include "platform/settings/host_settings.h"

// Brings the emulated PC up (machine reset, BIOS, attachments, serial
// hardware, FOSSIL, screen) from the given settings. RunDosProgram does this
// from the environment; tests call it with settings of their own.
void StartEmulatedPc(const HostSettings& settings);

// Runs body as a program would run: a halt inside it runs the exit chain, as
// at the end of the program. Returns the process exit status the run would
// give. The emulated PC stays up afterwards (for tests).
int RunHalting(const std::function<void()>& body);
