// Doors with callers at a real line rate, for the paced benchmarks: each door
// a process of its own (the emulated PC, the door kit's port through the
// FOSSIL or the UART driver, bulletin lines through CallerWrite until the
// caller hangs up), and callers on 127.0.0.1 that take 1,152 bytes every
// 100 ms. What a door costs is read from /proc: CPU time and voluntary
// context switches (its wake-ups).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "caller_text/caller_output.h"
#include "door_data/kit_run_values.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "port/fossil_driver.h"
#include "port/port_interface.h"
#include "port/uart_driver.h"

namespace paced {

constexpr std::size_t kBytesPerRead = 1152;
constexpr long kReadIntervalNs = 100'000'000;
// The caller's receive buffer: a few reads' worth, as a modem line holds.
constexpr int kCallerReceiveBuffer = 8192;

// The door: a fresh emulated PC with COM1 connected to the caller, the port
// opened as the door kit opens it for the driver, and bulletin lines written
// until the carrier check finds the caller gone; an idle door instead waits
// for a key as a door waits at a prompt (carrier checked, time slice given
// up), until the caller is gone. Never returns.
[[noreturn]] inline void RunDoor(bool fossil, int port, bool idle) {
  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  settings.fossil = fossil;
  settings.uart = UartChipType::k16550A;
  settings.com_attachments[0] = ParseAttachmentSetting(test_support::LoopbackLine(port));
  StartEmulatedPc(settings);
  StartPortLayer();
  if (fossil) {
    InstallFossilDriver();
  } else {
    InstallUartDriver();
    UartIdentify(0x3F8, false);
    if (!UartFifoEnabled(0x3F8)) UartSetFifo(0x3F8, true, 8);
  }
  Kit.LocalMode = false;
  Kit.CarrierCheck = true;
  Kit.AnsiEnabled = true;
  PortOps.PortOpen(Kit.CallerPort, 0, ReceiveBufferSize, TransmitBufferSize);
  if (fossil) PortSetOptions(Kit.CallerPort, 40960);
  PortSetDtr(Kit.CallerPort, true);
  PortSetRts(Kit.CallerPort, true);
  PortSetHardwareFlow(Kit.CallerPort, 4000, 500, 10);
  if (idle) {
    RunHalting([] {
      while (!PortOps.PortCharReady(Kit.CallerPort) && PortCarrier(Kit.CallerPort))
        GiveUpTimeSlice();
    });
    _exit(0);
  }
  RunHalting([] {
    for (int n = 0;; ++n) {
      // Appended piece by piece: GCC 12 at -O3 takes a literal + temporary for
      // an overlapping copy.
      std::string line = " ";
      line += std::to_string(n % 300 + 1);
      line += ". CALLER NUMBER ";
      line += std::to_string(n);
      while (line.size() < static_cast<std::size_t>(40 + n % 39))
        line += static_cast<char>('A' + (line.size() + n) % 26);
      CallerWriteLn(line);
    }
  });
  _exit(0);
}

// What /proc shows of a process: CPU time on any processor, and voluntary
// context switches.
struct Usage {
  double cpu_ns = 0;
  double wakeups = 0;
};

inline Usage UsageOf(int pid) {
  Usage usage;
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  schedstat >> usage.cpu_ns;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      usage.wakeups = std::stod(line.substr(line.find(':') + 1));
  }
  return usage;
}

inline double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Doors started as processes of their own and their callers, paced from
// this (single-threaded) process.
class PacedRun {
 public:
  PacedRun(int doors, bool fossil, bool idle = false) {
    int port = 0;
    const int listener = test_support::ListenOnLoopback(port, doors + 8, kCallerReceiveBuffer);
    // Started before this process has any thread of its own to fork past.
    for (int i = 0; i < doors; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(listener);
        RunDoor(fossil, port, idle);
      }
      pids_.push_back(pid);
    }
    while (static_cast<int>(callers_.size()) < doors) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const int caller = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (caller >= 0) callers_.push_back(caller);
    }
    close(listener);
  }
  ~PacedRun() {
    for (int caller : callers_) close(caller);  // the doors see the hang-up and end
    for (int pid : pids_) waitpid(pid, nullptr, 0);
  }
  bool Connected() const { return callers_.size() == pids_.size(); }

  // The doors' usage added up.
  Usage Total() const {
    Usage total;
    for (int pid : pids_) {
      const Usage u = UsageOf(pid);
      total.cpu_ns += u.cpu_ns;
      total.wakeups += u.wakeups;
    }
    return total;
  }

  // Every caller takes up to 1,152 bytes every 100 ms for `seconds`;
  // answers the bytes taken.
  double Pace(double seconds) {
    double taken = 0;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const double end = Now() + seconds;
    char buffer[kBytesPerRead];
    while (Now() < end) {
      for (int caller : callers_) {
        std::size_t got = 0;
        while (got < kBytesPerRead) {
          const ssize_t n = recv(caller, buffer, kBytesPerRead - got, MSG_DONTWAIT);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        taken += static_cast<double>(got);
      }
      next.tv_nsec += kReadIntervalNs;
      if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    return taken;
  }

 private:
  std::vector<int> pids_;
  std::vector<int> callers_;
};

// A measurement in steady state: the doors fill every buffer on the way
// while their callers take nothing, run a while at the callers' pace, and
// are then measured over `seconds` of it.
struct Steady {
  double bytes = 0;  // delivered to the callers
  double seconds = 0;
  double cpu_ns = 0;   // of all the doors
  double wakeups = 0;  // of all the doors
  bool ok = false;
};

inline Steady MeasureSteady(PacedRun& run, double seconds) {
  Steady s;
  if (!run.Connected()) return s;
  timespec fill = {0, 300'000'000};
  nanosleep(&fill, nullptr);
  run.Pace(1.5);
  const Usage before = run.Total();
  const double start = Now();
  s.bytes = run.Pace(seconds);
  s.seconds = Now() - start;
  const Usage after = run.Total();
  s.cpu_ns = after.cpu_ns - before.cpu_ns;
  s.wakeups = after.wakeups - before.wakeups;
  s.ok = s.bytes > 0;
  return s;
}

}  // namespace paced
