// A door on the UART driver whose caller stops reading, as a process of its
// own run as the program is (the settings from its environment, the stop
// signals, the exit chain, the final drain): it writes to its caller until
// the transmit ring is full, says so on a pipe, and then either waits idle
// (the caller's bytes then make its interrupt handler send XOFF with the
// transmitter full) or sends a break (a wait with interrupts off). What the
// door costs meanwhile is read from /proc: its main thread's state, CPU time
// and voluntary context switches. For the stalled-caller test and benchmark.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dos/halt.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "port/port_interface.h"
#include "port/uart_driver.h"

namespace stalled {

// What the door does once its transmit ring is full.
enum class Stall { kXoffFromTheHandler, kBreak };

// What /proc shows of the door's main thread, where the emulated PC runs.
struct ThreadUsage {
  char state = '?';
  long cpu_ticks = -1;  // user and system time, in clock ticks
  long wakeups = -1;    // voluntary context switches
};

inline ThreadUsage UsageOf(pid_t pid) {
  ThreadUsage usage;
  const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
  std::ifstream stat_file(task + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields after it are counted from its ')'.
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return usage;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  fields >> usage.state;
  for (int i = 4; i <= 15 && fields >> field; ++i) {
    if (i == 14) usage.cpu_ticks = std::stol(field);
    if (i == 15) usage.cpu_ticks += std::stol(field);
  }
  std::ifstream status(task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      usage.wakeups = std::stol(line.substr(line.find(':') + 1));
  }
  return usage;
}

namespace door {
inline int ready_fd = -1;
inline Stall stall = Stall::kXoffFromTheHandler;

// The door's program: the caller's port through the UART driver with
// XON/XOFF sent at 100 bytes in its receive ring, and no other flow
// control, so that the driver writes to a transmitter it does not watch.
inline void Program() {
  StartPortLayer();
  InstallUartDriver();
  UartIdentify(0x3F8, false);
  UartSetFifo(0x3F8, true, 8);
  PortRecord* port = nullptr;
  PortOps.PortOpen(port, 0, 1000, 1000);
  if (port == nullptr) Halt(1);
  PortSetDtr(port, true);
  PortSetRts(port, true);
  PortOps.PortSoftwareFlow(port, true, 100, 50, kSoftFlowSend);
  for (std::uint32_t n = 0;; ++n) {
    if (PortOps.PortTransmitReady(port)) {
      PortOps.PortPutChar(port, static_cast<std::uint8_t>('A' + n % 26));
      continue;
    }
    if (ready_fd >= 0) {
      const char ready = 'R';
      [[maybe_unused]] ssize_t n = write(ready_fd, &ready, 1);
      close(ready_fd);
      ready_fd = -1;
      if (stall == Stall::kBreak) PortOps.PortSendBreak(port);
    }
    IdleWait();
  }
}
}  // namespace door

// The door and its caller, who reads nothing.
class StalledDoor {
 public:
  static constexpr int kLineFd = 20;

  explicit StalledDoor(Stall stall) {
    // The line is a stream socket pair handed over as fd:N: unlike TCP, it
    // takes nothing at all once full, and the door's end holds little.
    int line[2];
    int ready[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) return;
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    const int small = 4096;
    setsockopt(line[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string com1 = "fd:" + std::to_string(kLineFd);
    pid_ = fork();
    if (pid_ == 0) {
      close(line[0]);
      close(ready[0]);
      dup2(line[1], kLineFd);
      door::ready_fd = ready[1];
      door::stall = stall;
      setenv("MOSSGATE_COM1", com1.c_str(), 1);
      setenv("MOSSGATE_UART", "16550A", 1);
      setenv("MOSSGATE_FOSSIL", "off", 1);
      setenv("MOSSGATE_SCREEN", "off", 1);
      char name[] = "stalled-door";
      char* argv[] = {name, nullptr};
      _exit(RunDosProgram(1, argv, door::Program, {"", ""}, nullptr));
    }
    close(line[1]);
    close(ready[1]);
    caller_ = line[0];
    ready_fd_ = ready[0];
  }
  ~StalledDoor() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (caller_ >= 0) shutdown(caller_, SHUT_RDWR);
    if (flood_.joinable()) flood_.join();
    if (caller_ >= 0) close(caller_);
    if (ready_fd_ >= 0) close(ready_fd_);
  }
  StalledDoor(const StalledDoor&) = delete;
  StalledDoor& operator=(const StalledDoor&) = delete;

  pid_t Pid() const { return pid_; }

  // Until the door's transmit ring is full (false if it never fills).
  bool WaitUntilOutputBacksUp() {
    if (caller_ < 0 || ready_fd_ < 0) return false;
    pollfd p{ready_fd_, POLLIN, 0};
    char ready = 0;
    return poll(&p, 1, 60000) > 0 && read(ready_fd_, &ready, 1) == 1 && ready == 'R';
  }

  // The caller sends far more than the door's rings hold, until the door
  // takes no more or ends.
  void Flood() {
    flood_ = std::thread([fd = caller_] {
      const std::string bytes(1 << 16, 'x');
      for (int i = 0; i < 16; ++i) {
        if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) <= 0) return;
      }
    });
  }

  // SIGTERM, then the door's exit status (-1 if it did not end within a
  // minute, or ended by a signal).
  int Terminate() {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    kill(pid_, SIGTERM);
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = pidfd >= 0 && poll(&p, 1, 60000) > 0;
    if (pidfd >= 0) close(pidfd);
    int status = 0;
    if (!ended || waitpid(pid_, &status, 0) != pid_) return -1;
    ended_ = true;
    shutdown(caller_, SHUT_RDWR);  // the flood ends too
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int caller_ = -1;
  int ready_fd_ = -1;
  bool ended_ = false;
  std::thread flood_;
};

}  // namespace stalled
