// The common part of every host attachment: the byte rings, non-blocking
// reads and writes with batching, hang-up detection, the telnet codec when
// the line speaks telnet, and putting the host descriptors back as they were found.
#include "platform/lines/attachment_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/host_clock.h"
#include "platform/host/stop_request.h"

namespace {

// Telnet passes through the codec in pieces of this size.
constexpr std::size_t kTelnetChunk = 1024;

}  // namespace

StreamAttachment::StreamAttachment(Kind kind, int read_fd, int write_fd, bool owns_descriptors)
    : kind_(kind),
      read_fd_(read_fd),
      write_fd_(write_fd),
      owns_descriptors_(owns_descriptors),
      connected_(kind != Kind::kNoLine) {
  if (connected_) StartHangUpWatch();
  if (kind_ != Kind::kStream) return;
  for (int fd : {read_fd_, write_fd_}) {
    if (fd < 0) continue;
    const bool seen = std::any_of(saved_flags_.begin(), saved_flags_.end(),
                                  [fd](const SavedFlags& s) { return s.fd == fd; });
    if (seen) continue;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) continue;
    saved_flags_.push_back({fd, flags});
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

StreamAttachment::~StreamAttachment() {
  // What the host takes at once still goes out; the waiting is the drain's.
  if (connected_ && !transmit_.Empty()) FlushTransmit();
  EndHangUpWatch();
  RestoreHost();
  if (!owns_descriptors_) return;
  if (read_fd_ >= 0) close(read_fd_);
  if (write_fd_ >= 0 && write_fd_ != read_fd_) close(write_fd_);
}

void StreamAttachment::RestoreHost() {
  saved_mode_.Restore();
  for (const SavedFlags& s : saved_flags_) fcntl(s.fd, F_SETFL, s.flags);
  saved_flags_.clear();
}

void StreamAttachment::HangUp() {
  ++changes_;
  // The peer is gone: what it already sent stays readable, output has nowhere to go.
  connected_ = false;
  transmit_.Clear();
  telnet_answers_.clear();
}

std::size_t StreamAttachment::ReceiveRoom() const {
  if (!telnet_) return receive_.Free();
  // Decoding never makes more data than it takes, and the answers to n bytes
  // take at most n + 2 (a command begun in an earlier read may end in this one).
  const std::size_t answer_room = kTelnetAnswerQueueSize - telnet_answers_.size();
  if (answer_room < TelnetCodec::kReplySize) return 0;
  return std::min({receive_.Free(), answer_room - (TelnetCodec::kReplySize - 1), kTelnetChunk});
}

void StreamAttachment::FillReceive(bool check_hang_up_now) {
  ++changes_;
  const std::int64_t now = MonotonicMicros();
  last_receive_io_ = now;
  while (connected_ && ReceiveRoom() > 0) {
    struct iovec spans[2];
    std::uint8_t raw[kTelnetChunk];
    int count = 1;
    if (telnet_) {
      spans[0] = {raw, ReceiveRoom()};  // read only what surely fits once decoded
    } else {
      count = receive_.FreeSpans(spans);
    }
    ssize_t n;
    if (kind_ == Kind::kSocket) {
      struct msghdr message {};
      message.msg_iov = spans;
      message.msg_iovlen = static_cast<std::size_t>(count);
      n = recvmsg(read_fd_, &message, MSG_DONTWAIT);
    } else {
      n = readv(read_fd_, spans, count);
    }
    if (n > 0) {
      if (telnet_) {
        DecodeTelnet(raw, static_cast<std::size_t>(n));
      } else {
        receive_.Commit(static_cast<std::size_t>(n));
      }
      continue;
    }
    if (n == 0) {
      HangUp();  // end of input
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) HangUp();
    return;
  }
  if (connected_ && ReceiveRoom() == 0) {
    // Not reading while there is no room; a peer that hung up meanwhile
    // still drops the carrier.
    if (!check_hang_up_now && now - last_hangup_check_ < kHangUpCheckInterval) return;
    last_hangup_check_ = now;
    struct pollfd p {
      read_fd_, POLLRDHUP, 0
    };
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) HangUp();
  }
}

void StreamAttachment::DecodeTelnet(const std::uint8_t* raw, std::size_t n) {
  std::uint8_t data[kTelnetChunk];
  receive_.Put(data, telnet_->Decode(raw, n, data, telnet_answers_));
  QueueTelnetAnswers();
}

