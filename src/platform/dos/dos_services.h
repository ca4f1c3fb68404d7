// Process-level DOS services: environment, command line, clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/counted_string.h"
#include "platform/pc/clock.h"

// Value of an environment variable, empty when it is not set.
CountedString GetEnv(const char* name);

// Command-line parameters after the program name; ParamStr(0) is the
// program's full host path.
int ParamCount();
CountedString ParamStr(int index);
// Writes a line for the sysop on standard error (DOS handle 2).
void WriteErrorLine(std::string_view line);

// Sets the command line (the runtime at start; tests set their own).
void SetCommandLine(const std::string& program_path, const std::vector<std::string>& parameters);

struct DosDate {
  std::uint16_t year;
  std::uint8_t month;        // 1..12
  std::uint8_t day;          // 1..31
  std::uint8_t day_of_week;  // 0 Sunday .. 6 Saturday
};

struct DosTime {
  std::uint8_t hour;  // 0..23
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t hundredths;
};

// Date and time of day of the emulated clock (MOSSGATE_CLOCK, or host time);
// the clock itself and its BIOS ticks are the PC's (platform/pc/clock.h).
DosDate GetDate();
DosTime GetTime();
// Millisecond delay, taking its real time (interrupts are delivered meanwhile).
void Delay(unsigned milliseconds);
// A run with nobody to pace and no one to hear (a picture of the screen, a
// screen that is off) turns them off: tones are not sounded and delays
// take no time from then on.
void SetSpeakerAndDelays(bool on);
// PC speaker: a tone at the given frequency until NoSound.
void Sound(unsigned hertz);
void NoSound();
