// The hang-up watch thread: it takes no signal (those are the main thread's,
// which a stop must interrupt) and ends through an eventfd.
#include "platform/lines/hang_up_watch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

struct HangUpWatch::Shared {
  std::mutex mutex;
  std::atomic<bool>* seen = nullptr;  // null once the watch has ended
  int end_fd = -1;                    // an eventfd that ends the watch; the thread closes it
};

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
  auto shared = std::make_shared<Shared>();
  shared->seen = &seen;
  shared->end_fd = eventfd(0, EFD_CLOEXEC);
  if (shared->end_fd < 0) return;
  fds.insert(fds.begin(), {shared->end_fd, POLLIN, 0});
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  std::thread([fds, shared]() mutable {
    while (poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
    }
    {
      const std::lock_guard<std::mutex> held(shared->mutex);
      if (shared->seen != nullptr && fds[0].revents == 0)
        shared->seen->store(true, std::memory_order_release);
    }
    close(shared->end_fd);
  }).detach();
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  shared_ = std::move(shared);
}

void HangUpWatch::End() {
  if (!shared_) return;
  {
    const std::lock_guard<std::mutex> held(shared_->mutex);
    shared_->seen = nullptr;
    const eventfd_t one = 1;
    [[maybe_unused]] ssize_t n = write(shared_->end_fd, &one, sizeof one);
  }
  shared_.reset();
}
