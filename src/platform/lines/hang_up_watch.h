// The watch on a line's descriptors for a hang-up: a thread of its own that
// sleeps in poll() until the peer hangs up (or the watch ends) and then sets
// a flag, so that a modem status read only looks at the flag, however long
// the program was busy or stopped before it.
#pragma once

#include <atomic>
#include <thread>

class HangUpWatch {
 public:
  HangUpWatch() = default;
  HangUpWatch(const HangUpWatch&) = delete;
  HangUpWatch& operator=(const HangUpWatch&) = delete;
  ~HangUpWatch() { End(); }

  // Watches read_fd and write_fd (either may be -1, both may be one) and sets
  // `seen` when either hangs up. A peer gone already sets it before this returns.
  void Start(int read_fd, int write_fd, std::atomic<bool>& seen);
  // Ends the watch and waits for its thread.
  void End();

 private:
  std::thread thread_;
  int end_fd_ = -1;  // an eventfd that ends the watch
};
