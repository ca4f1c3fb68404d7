// A stop the host asks of the program: SIGINT, SIGTERM, SIGHUP and SIGQUIT,
// and every other signal from outside whose default action would end the
// process (SIGUSR1, SIGALRM, the real-time signals, ...), end the run in
// order, as Ctrl-Break does on a PC. The signal handler only notes the
// signal; the machine takes the request at its next platform call, where the
// routine the runner named halts the program through the exit chain. While
// the chain runs, requests are held.
#pragma once

#include <poll.h>
#include <signal.h>

#include <string>

// Installs the handlers (without SA_RESTART, so that a blocking wait returns
// with EINTR), then lets the signals in where the parent blocked them. A
// signal the parent set to be ignored stays ignored.
void InstallStopSignals();
// How often the process was continued after a stop (SIGCONT, counted by a
// handler InstallStopSignals installs): whoever must know what changed on
// the host meanwhile compares it with the count at its last look. Inline:
// a line's status read compares it on every call.
extern const volatile sig_atomic_t* const kContinuedCount;
inline unsigned ContinuedCount() {
  return static_cast<unsigned>(*kContinuedCount);
}
// Makes the wake descriptor (once a process). Apart from the handlers, so
// that the lines' descriptor numbers can be kept before it takes one.
void OpenStopWakeDescriptor();

// The signal that asked this run to stop, 0 when none has. The first one is kept.
int StopSignal();
// A stop signal's name as messages show it: "SIGTERM", "SIGRTMIN+3".
std::string StopSignalName(int signal);
// What the handler does (async-signal-safe); tests call it directly.
void RequestStop(int signal);
// Forgets the request and its taking: the next run starts without one.
void ClearStopRequest();

// What taking a request runs: it halts the program and does not return.
using StopRoutine = void (*)(int signal);
void SetStopRoutine(StopRoutine stop);
// While held, a request waits (the exit chain must run to its end).
void HoldStopRequests(bool held);

// Runs the stop routine once for a request, unless requests are held, no
// routine is named or a halt is unwinding the program. The machine calls
// it at its platform calls.
void TakeStopRequest();

// Whether a halt is on its way out of the program: counted by the halt's own
// exception from its throw until the catch that takes it has ended. Meanwhile
// no stop is taken and the machine delivers no interrupt, since a second halt
// would end the process. Inline: delivery asks on every interrupt.
void CountHaltUnwinding(int change);
extern const int* const kHaltsUnwinding;
inline bool HaltUnwinding() {
  return *kHaltsUnwinding != 0;
}

// A descriptor for a blocking wait to poll beside its own: readable once a
// stop is asked for. -1 when there is nothing to wait for, or when a request
// already waits that cannot be taken now (held, or no routine): the wait
// would not sleep.
int StopWakeDescriptor();

// A wait of the start-up (a caller to accept, a connection being made):
// poll() on one descriptor that also ends once a stop was asked for, taken
// or not. Answers poll()'s result, or -1 with errno EINTR after a stop.
int PollUnlessStopped(pollfd& p, int timeout_ms);

// How long output still waiting at the process end may go without progress:
// normal_ms, or a short while once a stop was asked for (the BBS wants the
// node back now, and a caller held by flow control would keep it).
int FinalDrainMilliseconds(int normal_ms);
