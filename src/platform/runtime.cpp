// The program runner: settings, bring-up of the emulated PC, the program, the
// exit chain on every halt, the run-time error message and the exit status.
#include "platform/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/dos/bulletin_replace.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/halt.h"
#include "platform/dos/halt_unwind.h"
#include "platform/fossil/resident_fossil.h"
#include "platform/host/closed_descriptor.h"
#include "platform/host/stop_request.h"
#include "platform/lines/serial_attachment.h"
#include "platform/pc/devices.h"
#include "platform/pc/machine.h"
#include "platform/screen/screen.h"
#include "platform/screen/screen_presenter.h"

namespace {

constexpr std::uint16_t kHeapOverflow = 203;
constexpr unsigned kBeepHertz = 800;
constexpr unsigned kBeepMilliseconds = 50;
constexpr int kSignalStatusBase = 128;

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string CurrentDirectory() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
}

// A path made absolute against the current directory, "." and empty names
// dropped; symbolic links and ".." stay as written, since the path is the
// one the program was started by.
std::string Absolute(const std::string& path) {
  std::string joined = path;
  if (path.front() != '/') joined = CurrentDirectory().append("/").append(path);
  std::string out;
  std::size_t start = 0;
  while (start < joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string name = joined.substr(start, end - start);
    if (!name.empty() && name != ".") out.append("/").append(name);
    start = end + 1;
  }
  return out.empty() ? "/" : out;
}

// The host absolute path by which the program was started: argv[0] against
// the current directory when it names a directory, else found on PATH as
// the shell found it. Only when neither gives it, the kernel's own link.
std::string ProgramPath(const char* argv0) {
  const std::string name = argv0 != nullptr ? argv0 : "";
  if (name.find('/') != std::string::npos) return Absolute(name);
  if (!name.empty()) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "";
    std::size_t start = 0;
    while (path != nullptr && start <= directories.size()) {
      std::size_t end = directories.find(':', start);
      if (end == std::string::npos) end = directories.size();
      std::string candidate = directories.substr(start, end - start);
      if (candidate.empty()) candidate.push_back('.');
      candidate.append("/").append(name);
      if (IsExecutableFile(candidate)) return Absolute(candidate);
      start = end + 1;
    }
  }
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) return std::string(exe, static_cast<std::size_t>(n));
  return name;
}

// Prints the usage or the version when that word is the only parameter;
// the status to end with, or -1 for a run.
int PrintTextAsked(int argc, char** argv, const ProgramTexts& texts) {
  if (argc != 2) return -1;
  const std::string word = argv[1];
  const char* text = word == "--help" ? texts.usage : word == "--version" ? texts.version : nullptr;
  if (text == nullptr) return -1;
  if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "%s: standard output: %s\n", argv[0], std::strerror(errno));
  return 1;
}

// A terminating signal ends the run as Ctrl-Break does: a halt with 128 +
// the signal's number, through the whole exit chain.
void HaltOnStop(int signal) {
  Halt(static_cast<std::uint16_t>(kSignalStatusBase + signal));
}

// Room held for the exit chain. The first allocation the host refuses gives
// it back and still fails, as the heap overflow: the chain then has the room
// to write the records back and to report the error.
constexpr std::size_t kMemoryReserveBytes = 256 * 1024;
void* memory_reserve = nullptr;

void GiveBackMemoryReserve() {
  std::free(memory_reserve);
  memory_reserve = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

void HoldMemoryReserve() {
  if (memory_reserve == nullptr) memory_reserve = std::malloc(kMemoryReserveBytes);
  std::set_new_handler(GiveBackMemoryReserve);
}

// Out of host memory is the program's heap overflow: a run-time error, and
// one line with the host's reason, which the error code hides.
void HeapOverflow(const std::string& reason) {
  static bool noted = false;
  if (!noted) std::fprintf(stderr, "mossgate: memory refused by the host: %s\n", reason.c_str());
  noted = true;
  ExitCode = kHeapOverflow;
  RunTimeErrorPending = true;
  LastRunTimeError = kHeapOverflow;
}

// Runs step; memory the host refuses it ends the step as the heap overflow
// (false). A thread the host has no room for (its stack) is memory refused too.
bool WithinHostMemory(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    HeapOverflow(std::strerror(ENOMEM));
  } catch (const std::system_error& refused) {
    if (refused.code() != std::errc::resource_unavailable_try_again) throw;
    HeapOverflow(refused.code().message());
  }
  return false;
}

// Runs one step of the program or of the exit chain; a halt ends the step.
void RunStep(const std::function<void()>& step) {
  try {
    WithinHostMemory(step);
  } catch (const HaltUnwind&) {
  }
}

// The run-time error the exit chain itself ran into (a record it could not
// write back), 0 when it ran clean: that error, not a stop's 128 + n, is the
// status, so that the sysop learns a record was not written.
std::uint16_t chain_error = 0;

// The status once a stop was asked for: the signal's, unless the chain failed.
int StatusAfterStop(int status) {
  const int signal = StopSignal();
  return signal != 0 && chain_error == 0 ? kSignalStatusBase + signal : status;
}

// The screen service's own short beep on BEL; the caller's longer tune is the console's.
void ScreenBeep() {
  Sound(kBeepHertz);
  Delay(kBeepMilliseconds);
  NoSound();
}

// The machine's wait ends in time to paint what waits to be shown.
std::int64_t PrepareScreenWait(std::vector<pollfd>&) {
  return ScreenPaintDue();
}

