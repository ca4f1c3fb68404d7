// Process-level DOS services: environment, command line, date and time of
// the emulated clock, delays and the PC speaker.
#include "platform/dos/dos_services.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/host/host_clock.h"
#include "platform/host/linux_console.h"
#include "platform/pc/machine.h"

namespace {

// Answers the program's questions about its surroundings and lets it wait or make a tone. Host
// strings pass through Counted, which cuts them to the counted-string limit. Date and time come
// from the emulated clock once interrupts are serviced, while Delay measures against the monotonic
// clock. SetCommandLine fills the state ParamCount and ParamStr read, and one switch governs both
// Sound and Delay.
std::string program_path;
std::vector<std::string> parameters;
bool command_line_set = false;

constexpr std::int64_t kMicrosPerSecond = 1000000;

bool sounding = false;
bool speaker_and_delays = true;

tm BrokenDown(std::int64_t local_us) {
  // The microseconds are local time already, so gmtime_r splits them without a second zone shift.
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

void WriteErrorLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    // An interrupted write is retried; on another failure the rest of the line is dropped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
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
      // readlink adds no terminator, so the string is built from the returned length.
      ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      return n > 0 ? Counted(std::string(exe, static_cast<std::size_t>(n))) : CountedString();
    }
    return Counted(program_path);
  }
  if (index < 0 || index > ParamCount()) return {};
  return Counted(parameters[static_cast<std::size_t>(index - 1)]);
}

DosDate GetDate() {
  ServiceInterrupts();
  NoteClockRead();
  tm t = BrokenDown(ClockLocalMicros());
  return {static_cast<std::uint16_t>(t.tm_year + 1900), static_cast<std::uint8_t>(t.tm_mon + 1),
          static_cast<std::uint8_t>(t.tm_mday), static_cast<std::uint8_t>(t.tm_wday)};
}

DosTime GetTime() {
  ServiceInterrupts();
  NoteClockRead();
  // One reading serves both the seconds and the hundredths, so they agree: 1234567 gives second 1
  // and hundredths 23.
  std::int64_t now = ClockLocalMicros();
  tm t = BrokenDown(now);
  return {static_cast<std::uint8_t>(t.tm_hour), static_cast<std::uint8_t>(t.tm_min),
          static_cast<std::uint8_t>(t.tm_sec),
          static_cast<std::uint8_t>((now % kMicrosPerSecond) / 10000)};
}

// One wait until the deadline, woken early only to serve the devices.
void Delay(unsigned milliseconds) {
  if (!speaker_and_delays) {
    ServiceInterrupts();  // still a platform call: a stop is taken here
    return;
  }
  // Taken before interrupts are serviced, so the time they use counts towards the delay.
  const std::int64_t deadline = MonotonicMicros() + static_cast<std::int64_t>(milliseconds) * 1000;
  ServiceInterrupts();
  while (MonotonicMicros() < deadline) WaitForEvent(deadline);
}

void SetSpeakerAndDelays(bool on) {
  speaker_and_delays = on;
}

void Sound(unsigned hertz) {
  if (hertz == 0 || !speaker_and_delays) return;
  unsigned long divisor = static_cast<unsigned long>(kPitHertz) / hertz;
  // A pitch above kPitHertz divides to 0, the value NoSound passes to silence the tone.
  if (divisor == 0) divisor = 1;
  if (SetConsoleTone(divisor)) sounding = true;
}

void NoSound() {
  // Tests the tone and not the switch, so one begun before SetSpeakerAndDelays(false) can still be
  // stopped.
  if (!sounding) return;
  SetConsoleTone(0);
  sounding = false;
}
