/*
 * Switches a terminal to raw input and later puts its former mode back; fd_ tells whether a mode
 * is saved.
 */
#include "platform/host/terminal_mode.h"

void MakeRawMode(termios& mode, RawFlavour flavour) {
  if (flavour == RawFlavour::kLine) {
    cfmakeraw(&mode);
  } else {
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  }
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
}

bool SavedTerminalMode::Save(int fd) {
  // The first saved mode is kept: saving again after MakeRaw would store the raw mode as the one
  // to restore.
  if (fd_ >= 0) return true;
  if (fd < 0 || tcgetattr(fd, &mode_) != 0) return false;
  fd_ = fd;
  return true;
}

bool SavedTerminalMode::MakeRaw(int fd, RawFlavour flavour) {
  if (!Save(fd)) return false;
  termios mode = mode_;
  MakeRawMode(mode, flavour);
  tcsetattr(fd, TCSANOW, &mode);
  return true;
}

void SavedTerminalMode::Restore() {
  if (fd_ < 0) return;
  tcsetattr(fd_, TCSANOW, &mode_);
  fd_ = -1;
}
