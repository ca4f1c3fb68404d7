// The common part of every line over host descriptors: the byte rings,
// non-blocking reads and writes with batching, hang-up detection, the coding
// layers, and putting the host descriptors back as they were found.
#include "platform/lines/host_line.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "platform/host/host_clock.h"
#include "platform/host/stop_request.h"

namespace {

// Bytes pass the coding layers in pieces of this size; one byte of the door,
// coded by both layers, always fits.
constexpr std::size_t kCodingChunk = 1024;
static_assert(kCodingChunk >= Utf8Coding::kMaxEncodedPerByte * TelnetCodec::kMaxEncodedPerByte);

}  // namespace

HostLine::HostLine(int read_fd, int write_fd, bool owns_descriptors)
    : read_fd_(read_fd), write_fd_(write_fd), owns_descriptors_(owns_descriptors) {
  connected_ = read_fd >= 0 || write_fd >= 0;
  keeps_changes_ = true;
  hang_up_seen_ = &hung_up_;
  received_ = &receive_;
  byte_window_limit_ = kFlushChunk;
  UpdateByteWindow();
  if (connected_) watch_.Start(read_fd_, write_fd_, hung_up_);
}

void HostLine::MakeNonBlocking(int fd) {
  const bool seen = std::any_of(saved_flags_.begin(), saved_flags_.end(),
                                [fd](const SavedFlags& s) { return s.fd == fd; });
  if (seen) return;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  saved_flags_.push_back({fd, flags});
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void HostLine::SetHostFull(bool full) {
  host_full_ = full;
  // While the host refuses, a byte makes no write due: it may fill the ring
  // up to its last free byte, which keeps CTS up.
  byte_window_limit_ = full ? kTransmitBufferSize : kFlushChunk;
}

void HostLine::UpdateByteWindow() {
  byte_window_ = connected_ && !Coded() ? &transmit_ : nullptr;
}

ssize_t HostLine::ReadHost(const struct iovec* spans, int count) {
  return readv(read_fd_, spans, count);
}

ssize_t HostLine::WriteHost(const struct iovec* spans, int count) {
  return writev(write_fd_, spans, count);
}

HostLine::~HostLine() {
  Close();
}

void HostLine::Close() {
  // What the host takes at once still goes out; the waiting is the drain's.
  if (connected_ && !transmit_.Empty()) FlushTransmit();
  connected_ = false;
  UpdateByteWindow();
  watch_.End();
  RestoreHost();
  if (owns_descriptors_) {
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0 && write_fd_ != read_fd_) close(write_fd_);
  }
  read_fd_ = write_fd_ = -1;
}

void HostLine::RestoreHost() {
  saved_mode_.Restore();
  // Newest first: where two numbers share one description, the first one's
  // flags, saved before any change, are the last put back.
  for (auto s = saved_flags_.rbegin(); s != saved_flags_.rend(); ++s)
    fcntl(s->fd, F_SETFL, s->flags);
  saved_flags_.clear();
}

void HostLine::HangUp() {
  NoteChange();
  // The peer is gone: what it already sent stays readable, output has nowhere to go.
  connected_ = false;
  UpdateByteWindow();
  transmit_.Clear();
  telnet_answers_.clear();
}

std::size_t HostLine::ReceiveRoom() const {
  if (!Coded()) return receive_.Free();
  // Telnet never makes more data than it takes, the UTF-8 coding at most one
  // byte more (a sequence an earlier read began, cut short).
  const std::size_t extra = utf8_ ? Utf8Coding::kMaxDecodedExtra : 0;
  const std::size_t data_room = receive_.Free() > extra ? receive_.Free() - extra : 0;
  if (!telnet_) return std::min(data_room, kCodingChunk);
  // The answers to n bytes take at most n + 2 (a command begun in an earlier
  // read may end in this one).
  const std::size_t answer_room = kTelnetAnswerQueueSize - telnet_answers_.size();
  if (answer_room < TelnetCodec::kReplySize) return 0;
  return std::min({data_room, answer_room - (TelnetCodec::kReplySize - 1), kCodingChunk});
}

