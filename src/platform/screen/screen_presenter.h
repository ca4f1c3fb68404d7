// Presenting the emulated screen on the host: start, the end of the process
// (restore the host terminal, write the screen dump).
#pragma once

#include "platform/settings/host_settings.h"

// Starts the presenter. output_fd is where a terminal or plain presenter
// writes (standard output, or /dev/tty when standard I/O is a caller's line;
// -1 for none).
void StartScreenPresenter(ScreenPresentation presentation, int output_fd);
// Paints what changed (the terminal presenter); called at platform calls.
void RefreshScreenPresenter();
// The host terminal the screen is painted on, with everything that changed
// painted; -1 when the screen is not shown on a terminal. The keyboard
// service reads keystrokes from it.
int ScreenTerminalForInput();
// Restores the host terminal and writes MOSSGATE_SCREEN_DUMP when asked.
void FinishScreenPresenter();
