// Presenting the emulated screen on the host: start, the end of the process
// (restore the host terminal, write the screen dump), and the keyboard of the
// terminal the screen is shown on.
#pragma once

#include <signal.h>

#include <cstdint>

#include "platform/settings/host_settings.h"

// Where the local screen is shown: standard output; or, when standard I/O
// is a caller's line, the controlling terminal if it is a device of its own
// (not the caller's line itself); -1 for nowhere.
int LocalScreenDescriptor(bool caller_on_stdio);

// Reads the BIOS keyboard flags byte for the screen dump (the emulated PC
// keeps it).
using KeyboardFlagsReader = std::uint8_t (*)();

// Starts the presenter. output_fd is where a terminal or plain presenter
// writes (-1 for none). A terminal presentation follows TERM's terminfo
// entry, and is plain text where the type is unset, unknown or cannot
// address the cursor.
void StartScreenPresenter(ScreenPresentation presentation, int output_fd,
                          KeyboardFlagsReader keyboard_flags = nullptr);
// Paints what changed, at most every 20 ms of the platform's clock; the
// emulated PC polls it with its devices.
void RefreshScreenPresenter();
// The moment (platform clock) by which what waits to be shown is painted by
// RefreshScreenPresenter; INT64_MAX when nothing waits.
std::int64_t ScreenPaintDue();
// Sleeps until fd is readable (true), or something else ended the sleep
// (false), with `mask` as the signal mask meanwhile: the caller's one wait.
using KeyWait = bool (*)(int fd, const sigset_t* mask);
// Waits for one keystroke on the terminal the screen is shown on, with
// everything painted, and answers it as the BIOS does: scan code in the high
// byte, character in the low. An escape sequence that arrives together is
// one key (an arrow, a function key); a lone Escape is a key once a short
// wait brings nothing more. A resize while it waits is repainted. 0 at once
// when the screen is not shown on a terminal (there is no keyboard), or
// when the terminal hangs up.
int ReadScreenKey(KeyWait wait);
// Restores the host terminal and writes MOSSGATE_SCREEN_DUMP when asked.
void FinishScreenPresenter();
