// A host serial device as the line: the UART's divisor and line control set
// its speed and format, DTR and RTS drive its lines, CTS, DSR, DCD and RI are
// read from it, and a break is sent as a break. A pseudo-terminal, which has
// no modem lines, shows carrier until its other side closes.
#include "platform/lines/device_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/host_clock.h"
#include "platform/host/shown_text.h"

namespace {

struct SpeedEntry {
  std::uint32_t baud;
  speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

speed_t NearestSpeed(std::uint32_t baud) {
  const SpeedEntry* best = &kSpeeds[0];
  for (const SpeedEntry& e : kSpeeds) {
    const auto distance = [baud](std::uint32_t b) { return b > baud ? b - baud : baud - b; };
    if (distance(e.baud) < distance(best->baud)) best = &e;
  }
  return best->code;
}

// How long modem lines read from the device stay valid: the UART reads its
// modem status on every register access, the device is asked at most this often.
constexpr std::int64_t kLinesIntervalMicros = 1000;

}  // namespace

DeviceLine::DeviceLine(int fd) : HostLine(fd, fd, true) {
  keeps_changes_ = false;  // its modem lines move by themselves
  if (saved_mode_.Save(fd)) {
    termios mode = saved_mode_.mode();
    MakeRawMode(mode, RawFlavour::kLine);
    // Modem lines are read, not obeyed by the kernel; closing keeps DTR up so
    // the caller is not hung up when the door ends.
    mode.c_cflag |= CLOCAL | CREAD;
    mode.c_cflag &= ~(HUPCL | CRTSCTS);
    tcsetattr(fd, TCSANOW, &mode);
  }
  int bits;
  has_modem_lines_ = ioctl(fd, TIOCMGET, &bits) == 0;
  if (has_modem_lines_) output_lines_ = bits & (TIOCM_DTR | TIOCM_RTS);
}

ModemLines DeviceLine::Lines() {
  if (!has_modem_lines_ || !connected_) return HostLine::Lines();
  const std::int64_t now = MonotonicMicros();
  if (now - lines_read_at_ >= kLinesIntervalMicros) {
    lines_read_at_ = now;
    int bits = 0;
    if (ioctl(read_fd_, TIOCMGET, &bits) == 0) {
      cached_lines_.cts = (bits & TIOCM_CTS) != 0;
      cached_lines_.dsr = (bits & TIOCM_DSR) != 0;
      cached_lines_.dcd = (bits & TIOCM_CD) != 0;
      cached_lines_.ri = (bits & TIOCM_RI) != 0;
    }
  }
  ModemLines lines = cached_lines_;
  lines.cts = lines.cts && CanTransmit();
  return lines;
}

std::int64_t DeviceLine::WaitDeadline() {
  // A pseudo-terminal standing in for a device has no modem lines: its
  // hang-up is an event.
  return has_modem_lines_ ? MonotonicMicros() + kModemLinesLook : INT64_MAX;
}

void DeviceLine::SetOutputLines(bool dtr, bool rts) {
  if (!has_modem_lines_ || !connected_) return;
  const int wanted = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  if (wanted == output_lines_) return;
  const int raise = wanted & (TIOCM_DTR | TIOCM_RTS);
  const int lower = ~wanted & (TIOCM_DTR | TIOCM_RTS);
  if (raise) ioctl(read_fd_, TIOCMBIS, &raise);
  if (lower) ioctl(read_fd_, TIOCMBIC, &lower);
  output_lines_ = wanted;
}

void DeviceLine::SetLineFormat(std::uint32_t baud, int data_bits, char parity, int stop_bits) {
  if (!connected_ || !saved_mode_.saved()) return;
  if (baud == baud_ && data_bits == data_bits_ && parity == parity_ && stop_bits == stop_bits_) {
    return;
  }
  baud_ = baud;
  data_bits_ = data_bits;
  parity_ = parity;
  stop_bits_ = stop_bits;
  struct termios mode;
  if (tcgetattr(read_fd_, &mode) != 0) return;
  if (baud != 0) cfsetspeed(&mode, NearestSpeed(baud));
  mode.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR);
  switch (data_bits) {
    case 5:
      mode.c_cflag |= CS5;
      break;
    case 6:
      mode.c_cflag |= CS6;
      break;
    case 7:
      mode.c_cflag |= CS7;
      break;
    default:
      mode.c_cflag |= CS8;
      break;
  }
  switch (parity) {
    case 'O':
      mode.c_cflag |= PARENB | PARODD;
      break;
    case 'E':
      mode.c_cflag |= PARENB;
      break;
    case 'M':
      mode.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 'S':
      mode.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (stop_bits == 2) mode.c_cflag |= CSTOPB;
  tcsetattr(read_fd_, TCSANOW, &mode);
}

void DeviceLine::SendBreak() {
  if (connected_) tcsendbreak(read_fd_, 0);
}

std::unique_ptr<HostLine> OpenDeviceLine(const AttachmentSetting& setting,
                                         const std::string& name) {
  const int fd = open(setting.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", name.c_str(), ShownValue(setting.path).c_str(),
                 std::strerror(errno));
    return NoCallerLine();
  }
  return std::make_unique<DeviceLine>(fd);
}