void StreamAttachment::QueueTelnetAnswers() {
  // The answers go out between the door's bytes; those wait behind them.
  if (telnet_answers_.empty() || transmit_.Free() <= TelnetCodec::kReplySize) return;
  std::uint8_t settle;
  if (telnet_->Settle(&settle) == 1) transmit_.Put(settle);
  std::size_t queued = 0;
  while (queued < telnet_answers_.size() && transmit_.Free() >= TelnetCodec::kReplySize) {
    transmit_.Put(telnet_answers_.data() + queued, TelnetCodec::kReplySize);
    queued += TelnetCodec::kReplySize;
  }
  telnet_answers_.erase(telnet_answers_.begin(),
                        telnet_answers_.begin() + static_cast<std::ptrdiff_t>(queued));
}

void StreamAttachment::SpeakTelnet(bool await_answer) {
  ++changes_;
  telnet_.emplace();
  if (!connected_) return;
  std::uint8_t offer[TelnetCodec::kOfferSize];
  transmit_.Put(offer, telnet_->Offer(offer));
  FlushTransmit();
  if (await_answer) AwaitTelnetAnswer();
  telnet_->TakePendingAsAgreed();
}

void StreamAttachment::AwaitTelnetAnswer() {
  const std::int64_t until = MonotonicMicros() + kTelnetAnswerWait;
  for (;;) {
    FlushTransmit();  // the offer, and answers to what the caller asked meanwhile
    FillReceive(true);
    if (!connected_ || telnet_->LocalBinarySettled()) return;
    const std::int64_t left = until - MonotonicMicros();
    if (left <= 0) return;
    if (ReceiveRoom() == 0) return;  // the answer is behind bytes nobody takes yet
    struct pollfd p {
      read_fd_, POLLIN, 0
    };
    // A stop ends the wait at once; the runner then ends the run.
    if (PollUnlessStopped(p, static_cast<int>((left + 999) / 1000)) < 0) return;
  }
}

