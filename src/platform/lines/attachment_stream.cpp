// The common part of every host attachment: the byte rings, non-blocking
// reads and writes with batching, hang-up detection, and putting the host
// descriptors back as they were found.
#include "platform/lines/attachment_stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

std::size_t ByteRing::Put(const std::uint8_t* data, std::size_t n) {
  n = std::min(n, Free());
  if (n == 1) {  // the common case of a driver handing over byte by byte
    bytes_[head_] = *data;
    Commit(1);
    return 1;
  }
  const std::size_t first = std::min(n, bytes_.size() - head_);
  std::memcpy(bytes_.data() + head_, data, first);
  std::memcpy(bytes_.data(), data + first, n - first);
  Commit(n);
  return n;
}

std::size_t ByteRing::Take(std::uint8_t* data, std::size_t n) {
  n = std::min(n, count_);
  if (n == 0) return 0;
  const std::size_t first = std::min(n, bytes_.size() - tail_);
  std::memcpy(data, bytes_.data() + tail_, first);
  std::memcpy(data + first, bytes_.data(), n - first);
  Consume(n);
  return n;
}

int ByteRing::UsedSpans(struct iovec* spans) {
  if (count_ == 0) return 0;
  const std::size_t first = std::min(count_, bytes_.size() - tail_);
  spans[0] = {bytes_.data() + tail_, first};
  if (first == count_) return 1;
  spans[1] = {bytes_.data(), count_ - first};
  return 2;
}

void ByteRing::Consume(std::size_t n) {
  assert(n <= count_);
  tail_ += n;
  if (tail_ >= bytes_.size()) tail_ -= bytes_.size();
  count_ -= n;
}

int ByteRing::FreeSpans(struct iovec* spans) {
  const std::size_t free = Free();
  if (free == 0) return 0;
  const std::size_t first = std::min(free, bytes_.size() - head_);
  spans[0] = {bytes_.data() + head_, first};
  if (first == free) return 1;
  spans[1] = {bytes_.data(), free - first};
  return 2;
}

void ByteRing::Commit(std::size_t n) {
  assert(n <= Free());
  head_ += n;
  if (head_ >= bytes_.size()) head_ -= bytes_.size();
  count_ += n;
}

StreamAttachment::StreamAttachment(Kind kind, int read_fd, int write_fd, bool owns_descriptors)
    : kind_(kind),
      read_fd_(read_fd),
      write_fd_(write_fd),
      owns_descriptors_(owns_descriptors),
      connected_(kind != Kind::kNoLine) {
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
  // The peer is gone: what it already sent stays readable, output has nowhere to go.
  connected_ = false;
  transmit_.Clear();
}

void StreamAttachment::FillReceive() {
  last_receive_io_ = std::chrono::steady_clock::now();
  while (connected_ && receive_.Free() > 0) {
    struct iovec spans[2];
    const int count = receive_.FreeSpans(spans);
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
      receive_.Commit(static_cast<std::size_t>(n));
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
  if (connected_ && kind_ == Kind::kSocket && receive_.Free() == 0) {
    // Not reading while the buffer is full; a peer that hung up meanwhile
    // still drops the carrier.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_hangup_check_ < std::chrono::milliseconds(10)) return;
    last_hangup_check_ = now;
    struct pollfd p {
      read_fd_, POLLRDHUP, 0
    };
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) HangUp();
  }
}

void StreamAttachment::FlushTransmit() {
  last_transmit_io_ = std::chrono::steady_clock::now();
  while (connected_ && !transmit_.Empty()) {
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
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) HangUp();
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

std::size_t StreamAttachment::Transmit(const std::uint8_t* data, std::size_t count) {
  if (!connected_) return count;  // no carrier: the bytes go nowhere
  if (transmit_.Empty()) last_transmit_io_ = std::chrono::steady_clock::now();
  const std::size_t taken = transmit_.Put(data, count);
  if (transmit_.Count() >= kFlushChunk) FlushTransmit();
  return taken;
}

bool StreamAttachment::CanTransmit() {
  // A writer spinning on CTS retries the host at most once per interval.
  if (connected_ && transmit_.Free() == 0 &&
      std::chrono::steady_clock::now() - last_transmit_io_ >= kHostIoInterval) {
    FlushTransmit();
  }
  return !connected_ || transmit_.Free() > 0;
}

bool StreamAttachment::TransmitDrained() {
  return transmit_.Empty();
}

ModemLines StreamAttachment::Lines() {
  ModemLines lines;
  // While connected the modem shows carrier and is ready; CTS follows the
  // host's readiness to take bytes. Without a line output is simply dropped.
  lines.dcd = lines.dsr = connected_;
  lines.cts = CanTransmit();
  return lines;
}

void StreamAttachment::SetOutputLines(bool, bool) {}
void StreamAttachment::SetLineFormat(std::uint32_t, int, char, int) {}
void StreamAttachment::SendBreak() {}

void StreamAttachment::Poll() {
  if (!connected_ || ++polls_ % kPollsPerClockRead != 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (!transmit_.Empty() && now - last_transmit_io_ >= kHostIoInterval) FlushTransmit();
  if (receive_.Free() > 0 && now - last_receive_io_ >= kHostIoInterval) FillReceive();
}

void StreamAttachment::PollNow() {
  if (!connected_) return;
  FlushTransmit();
  FillReceive();
}

int StreamAttachment::WaitDescriptor() {
  return connected_ ? read_fd_ : -1;
}

void StreamAttachment::AddWaitDescriptors(std::vector<pollfd>& fds) {
  if (!connected_) return;
  short read_events = receive_.Free() > 0 ? POLLIN : 0;
  short write_events = transmit_.Empty() ? 0 : POLLOUT;
  if (read_fd_ == write_fd_) {
    if (read_events | write_events) fds.push_back({read_fd_, short(read_events | write_events), 0});
    return;
  }
  if (read_events && read_fd_ >= 0) fds.push_back({read_fd_, read_events, 0});
  if (write_events && write_fd_ >= 0) fds.push_back({write_fd_, write_events, 0});
}

void StreamAttachment::FlushBlocking(int timeout_ms) {
  while (connected_ && !transmit_.Empty()) {
    const std::size_t before = transmit_.Count();
    FlushTransmit();
    if (!connected_ || transmit_.Empty()) return;
    if (transmit_.Count() != before) continue;
    struct pollfd p {
      write_fd_, POLLOUT, 0
    };
    const int ready = poll(&p, 1, timeout_ms);
    if (ready == 0) return;  // no progress for the whole time: give up
    if (ready < 0 && errno != EINTR) return;
  }
}
