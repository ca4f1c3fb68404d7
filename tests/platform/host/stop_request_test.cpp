// The start-up wait that ends on a stop: a signal that is no stop interrupts
// it without starting its time again.
#include "platform/host/stop_request.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/host/host_clock.h"

namespace {

std::atomic<std::int64_t> now_us{0};
// Every look at the clock finds 40 ms gone.
std::int64_t StridingClock() {
  return now_us += 40'000;
}

void Ignore(int) {}

// Signals keep interrupting the poll (as job control or a window change
// would); the wait still ends when its time is up.
TEST(PollUnlessStopped, KeepsTheTimeLeftAcrossOtherSignals) {
  struct sigaction action {};
  action.sa_handler = Ignore;  // no SA_RESTART: the poll returns EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  SetMonotonicClockForTests(StridingClock);
  int never[2];
  ASSERT_EQ(pipe(never), 0);

  std::atomic<bool> waiting{true};
  std::atomic<bool> gave_up{false};
  const pthread_t waiter = pthread_self();
  std::thread interrupter([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (waiting && std::chrono::steady_clock::now() < until) {
      pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gave_up = waiting.load();
  });
  pollfd p{never[0], POLLIN, 0};
  const int ready = PollUnlessStopped(p, 200);
  waiting = false;
  interrupter.join();
  SetMonotonicClockForTests(nullptr);
  sigaction(SIGUSR1, &old, nullptr);
  close(never[0]);
  close(never[1]);

  EXPECT_EQ(ready, 0) << "timed out";
  EXPECT_FALSE(gave_up) << "the time ran out while the signals still came";
}

}  // namespace
