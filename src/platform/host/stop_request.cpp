// Terminating signals noted for the machine to take at a platform call, the
// hold while the exit chain runs, and a wake descriptor for blocking waits.
#include "platform/host/stop_request.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/host/host_clock.h"

namespace {

// Every signal from outside whose default action ends the process, but the
// real-time ones (their numbers are known only at run time): the BBS's and
// the sysop's four, and those a stray kill, a timer or a CPU limit may send.
// The fault signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS)
// keep their default action: the program cannot go on from them. The
// job-control signals keep their meaning.
constexpr int kNamedStopSignals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                     SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL,
                                     SIGPWR,  SIGXCPU, SIGSTKFLT};
constexpr int kStoppedDrainMs = 200;

sigset_t StopSignalSet() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : kNamedStopSignals) sigaddset(&stops, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&stops, signal);
  return stops;
}

volatile sig_atomic_t requested = 0;
int wake_fd = -1;  // an eventfd, written once by the first request
bool taken = false;
bool held = false;
StopRoutine routine = nullptr;

void OnStopSignal(int signal) {
  RequestStop(signal);
}

volatile sig_atomic_t continued = 0;
void OnContinue(int) {
  continued = continued + 1;
}

}  // namespace

void InstallStopSignals() {
  const sigset_t stops = StopSignalSet();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = 0;  // no SA_RESTART: a blocking read or poll returns EINTR
  action.sa_mask = stops;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&stops, signal) != 1) continue;
    struct sigaction old {};
    sigaction(signal, nullptr, &old);
    // nohup or a background job: a signal the parent ignores stays ignored.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  struct sigaction resume {};
  resume.sa_handler = OnContinue;
  resume.sa_flags = SA_RESTART;
  sigemptyset(&resume.sa_mask);
  sigaction(SIGCONT, &resume, nullptr);
  // A mask the parent left blocking them would keep every stop from the
  // door; one already pending is taken here, by the handler.
  sigset_t unblocked = stops;
  sigaddset(&unblocked, SIGCONT);
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
}

const volatile sig_atomic_t* const kContinuedCount = &continued;

void OpenStopWakeDescriptor() {
  if (wake_fd >= 0) return;
  wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A request that came before there was a descriptor to write still wakes.
  if (requested != 0 && wake_fd >= 0) {
    const eventfd_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
  }
}

int StopSignal() {
  return requested;
}

std::string StopSignalName(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  }
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

void RequestStop(int signal) {
  if (requested != 0 || signal <= 0) return;
  requested = signal;
  if (wake_fd >= 0) {
    const int saved_errno = errno;
    const eventfd_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
    errno = saved_errno;
  }
}

void ClearStopRequest() {
  requested = 0;
  taken = false;
  held = false;
  if (wake_fd >= 0) {
    eventfd_t count;
    [[maybe_unused]] ssize_t n = read(wake_fd, &count, sizeof count);
  }
}

void SetStopRoutine(StopRoutine stop) {
  routine = stop;
}

void HoldStopRequests(bool hold) {
  held = hold;
}

void TakeStopRequest() {
  const int signal = requested;
  if (signal == 0 || taken || held || routine == nullptr) return;
  // A halt already on its way out: a second one would end the process.
  if (HaltUnwinding()) return;
  taken = true;
  routine(signal);
}

namespace {
int halts_unwinding = 0;
}  // namespace

const int* const kHaltsUnwinding = &halts_unwinding;

void CountHaltUnwinding(int change) {
  halts_unwinding += change;
}

int StopWakeDescriptor() {
  // Once a request waits that cannot be taken, the descriptor stays readable:
  // a wait that polled it would not sleep.
  if (taken || (requested != 0 && (held || routine == nullptr))) return -1;
  return wake_fd;
}

int PollUnlessStopped(pollfd& p, int timeout_ms) {
  // The eventfd stays readable from the first request until it is forgotten,
  // so a request just before the poll ends it as well as one during it.
  pollfd fds[2] = {p, {wake_fd, POLLIN, 0}};
  // A signal that is no stop (a job-control SIGCONT, say) interrupts the
  // poll; the wait goes on with the time that is left.
  const std::int64_t deadline =
      timeout_ms < 0 ? -1 : MonotonicMicros() + std::int64_t{timeout_ms} * 1000;
  for (;;) {
    if (requested != 0) {
      errno = EINTR;
      return -1;
    }
    int wait_ms = -1;
    if (deadline >= 0) {
      const std::int64_t left = deadline - MonotonicMicros();
      wait_ms = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    }
    const int ready = poll(fds, wake_fd >= 0 ? 2 : 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (requested != 0) continue;
    p.revents = fds[0].revents;
    return ready;
  }
}

int FinalDrainMilliseconds(int normal_ms) {
  return requested != 0 && normal_ms > kStoppedDrainMs ? kStoppedDrainMs : normal_ms;
}