void HostLine::FillReceive(bool check_hang_up_now) {
  NoteChange();
  const std::int64_t now = MonotonicMicros();
  last_receive_io_ = now;
  while (connected_ && ReceiveRoom() > 0) {
    struct iovec spans[2];
    std::uint8_t raw[kCodingChunk];
    int count = 1;
    if (Coded()) {
      spans[0] = {raw, ReceiveRoom()};  // read only what surely fits once decoded
    } else {
      count = receive_.FreeSpans(spans);
    }
    const ssize_t n = ReadHost(spans, count);
    if (n > 0) {
      if (Coded()) {
        DecodeIn(raw, static_cast<std::size_t>(n));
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

void HostLine::DecodeIn(const std::uint8_t* raw, std::size_t n) {
  // Telnet first: its commands never reach the UTF-8 coding, which sees the
  // caller's data bytes only.
  std::uint8_t data[kCodingChunk];
  const std::uint8_t* bytes = raw;
  if (telnet_) {
    n = telnet_->Decode(raw, n, data, telnet_answers_);
    bytes = data;
  }
  if (utf8_) {
    std::uint8_t cp437[kCodingChunk + Utf8Coding::kMaxDecodedExtra];
    receive_.Put(cp437, utf8_->Decode(bytes, n, cp437));
  } else {
    receive_.Put(bytes, n);
  }
  if (telnet_) QueueTelnetAnswers();
}

void HostLine::QueueTelnetAnswers() {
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

void HostLine::SpeakTelnet(bool await_answer) {
  NoteChange();
  telnet_.emplace();
  UpdateByteWindow();
  if (!connected_) return;
  std::uint8_t offer[TelnetCodec::kOfferSize];
  transmit_.Put(offer, telnet_->Offer(offer));
  FlushTransmit();
  if (await_answer) AwaitTelnetAnswer();
  telnet_->TakePendingAsAgreed();
}

void HostLine::SpeakUtf8() {
  NoteChange();
  utf8_.emplace();
  UpdateByteWindow();
}

void HostLine::AwaitTelnetAnswer() {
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

void HostLine::FlushTransmit() {
  NoteChange();
  last_transmit_io_ = MonotonicMicros();
  SetHostFull(false);
  while (connected_) {
    if (telnet_) QueueTelnetAnswers();
    if (transmit_.Empty()) return;
    struct iovec spans[2];
    const int count = transmit_.UsedSpans(spans);
    const ssize_t n = WriteHost(spans, count);
    if (n > 0) {
      transmit_.Consume(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      SetHostFull(true);
    } else {
      HangUp();
    }
    return;
  }
}

std::size_t HostLine::Receive(std::uint8_t* buffer, std::size_t max) {
  if (receive_.Empty()) Poll();
  return receive_.Take(buffer, max);
}

std::size_t HostLine::ReceiveWaiting() {
  if (receive_.Empty()) Poll();
  return receive_.Count();
}

std::size_t HostLine::TransmitSome(const std::uint8_t* data, std::size_t count) {
  NoteChange();
  if (!connected_) return count;  // no carrier: the bytes go nowhere
  if (transmit_.Empty()) last_transmit_io_ = MonotonicMicros();
  const std::size_t taken = EncodeOut(data, count);
  if (transmit_.Count() >= kFlushChunk && !host_full_) FlushTransmit();
  return taken;
}

std::size_t HostLine::EncodeOut(const std::uint8_t* data, std::size_t count) {
  if (!Coded()) return transmit_.Put(data, count);
  // The UTF-8 coding first, so that telnet doubles no byte of a character
  // (UTF-8 has no byte 255) and its CR rules see the door's CR. It makes no
  // more than telnet can surely take whole: no character is ever cut.
  const std::size_t telnet_growth = telnet_ ? TelnetCodec::kMaxEncodedPerByte : 1;
  std::size_t taken = 0;
  while (taken < count && HasTransmitRoom()) {
    const std::size_t room = std::min(kCodingChunk, transmit_.Free());
    const std::uint8_t* bytes = data + taken;
    std::size_t n = count - taken;  // the door's bytes, then their UTF-8
    std::size_t used = n;           // of the door's bytes
    std::uint8_t utf8[kCodingChunk];
    if (utf8_) {
      std::size_t written;
      used = Utf8Coding::Encode(bytes, n, utf8, room / telnet_growth, written);
      bytes = utf8;
      n = written;
    }
    if (telnet_) {
      std::uint8_t encoded[kCodingChunk];
      std::size_t written;
      const std::size_t encoded_in = telnet_->Encode(bytes, n, encoded, room, written);
      assert(!utf8_ || encoded_in == n);  // the coding made no more than fits
      if (!utf8_) used = encoded_in;
      transmit_.Put(encoded, written);
    } else {
      transmit_.Put(bytes, n);
    }
    taken += used;
  }
  return taken;
}

void HostLine::LookAgainAtLine() {
  // A process continued after a stop looks itself: the watch, continued at
  // the same moment, may not have run yet.
  bool gone = hung_up_.load(std::memory_order_acquire);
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

ModemLines HostLine::Lines() {
  // While connected the modem shows carrier and is ready; CTS follows the
  // host's readiness to take bytes. Without a line output is simply dropped.
  ModemLines lines;
  lines.dcd = lines.dsr = connected_;
  lines.cts = CanTransmit();
  return lines;
}
void HostLine::SetOutputLines(bool, bool) {}
void HostLine::SetLineFormat(std::uint32_t, int, char, int) {}
void HostLine::SendBreak() {}

void HostLine::PollHost() {
  const std::int64_t now = MonotonicMicros();
  if (!transmit_.Empty() && now - last_transmit_io_ >= kHostIoInterval) FlushTransmit();
  if (now - last_receive_io_ >= kHostIoInterval) FillReceive(false);
}

void HostLine::PollNow() {
  if (!connected_) return;
  FlushTransmit();
  FillReceive(true);
}

int HostLine::WaitDescriptor() {
  return connected_ ? read_fd_ : -1;
}

void HostLine::WriteIntoShownRoom(std::int64_t now) {
  const std::size_t before = transmit_.Count();
  FlushTransmit();
  if (transmit_.Count() != before || !host_full_) {
    room_retry_ = 0;
    return;
  }
  room_retry_ = std::clamp(room_retry_ * 2, kFirstRoomRetry, kLastRoomRetry);
  room_retry_at_ = now + room_retry_;
}

std::int64_t HostLine::AddWaitDescriptors(std::vector<pollfd>& fds) {
  wait_fd_count_ = 0;
  // Nothing else runs while the program waits: what is pending goes out now.
  if (connected_ && !transmit_.Empty()) {
    if (room_retry_ == 0) {
      if (!host_full_) FlushTransmit();
    } else if (const std::int64_t now = MonotonicMicros(); now >= room_retry_at_) {
      WriteIntoShownRoom(now);
    }
  }
  if (!connected_) return INT64_MAX;
  const std::int64_t deadline = WaitDeadline();
  const short read_events = static_cast<short>(POLLRDHUP | (ReceiveRoom() > 0 ? POLLIN : 0));
  const bool pending = !transmit_.Empty();
  const short write_events = pending && room_retry_ == 0 ? POLLOUT : 0;
  const std::size_t first = fds.size();
  if (read_fd_ == write_fd_) {
    fds.push_back({read_fd_, short(read_events | write_events), 0});
  } else {
    if (read_fd_ >= 0) fds.push_back({read_fd_, read_events, 0});
    if (write_events && write_fd_ >= 0) fds.push_back({write_fd_, write_events, 0});
  }
  wait_fd_count_ = fds.size() - first;
  return pending && room_retry_ != 0 ? std::min(deadline, room_retry_at_) : deadline;
}

void HostLine::TakeWaitEvents(const pollfd* fds) {
  short shown = 0;
  for (std::size_t i = 0; i < wait_fd_count_; ++i) shown |= fds[i].revents;
  wait_fd_count_ = 0;
  if (!connected_ || shown == 0) return;
  if (shown & POLLOUT) WriteIntoShownRoom(MonotonicMicros());
  if (shown & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) FillReceive(true);
}

void HostLine::FlushBlocking(int timeout_ms) {
  std::int64_t last_progress = MonotonicMicros();
  bool room_shown = false;  // the last wait showed room, or ended at a retry
  while (connected_) {
    // The last CR goes out with its NUL once nothing follows it.
    std::uint8_t settle;
    if (telnet_ && transmit_.Free() > 0 && telnet_->Settle(&settle) == 1) transmit_.Put(settle);
    if (transmit_.Empty() && telnet_answers_.empty()) return;
    const std::size_t before = transmit_.Count();
    std::int64_t now = MonotonicMicros();
    if (room_shown) {
      WriteIntoShownRoom(now);
    } else {
      FlushTransmit();
    }
    if (!connected_) return;
    now = MonotonicMicros();
    if (transmit_.Count() != before) {
      last_progress = now;
      continue;
    }
    // No progress for the whole time: give up. A stop asked for meanwhile
    // shortens the time, and wakes the wait.
    const std::int64_t left =
        last_progress + std::int64_t{FinalDrainMilliseconds(timeout_ms)} * 1000 - now;
    if (left <= 0) return;
    const std::int64_t wait = room_retry_ == 0 ? left : std::min(left, room_retry_at_ - now);
    struct pollfd p[2] = {{write_fd_, short(room_retry_ == 0 ? POLLOUT : 0), 0},
                          {StopWakeDescriptor(), POLLIN, 0}};
    const int ready = poll(p, p[1].fd >= 0 ? 2 : 1,
                           static_cast<int>((std::max<std::int64_t>(wait, 0) + 999) / 1000));
    if (ready < 0 && errno != EINTR) return;
    if (p[0].revents & (POLLHUP | POLLERR)) FillReceive(true);
    room_shown =
        (p[0].revents & POLLOUT) || (room_retry_ != 0 && MonotonicMicros() >= room_retry_at_);
  }
}

std::unique_ptr<HostLine> NoCallerLine() {
  return std::make_unique<HostLine>(-1, -1, false);
}
