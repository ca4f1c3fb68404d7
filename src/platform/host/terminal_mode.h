// Host terminal modes: one raw set-up for every terminal the platform drives,
// and the saved mode put back exactly as it was found.
#pragma once

#include <termios.h>

enum class RawFlavour {
  kLine,      // a line to a caller: 8 bits through, no signals, no echo
  kKeyboard,  // the sysop's keyboard: keys one at a time, no echo, Ctrl-C still a signal
};

// Changes `mode` into the raw mode of that flavour. Reads take at least one
// byte (VMIN 1), so an empty non-blocking read answers EAGAIN, not end of input.
void MakeRawMode(termios& mode, RawFlavour flavour);

// The mode a terminal had before the platform changed it.
class SavedTerminalMode {
 public:
  SavedTerminalMode() = default;
  SavedTerminalMode(const SavedTerminalMode&) = delete;
  SavedTerminalMode& operator=(const SavedTerminalMode&) = delete;
  ~SavedTerminalMode() { Restore(); }

  // Saves the mode of `fd` the first time; false when `fd` is no terminal.
  bool Save(int fd);
  // Saves the mode, then sets the raw mode of that flavour; false when `fd` is no terminal.
  bool MakeRaw(int fd, RawFlavour flavour);
  // Puts the saved mode back, once.
  void Restore();

  bool saved() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const termios& mode() const { return mode_; }

 private:
  int fd_ = -1;
  termios mode_{};
};
