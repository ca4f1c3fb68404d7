// The watch on a line's descriptors for a hang-up: a thread of its own that
// sleeps in poll() until the peer hangs up (or the watch ends) and then sets
// a flag, so that a modem status read only looks at the flag, however long
// the program was busy or stopped before it.
#pragma once

#include <atomic>
#include <memory>

class HangUpWatch {
 public:
  HangUpWatch() = default;
  HangUpWatch(const HangUpWatch&) = delete;
  HangUpWatch& operator=(const HangUpWatch&) = delete;
  ~HangUpWatch() { End(); }

  // Watches read_fd and write_fd (either may be -1, both may be one) and sets
  // `seen` when either hangs up. A peer gone already sets it before this returns.
  void Start(int read_fd, int write_fd, std::atomic<bool>& seen);
  // Ends the watch: from its return on, the thread sets `seen` no more. The
  // thread is not waited for (the door's last moments spend no sleep on
  // it): woken, it closes its eventfd and ends on its own.
  void End();

 private:
  // What the thread and the watch share; the thread's copy outlives the watch.
  struct Shared;
  std::shared_ptr<Shared> shared_;
};
