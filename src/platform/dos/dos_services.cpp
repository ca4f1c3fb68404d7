// Process-level DOS services: environment, command line, the emulated clock
// (date, time, BIOS ticks), delays and the PC speaker.
#include "platform/dos/dos_services.h"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/pc/linux_console.h"
#include "platform/pc/machine.h"

namespace {

std::string program_path;
std::vector<std::string> parameters;
bool command_line_set = false;

// The emulated clock: a local start time plus the real time passed since.
std::optional<std::int64_t> clock_start;
std::int64_t clock_started_at_us = 0;  // monotonic time at the start

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;
constexpr std::int64_t kPitHertz = 1193180;
constexpr std::int64_t kPitTicksPerBiosTick = 65536;

bool sounding = false;

std::int64_t Micros(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kMicrosPerSecond + ts.tv_nsec / 1000;
}

// Local time of the emulated clock, microseconds since the epoch.
std::int64_t LocalMicros() {
  if (clock_start) {
    return *clock_start * kMicrosPerSecond + (Micros(CLOCK_MONOTONIC) - clock_started_at_us);
  }
  std::int64_t now = Micros(CLOCK_REALTIME);
  time_t seconds = static_cast<time_t>(now / kMicrosPerSecond);
  tm local;
  localtime_r(&seconds, &local);
  return now + static_cast<std::int64_t>(local.tm_gmtoff) * kMicrosPerSecond;
}

tm BrokenDown(std::int64_t local_us) {
  time_t seconds = static_cast<time_t>(local_us / kMicrosPerSecond);
  tm out;
  gmtime_r(&seconds, &out);
  return out;
}

CountedString Counted(const std::string& text) {
  CountedString s = text;
  CutTo(s, kMaxCountedString);
  return s;
}

}  // namespace

CountedString GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? Counted(value) : CountedString();
}

void SetCommandLine(const std::string& path, const std::vector<std::string>& params) {
  program_path = path;
  parameters = params;
  command_line_set = true;
}

int ParamCount() {
  return static_cast<int>(parameters.size());
}

CountedString ParamStr(int index) {
  if (index == 0) {
    if (!command_line_set) {
      char exe[PATH_MAX];
      ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      return n > 0 ? Counted(std::string(exe, static_cast<std::size_t>(n))) : CountedString();
    }
    return Counted(program_path);
  }
  if (index < 0 || index > ParamCount()) return {};
  return Counted(parameters[static_cast<std::size_t>(index - 1)]);
}

void StartEmulatedClock(std::optional<std::int64_t> local_start) {
  clock_start = local_start;
  clock_started_at_us = Micros(CLOCK_MONOTONIC);
}

DosDate GetDate() {
  ServiceInterrupts();
  tm t = BrokenDown(LocalMicros());
  return {static_cast<std::uint16_t>(t.tm_year + 1900), static_cast<std::uint8_t>(t.tm_mon + 1),
          static_cast<std::uint8_t>(t.tm_mday), static_cast<std::uint8_t>(t.tm_wday)};
}

DosTime GetTime() {
  ServiceInterrupts();
  std::int64_t now = LocalMicros();
  tm t = BrokenDown(now);
  return {static_cast<std::uint8_t>(t.tm_hour), static_cast<std::uint8_t>(t.tm_min),
          static_cast<std::uint8_t>(t.tm_sec),
          static_cast<std::uint8_t>((now % kMicrosPerSecond) / 10000)};
}

std::int32_t BiosTickCount() {
  ServiceInterrupts();
  std::int64_t since_midnight = LocalMicros() % kMicrosPerDay;
  if (since_midnight < 0) since_midnight += kMicrosPerDay;
  auto ticks = static_cast<std::int32_t>(since_midnight * kPitHertz /
                                         (kPitTicksPerBiosTick * kMicrosPerSecond));
  // The BIOS keeps the count in its data area, where programs also read it.
  PokeWord(kBiosDataSegment, kBiosTickCount, static_cast<std::uint16_t>(ticks & 0xFFFF));
  PokeWord(kBiosDataSegment, kBiosTickCount + 2, static_cast<std::uint16_t>(ticks >> 16));
  return ticks;
}

void Delay(unsigned milliseconds) {
  std::int64_t deadline = Micros(CLOCK_MONOTONIC) + static_cast<std::int64_t>(milliseconds) * 1000;
  ServiceInterrupts();
  for (;;) {
    std::int64_t left = deadline - Micros(CLOCK_MONOTONIC);
    if (left <= 0) break;
    if (left >= 1000) {
      IdleWait();  // about a millisecond, serving the devices meanwhile
    } else {
      timespec pause = {0, static_cast<long>(left * 1000)};
      nanosleep(&pause, nullptr);
      ServiceInterrupts();
    }
  }
}

void Sound(unsigned hertz) {
  int fd = LinuxConsoleFd();
  if (fd < 0 || hertz == 0) return;
  unsigned long divisor = static_cast<unsigned long>(kPitHertz) / hertz;
  if (divisor == 0) divisor = 1;
  if (ioctl(fd, KIOCSOUND, divisor) == 0) sounding = true;
}

void NoSound() {
  int fd = LinuxConsoleFd();
  if (fd < 0 || !sounding) return;
  ioctl(fd, KIOCSOUND, 0);
  sounding = false;
}