std::uint8_t KeyboardFlags() {
  return PeekByte(kBiosDataSegment, kBiosKeyboardFlags);
}

// A standard descriptor closed at start gets /dev/null, so that no file the
// program opens takes its number and receives the screen's text or a note
// meant for standard error.
void KeepStandardDescriptorsOpen() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) HoldClosedDescriptor(fd, 0);
}

// The bring-up; the runner has the stop signals installed before anything
// else, so a stop asked for while a line waits for its caller, or just after
// a terminal was made raw, ends the waits and the run with the terminal put
// back as it was.
void BringUpEmulatedPc(const HostSettings& settings, bool stop_signals) {
  UseHostSettings(settings);
  ExitProc = nullptr;
  FileMode = kDefaultFileMode;
  ResetMachine();
  // A stop belongs to the run it ends: the process's own, installed first
  // thing, keeps one that came since its start. During the bring-up it is
  // only noted: there is no program yet to halt.
  if (!stop_signals) ClearStopRequest();
  HoldStopRequests(true);
  SetStopRoutine(HaltOnStop);
  // The lines' numbers are kept before the program opens a descriptor of its own.
  ReserveAttachmentDescriptors(settings.com_attachments);
  if (stop_signals) KeepStandardDescriptorsOpen();
  if (stop_signals) OpenStopWakeDescriptor();
  StartEmulatedClock(settings.clock_start);
  InstallBios(settings.machine);
  OpenSerialAttachments(settings.com_attachments, settings.fossil);
  InstallSerialHardware(settings.machine, settings.uart);
  InstallResidentFossil(settings.fossil, settings.machine);

  bool caller_on_stdio = false;
  for (const auto& attachment : settings.com_attachments) {
    if (attachment && attachment->type == AttachmentSetting::Type::kStdio) caller_on_stdio = true;
  }
  SetScreenBell(ScreenBeep);
  StartScreenPresenter(settings.screen, LocalScreenDescriptor(caller_on_stdio), KeyboardFlags);
  AddDevicePoller(RefreshScreenPresenter);
  AddWaitSource({PrepareScreenWait, nullptr});
  HoldStopRequests(false);
}

}  // namespace

void StartEmulatedPc(const HostSettings& settings) {
  BringUpEmulatedPc(settings, false);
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
  // A stop asked for meanwhile waits until the chain has ended.
  HoldStopRequests(true);
  const std::uint16_t program_error = std::exchange(LastRunTimeError, 0);
  while (ExitProc != nullptr) {
    ExitProcedure procedure = ExitProc;
    ExitProc = nullptr;
    RunStep(procedure);
  }
  SyncRenamedDirectories();
  HoldStopRequests(false);
  chain_error = LastRunTimeError;
  if (chain_error == 0) LastRunTimeError = program_error;
  int status = ExitCode & 0xFF;
  if (RunTimeErrorPending) {
    ScreenWriteLine("Runtime error " + std::to_string(ExitCode));
  } else if (ExitCode == 0 && LastRunTimeError != 0) {
    // An exit procedure that reported the run-time error itself and reset
    // the code to 0: the status still tells a batch file that the run failed.
    status = LastRunTimeError & 0xFF;
  }
  // A run a signal ended, or one that ended while a signal was held, ends
  // with the signal's status.
  return StatusAfterStop(status);
}

int RunDosProgram(int argc, char** argv, void (*program)(), const ProgramTexts& texts,
                  bool (*shows_screen)()) {
  // Before anything else: a stop from the first moment on is noted, never
  // the default action; a caller who hangs up must not kill the door with
  // SIGPIPE, nor a file-size limit with SIGXFSZ: the write fails instead, and
  // the serial attachment sees the hang-up, the program a disk write error.
  InstallStopSignals();
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  HoldMemoryReserve();
  if (const int status = PrintTextAsked(argc, argv, texts); status >= 0) return status;
  HostSettings settings;
  std::string error;
  if (!ParseHostSettings(settings, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kSettingsErrorStatus;
  }
  for (const std::string& warning : settings.warnings)
    std::fprintf(stderr, "%s\n", warning.c_str());
  std::vector<std::string> parameters;
  for (int i = 1; i < argc; ++i) parameters.emplace_back(argv[i]);
  SetCommandLine(ProgramPath(argc > 0 ? argv[0] : nullptr), parameters);
  if (shows_screen != nullptr && !shows_screen()) settings.screen = ScreenPresentation::kOff;

  // Memory refused or a stop asked for during the bring-up ends the process
  // before the program runs, with the heap overflow's status or the stop's:
  // nothing is loaded that would have to be written back.
  int status = kHeapOverflow;
  if (WithinHostMemory([&] { BringUpEmulatedPc(settings, true); }))
    status = StopSignal() != 0 ? kSignalStatusBase + StopSignal() : RunHalting(program);
  // The caller's last output goes out before the process ends, so that a
  // stop asked for while it drains still ends the run with its status.
  // The program is over: its interrupt handlers get nothing more.
  HoldStopRequests(true);
  DisableInterrupts();
  DrainResidentFossil();
  DrainSerialPorts();
  NoSound();
  // The screen put back and its dump written may take a while too (a
  // terminal that takes no output): a stop asked for until the very end
  // gives its status.
  FinishScreenPresenter();
  return StatusAfterStop(status);
}
