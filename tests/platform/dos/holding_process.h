// A child process that does something with a file and then stays alive,
// holding what it opened, until it is killed: another node or another user
// beside the test's own opens.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

class HoldingProcess {
 public:
  // Runs take in the child (as uid 65534 when unprivileged); took() tells
  // whether it succeeded.
  HoldingProcess(bool unprivileged, const std::function<bool()>& take) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (unprivileged && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
      char answer = take() ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    took_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  HoldingProcess(const HoldingProcess&) = delete;
  HoldingProcess& operator=(const HoldingProcess&) = delete;
  ~HoldingProcess() { Kill(); }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool took() const { return took_; }

 private:
  pid_t pid_ = -1;
  bool took_ = false;
};