void StreamAttachment::FlushTransmit() {
  ++changes_;
  last_transmit_io_ = MonotonicMicros();
  host_full_ = false;
  while (connected_) {
    if (telnet_) QueueTelnetAnswers();
    if (transmit_.Empty()) return;
    struct iovec spans[2];
    const int count = transmit_.UsedSpans(spans);
    ssize_t n;
    if (kind_ == Kind::kSocket) {
      struct msghdr message {};
      message.msg_iov = spans;
      message.msg_iovlen = static_cast<std::size_t>(count);
      n = sendmsg(write_fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      n = writev(write_fd_, spans, count);
    }
    if (n > 0) {
      transmit_.Consume(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      host_full_ = true;
    } else {
      HangUp();
    }
    return;
  }
}

std::size_t StreamAttachment::Receive(std::uint8_t* buffer, std::size_t max) {
  if (receive_.Empty()) Poll();
  return receive_.Take(buffer, max);
}

std::size_t StreamAttachment::ReceiveWaiting() {
  if (receive_.Empty()) Poll();
  return receive_.Count();
}

std::size_t StreamAttachment::TransmitSome(const std::uint8_t* data, std::size_t count) {
  ++changes_;
  if (!connected_) return count;  // no carrier: the bytes go nowhere
  if (transmit_.Empty()) last_transmit_io_ = MonotonicMicros();
  std::size_t taken = 0;
  if (telnet_) {
    std::uint8_t encoded[kTelnetChunk];
    while (taken < count && HasTransmitRoom()) {
      std::size_t written;
      taken += telnet_->Encode(data + taken, count - taken, encoded,
                               std::min(sizeof encoded, transmit_.Free()), written);
      transmit_.Put(encoded, written);
    }
  } else {
    taken = transmit_.Put(data, count);
  }
  if (transmit_.Count() >= kFlushChunk && !host_full_) FlushTransmit();
  return taken;
}

void StreamAttachment::StartHangUpWatch() {
  watch_end_fd_ = eventfd(0, EFD_CLOEXEC);
  if (watch_end_fd_ < 0) return;
  std::vector<pollfd> fds = {{watch_end_fd_, POLLIN, 0}};
  for (int fd : {read_fd_, write_fd_}) {
    if (fd >= 0 && (fds.size() == 1 || fds[1].fd != fd)) fds.push_back({fd, POLLRDHUP, 0});
  }
  // A peer already gone is seen before the first status read, not when the
  // watch gets to run.
  if (poll(fds.data() + 1, fds.size() - 1, 0) > 0) {
    hang_up_seen_ = true;
    close(watch_end_fd_);
    watch_end_fd_ = -1;
    return;
  }
  // The watch takes no signal: those are the main thread's, which a stop
  // must interrupt.
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  hang_up_watch_ = std::thread([this, fds]() mutable {
    while (poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
    }
    if (fds[0].revents == 0) hang_up_seen_.store(true, std::memory_order_release);
  });
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

void StreamAttachment::EndHangUpWatch() {
  if (watch_end_fd_ < 0) return;
  const eventfd_t one = 1;
  [[maybe_unused]] ssize_t n = write(watch_end_fd_, &one, sizeof one);
  if (hang_up_watch_.joinable()) hang_up_watch_.join();
  close(watch_end_fd_);
  watch_end_fd_ = -1;
}

void StreamAttachment::LookAgainAtLine() {
  // A process continued after a stop looks itself: the watch, continued at
  // the same moment, may not have run yet.
  bool gone = hang_up_seen_.load(std::memory_order_acquire);
  if (!gone && looked_at_continue_ != ContinuedCount()) {
    looked_at_continue_ = ContinuedCount();
    pollfd fds[2] = {{read_fd_, POLLRDHUP, 0}, {write_fd_, 0, 0}};
    gone = poll(fds, read_fd_ == write_fd_ ? 1 : 2, 0) > 0;
  }
  // The peer is gone, whatever ran in between (a stopped or busy program):
  // what it sent is read, and the carrier drops now.
  if (gone) {
    FillReceive(true);
    if (connected_) HangUp();
  }
}

ModemLines StreamAttachment::Lines() {
  // While connected the modem shows carrier and is ready; CTS follows the
  // host's readiness to take bytes. Without a line output is simply dropped.
  return StreamLines();
}
void StreamAttachment::SetOutputLines(bool, bool) {}
void StreamAttachment::SetLineFormat(std::uint32_t, int, char, int) {}
void StreamAttachment::SendBreak() {}

void StreamAttachment::PollHost() {
  const std::int64_t now = MonotonicMicros();
  if (!transmit_.Empty() && now - last_transmit_io_ >= kHostIoInterval) FlushTransmit();
  if (now - last_receive_io_ >= kHostIoInterval) FillReceive(false);
}

void StreamAttachment::PollNow() {
  if (!connected_) return;
  FlushTransmit();
  FillReceive(true);
}

int StreamAttachment::WaitDescriptor() {
  return connected_ ? read_fd_ : -1;
}

void StreamAttachment::AddWaitDescriptors(std::vector<pollfd>& fds) {
  wait_fd_count_ = 0;
  // Nothing else runs while the program waits: what is pending goes out now.
  if (connected_ && !transmit_.Empty() && !host_full_) FlushTransmit();
  if (!connected_) return;
  const short read_events = static_cast<short>(POLLRDHUP | (ReceiveRoom() > 0 ? POLLIN : 0));
  const short write_events = transmit_.Empty() ? 0 : POLLOUT;
  const std::size_t first = fds.size();
  if (read_fd_ == write_fd_) {
    fds.push_back({read_fd_, short(read_events | write_events), 0});
  } else {
    if (read_fd_ >= 0) fds.push_back({read_fd_, read_events, 0});
    if (write_events && write_fd_ >= 0) fds.push_back({write_fd_, write_events, 0});
  }
  wait_fd_count_ = fds.size() - first;
}

void StreamAttachment::TakeWaitEvents(const pollfd* fds) {
  short shown = 0;
  for (std::size_t i = 0; i < wait_fd_count_; ++i) shown |= fds[i].revents;
  wait_fd_count_ = 0;
  if (!connected_ || shown == 0) return;
  if (shown & POLLOUT) FlushTransmit();
  if (shown & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) FillReceive(true);
}

void StreamAttachment::FlushBlocking(int timeout_ms) {
  std::int64_t last_progress = MonotonicMicros();
  while (connected_) {
    // The last CR goes out with its NUL once nothing follows it.
    std::uint8_t settle;
    if (telnet_ && transmit_.Free() > 0 && telnet_->Settle(&settle) == 1) transmit_.Put(settle);
    if (transmit_.Empty() && telnet_answers_.empty()) return;
    const std::size_t before = transmit_.Count();
    FlushTransmit();
    if (!connected_) return;
    const std::int64_t now = MonotonicMicros();
    if (transmit_.Count() != before) {
      last_progress = now;
      continue;
    }
    // No progress for the whole time: give up. A stop asked for meanwhile
    // shortens the time, and wakes the wait.
    const std::int64_t left =
        last_progress + std::int64_t{FinalDrainMilliseconds(timeout_ms)} * 1000 - now;
    if (left <= 0) return;
    struct pollfd p[2] = {{write_fd_, POLLOUT, 0}, {StopWakeDescriptor(), POLLIN, 0}};
    const int ready = poll(p, p[1].fd >= 0 ? 2 : 1, static_cast<int>((left + 999) / 1000));
    if (ready < 0 && errno != EINTR) return;
    if (p[0].revents & (POLLHUP | POLLERR)) FillReceive(true);
  }
}
