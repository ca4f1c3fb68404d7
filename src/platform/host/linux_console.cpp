// The Linux virtual console, found once per process (standard output first,
// then the controlling terminal), and its light and speaker ioctls.
#include "platform/host/linux_console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Only success matters: a descriptor that is no virtual console refuses this ioctl, and the type
// it reports is dropped.
bool IsVirtualConsole(int fd) {
  char keyboard_type = 0;
  return ioctl(fd, KDGKBTYPE, &keyboard_type) == 0;
}

int FindConsole() {
  if (IsVirtualConsole(STDOUT_FILENO)) return STDOUT_FILENO;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Stays open for the rest of the process, as ConsoleFd hands it out again on each call.
  if (IsVirtualConsole(fd)) return fd;
  close(fd);
  return -1;
}

int ConsoleFd() {
  // The search runs at the first call only; a -1 is remembered too, so a missing console is not
  // looked for again.
  static const int fd = FindConsole();
  return fd;
}

}  // namespace

std::optional<ConsoleLights> ConsoleLightsNow() {
  unsigned char leds = 0;
  const int fd = ConsoleFd();
  if (fd < 0 || ioctl(fd, KDGKBLED, &leds) != 0) return std::nullopt;
  return ConsoleLights{(leds & LED_SCR) != 0, (leds & LED_NUM) != 0, (leds & LED_CAP) != 0};
}

void SetConsoleLights(const ConsoleLights& lights) {
  const int fd = ConsoleFd();
  unsigned char current = 0;
  if (fd < 0 || ioctl(fd, KDGKBLED, &current) != 0) return;
  // Clears the three lock bits and sets the wanted ones, keeping the rest as read: 0x12 with only
  // caps_lock wanted becomes 0x14.
  const unsigned char wanted = static_cast<unsigned char>(
      (current & ~(LED_SCR | LED_NUM | LED_CAP)) | (lights.scroll_lock ? LED_SCR : 0) |
      (lights.num_lock ? LED_NUM : 0) | (lights.caps_lock ? LED_CAP : 0));
  // Skips the ioctl when nothing would change.
  if (wanted != current) ioctl(fd, KDSKBLED, static_cast<unsigned long>(wanted));
}

bool SetConsoleTone(unsigned long divisor) {
  const int fd = ConsoleFd();
  return fd >= 0 && ioctl(fd, KIOCSOUND, divisor) == 0;
}
