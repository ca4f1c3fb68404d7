// One ppoll bounded by a deadline of the platform's clock.
#include "platform/host/descriptor_wait.h"

#include <time.h>

#include <algorithm>

#include "platform/host/host_clock.h"

int PollUntil(std::vector<pollfd>& fds, std::int64_t deadline, const sigset_t* mask) {
  timespec timeout{};
  timespec* bound = nullptr;
  if (deadline != kNoDeadline) {
    // A deadline already past counts as 0: ppoll then looks once without sleeping, where a
    // negative timeout would fail.
    const std::int64_t left = std::max<std::int64_t>(deadline - MonotonicMicros(), 0);
    timeout.tv_sec = static_cast<time_t>(left / 1000000);
    // With 1500000 left this gives 1 s and 500000000 ns.
    timeout.tv_nsec = static_cast<long>(left % 1000000) * 1000;
    bound = &timeout;
  }
  return ppoll(fds.data(), fds.size(), bound, mask);
}
