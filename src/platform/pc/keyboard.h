// The PC's keyboard as the BIOS reads it. Its keystrokes come from a source
// the local screen's presenter installs (the terminal the screen is shown
// on); with no source there is no keyboard.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

// The wait a keystroke source sleeps in, the machine's one wait: until fd is
// readable (true) or something else ended the sleep (false), with `mask` as
// the signal mask meanwhile. A stop the host asks for is taken inside it.
using KeyWait = bool (*)(int fd, const sigset_t* mask);
// Waits for one keystroke through `wait`: scan code in the high byte,
// character in the low; 0 when there is no key to be had.
using KeystrokeSource = int (*)(KeyWait wait);

// Installs the source (nullptr: no keyboard).
void InstallKeystrokeSource(KeystrokeSource source);

// Waits for one keystroke (scan code in the high byte, character in the
// low); 0 at once without a keyboard, instead of waiting for ever.
std::uint16_t ReadKeystroke();
