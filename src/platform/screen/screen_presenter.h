// Presenting the emulated screen on the host: start, the end of the process
// (restore the host terminal, write the screen dump); the terminal the screen
// is shown on is the emulated PC's keyboard.
#pragma once

#include <cstdint>

#include "platform/settings/host_settings.h"

// Where the local screen is shown: standard output; or, when standard I/O
// is a caller's line, the controlling terminal if it is a device of its own
// (not the caller's line itself); -1 for nowhere.
int LocalScreenDescriptor(bool caller_on_stdio);

// Reads the BIOS keyboard flags byte for the screen dump (the emulated PC
// keeps it).
using KeyboardFlagsReader = std::uint8_t (*)();

// A terminal smaller than 80 x 25 shows the window of the emulated screen
// that holds the cursor, and says so: once on standard error as the
// presenter starts, or, after this call (the viewer's, before the start),
// in the terminal's own bottom line while it stays smaller.
void NoteSmallerTerminalOnScreen();

// Starts the presenter and installs it as the keyboard's keystroke source.
// output_fd is where a terminal or plain presenter writes (-1 for none). A
// terminal presentation follows TERM's terminfo entry, and is plain text
// where the type is unset, unknown or cannot address the cursor.
void StartScreenPresenter(ScreenPresentation presentation, int output_fd,
                          KeyboardFlagsReader keyboard_flags = nullptr);
// Paints what changed, at most every 20 ms of the platform's clock; the
// emulated PC polls it with its devices.
void RefreshScreenPresenter();
// The moment (platform clock) by which what waits to be shown is painted by
// RefreshScreenPresenter; INT64_MAX when nothing waits.
std::int64_t ScreenPaintDue();
// Whether the screen is painted on a terminal, whose keys are the keyboard.
bool ScreenShownOnTerminal();
// How many rows of the emulated screen the terminal's window shows (25
// where the screen is not painted).
int ScreenWindowRows();
// Moves the terminal's window by `rows` (up when negative) through the rows
// kept above the screen (StartScreenPicture) and the screen's own, stopping
// at the first and the last; painted when the next key is waited for.
void ScrollScreenWindow(int rows);
// Restores the host terminal and writes MOSSGATE_SCREEN_DUMP when asked.
void FinishScreenPresenter();
