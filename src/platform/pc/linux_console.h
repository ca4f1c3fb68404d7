// The Linux virtual console behind standard output or /dev/tty, which the
// keyboard lights and the speaker are driven through.
#pragma once

// A descriptor of the virtual console, or -1 when neither standard output
// nor the controlling terminal is one (then lights and tones stay silent).
int LinuxConsoleFd();
