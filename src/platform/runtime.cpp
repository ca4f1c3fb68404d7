// The program runner: settings, bring-up of the emulated PC, the program, the
// exit chain on every halt, the run-time error message and the exit status.
#include "platform/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/halt.h"
#include "platform/dos/halt_unwind.h"
#include "platform/pc/devices.h"
#include "platform/pc/machine.h"
#include "platform/screen/screen.h"
#include "platform/screen/screen_presenter.h"

namespace {

constexpr std::uint16_t kHeapOverflow = 203;

int screen_tty_fd = -1;  // /dev/tty when a caller's line is on standard I/O

// The host absolute path by which the program was started.
std::string ProgramPath(const char* argv0) {
  if (argv0 != nullptr && std::string(argv0).find('/') != std::string::npos) {
    char resolved[PATH_MAX];
    if (realpath(argv0, resolved) != nullptr) return resolved;
  }
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) return std::string(exe, static_cast<std::size_t>(n));
  return argv0 != nullptr ? argv0 : "";
}

// Runs one step of the program or of the exit chain; a halt ends the step.
void RunStep(const std::function<void()>& step) {
  try {
    step();
  } catch (const HaltUnwind&) {
    HaltUnwinding = false;
  } catch (const std::bad_alloc&) {
    // Out of host memory is the program's heap overflow.
    ExitCode = kHeapOverflow;
    RunTimeErrorPending = true;
    LastRunTimeError = kHeapOverflow;
  }
}

}  // namespace

void StartEmulatedPc(const HostSettings& settings) {
  UseHostSettings(settings);
  ExitProc = nullptr;
  FileMode = kDefaultFileMode;
  ResetMachine();
  StartEmulatedClock(settings.clock_start);
  InstallBios();
  OpenSerialAttachments();
  InstallSerialHardware();
  InstallResidentFossil();

  bool caller_on_stdio = false;
  for (const auto& attachment : settings.com_attachments) {
    if (attachment && *attachment == "stdio") caller_on_stdio = true;
  }
  int screen_fd = STDOUT_FILENO;
  if (caller_on_stdio) {
    // Standard output is the caller's line: the local screen goes to the
    // controlling terminal, or nowhere.
    if (screen_tty_fd < 0) screen_tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    screen_fd = screen_tty_fd;
  }
  StartScreenPresenter(settings.screen, screen_fd);
}

int RunHalting(const std::function<void()>& body) {
  ExitCode = 0;
  RunTimeErrorPending = false;
  LastRunTimeError = 0;
  RunStep([&] {
    body();
    // The end of the program is a halt with exit code 0.
    ExitCode = 0;
    RunTimeErrorPending = false;
  });
  // The chain: each procedure is taken out before it runs, so one that
  // halts is abandoned and the chain goes on with what ExitProc then holds.
  while (ExitProc != nullptr) {
    ExitProcedure procedure = ExitProc;
    ExitProc = nullptr;
    RunStep(procedure);
  }
  if (RunTimeErrorPending) {
    ScreenWriteLine("Runtime error " + std::to_string(ExitCode));
    return ExitCode & 0xFF;
  }
  // An exit procedure that reported the run-time error itself and reset the
  // code to 0: the status still tells a batch file that the run failed.
  if (ExitCode == 0 && LastRunTimeError != 0) return LastRunTimeError & 0xFF;
  return ExitCode & 0xFF;
}

int RunDosProgram(int argc, char** argv, void (*program)()) {
  HostSettings settings;
  std::string error;
  if (!ParseHostSettings(settings, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kSettingsErrorStatus;
  }
  for (const std::string& warning : settings.warnings)
    std::fprintf(stderr, "%s\n", warning.c_str());
  // A caller who hangs up must not kill the door with SIGPIPE: the write
  // fails instead and the serial attachment sees the hang-up.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> parameters;
  for (int i = 1; i < argc; ++i) parameters.emplace_back(argv[i]);
  SetCommandLine(ProgramPath(argc > 0 ? argv[0] : nullptr), parameters);

  StartEmulatedPc(settings);
  int status = RunHalting(program);
  NoSound();
  FinishScreenPresenter();
  return status;
}
