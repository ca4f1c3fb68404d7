// The host's sleep on descriptors: one ppoll until a descriptor is ready, a
// deadline of the platform's clock (platform/host/host_clock) passes, or a
// signal arrives. The emulated PC's one wait is built on it.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstdint>
#include <vector>

// A deadline that never comes.
inline constexpr std::int64_t kNoDeadline = INT64_MAX;

// Sleeps as above, with `mask` (when given) as the signal mask meanwhile;
// the timeout is kept to the microsecond. Answers what ppoll answers.
int PollUntil(std::vector<pollfd>& fds, std::int64_t deadline, const sigset_t* mask);
