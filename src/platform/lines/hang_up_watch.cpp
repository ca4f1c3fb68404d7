// The hang-up watch thread: it takes no signal (those are the main thread's,
// which a stop must interrupt) and ends through an eventfd.
#include "platform/lines/hang_up_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

void HangUpWatch::Start(int read_fd, int write_fd, std::atomic<bool>& seen) {
  End();
  std::vector<pollfd> fds;
  for (int fd : {read_fd, write_fd}) {
    if (fd >= 0 && (fds.empty() || fds[0].fd != fd)) fds.push_back({fd, POLLRDHUP, 0});
  }
  if (fds.empty()) return;
  // A peer already gone is seen before the first status read, not when the
  // watch gets to run.
  if (poll(fds.data(), fds.size(), 0) > 0) {
    seen.store(true, std::memory_order_release);
    return;
  }
  end_fd_ = eventfd(0, EFD_CLOEXEC);
  if (end_fd_ < 0) return;
  fds.insert(fds.begin(), {end_fd_, POLLIN, 0});
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  thread_ = std::thread([fds, &seen]() mutable {
    while (poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
    }
    if (fds[0].revents == 0) seen.store(true, std::memory_order_release);
  });
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

void HangUpWatch::End() {
  if (end_fd_ < 0) return;
  const eventfd_t one = 1;
  [[maybe_unused]] ssize_t n = write(end_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  close(end_fd_);
  end_fd_ = -1;
}
