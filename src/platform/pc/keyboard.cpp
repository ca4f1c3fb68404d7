// The keyboard: the installed keystroke source, waited on in the machine's
// one wait.
#include "platform/pc/keyboard.h"

namespace {

KeystrokeSource keystroke_source = nullptr;

// The key wait is the machine's one wait, on the terminal besides the rest.
bool WaitForKey(int fd, const sigset_t* mask) {
  return WaitForEvent(kNoDeadline, fd, mask);
}

}  // namespace

void InstallKeystrokeSource(KeystrokeSource source) {
  keystroke_source = source;
}

std::uint16_t ReadKeystroke() {
  return keystroke_source != nullptr ? static_cast<std::uint16_t>(keystroke_source(WaitForKey)) : 0;
}
