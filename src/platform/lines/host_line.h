// The common part of every line over host descriptors: bounded receive and
// transmit rings in front of non-blocking descriptors, host I/O batched so
// that a byte-at-a-time writer costs no syscall per byte, the hang-up watch,
// the coding layers, and the line's part in the machine's wait. A backend
// (socket_line, descriptor_line, device_line) says how the host is read and
// written and what its modem lines are; without descriptors the line has no
// caller: no carrier, output discarded.
//
// Coding layers sit between the port's bytes and the host, the same way for
// every backend they are allowed on. On the way out the port's data bytes
// pass the UTF-8 coding (when it is on), then telnet (IAC doubling, CR NUL)
// into the transmit ring; on the way in telnet decodes what the host gave
// (commands answered, never delivered), then the UTF-8 coding, into the
// receive ring. The rings' port side is the port's byte stream: what
// Transmit counts, Receive delivers and CTS flow-controls. EncodeOut and
// DecodeIn are the two places the layers are applied.
#pragma once

#include <poll.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/host/byte_ring.h"
#include "platform/host/terminal_mode.h"
#include "platform/lines/hang_up_watch.h"
#include "platform/lines/serial_attachment.h"
#include "platform/lines/telnet_codec.h"
#include "platform/lines/utf8_coding.h"

class HostLine : public SerialAttachment {
 public:
  static constexpr std::size_t kReceiveBufferSize = 16384;
  // Room for two large writes: a caller behind holds the door after a few
  // seconds of text at modem speeds, not after megabytes.
  static constexpr std::size_t kTransmitBufferSize = 32768;
  // Output is written once this much waits, or when it has waited this long.
  static constexpr std::size_t kFlushChunk = 16384;
  // A byte taken inline makes no write due: it stops below the flush point
  // while the host takes bytes, and below the ring's size while the host
  // refuses them (no write is offered then). Either way it never fills the
  // ring: CTS, which a full ring drops, stays up. A driver that keeps its
  // status answer across quiet bytes relies on it.
  static_assert(kFlushChunk < kTransmitBufferSize);
  // Microseconds of the monotonic clock between looks at the host.
  static constexpr std::int64_t kHostIoInterval = 1000;
  // A terminal whose output is suspended (tcflow, a caller's Ctrl-S) shows
  // itself writable and takes nothing: after such a refusal the line stops
  // asking whether it is writable and tries a write again after a while,
  // from the first retry doubling up to the last.
  static constexpr std::int64_t kFirstRoomRetry = 5000;
  static constexpr std::int64_t kLastRoomRetry = 200000;
  // While the receive buffer is full nothing is read; a hang-up is looked for this often.
  static constexpr std::int64_t kHangUpCheckInterval = 10000;
  // A telnet line that opens the session waits this long at most for the
  // caller's answer to the offer of binary mode before the door runs: a byte
  // encoded before the caller switched would be read the other way.
  static constexpr std::int64_t kTelnetAnswerWait = 2000000;
  // Answers owed to the caller wait here while the transmit buffer is full;
  // the caller's bytes are read only while an answer to them would fit.
  static constexpr std::size_t kTelnetAnswerQueueSize = 1024;

  // A line over read_fd and write_fd (one descriptor twice for a socket or
  // a tty); both -1: no caller. Closes them at the end when it owns them.
  HostLine(int read_fd, int write_fd, bool owns_descriptors);
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;
  ~HostLine() override;

  std::size_t Receive(std::uint8_t* buffer, std::size_t max) final;
  std::size_t ReceiveWaiting() final;
  // A single byte that leaves no write due is appended here, without a
  // call: the drivers hand bytes over one at a time.
  std::size_t Transmit(const std::uint8_t* data, std::size_t count) final {
    if (count == 1 && TakesByteInline()) {
      byte_window_->Put(*data);
      return 1;
    }
    return TransmitSome(data, count);
  }
  // A full buffer is offered to the host once; after a refusal, CTS stays
  // low until a wait shows the host ready.
  bool CanTransmit() final {
    if (connected_ && !HasTransmitRoom() && !host_full_) FlushTransmit();
    return !connected_ || HasTransmitRoom();
  }
  bool TransmitDrained() final { return transmit_.Empty(); }
  // Carrier and DSR while connected, CTS while the host takes bytes.
  ModemLines Lines() override;
  void LookAtLine() final {
    if (LookDue()) LookAgainAtLine();
  }
  void SetOutputLines(bool dtr, bool rts) override;
  void SetLineFormat(std::uint32_t baud, int data_bits, char parity, int stop_bits) override;
  void SendBreak() override;
  // Called at every platform call: the host is looked at on every so many.
  void Poll() final {
    if (connected_ && ++polls_ % kPollsPerClockRead == 0) PollHost();
  }
  int WaitDescriptor() final;

  // From now on the line speaks telnet to the caller; the door's offer goes
  // out at once. A line that opens the session waits for the answer (see
  // AwaitTelnetAnswer); on a session the BBS opened, the caller has usually
  // agreed already and does not answer again. A caller that has not answered
  // is taken as agreeing: binary both ways.
  void SpeakTelnet(bool await_answer);
  // From now on the caller's terminal is taken as speaking UTF-8: the port's
  // CP437 goes out as UTF-8, and what the caller types comes in as CP437.
  // Called before SpeakTelnet, so that what the caller types while the door
  // waits for its answer is decoded too.
  void SpeakUtf8();
  // Moves bytes between host and buffers now, without the rate limit.
  void PollNow();
  // Before the machine's wait: writes out what waits (unless the host refused
  // the last write) and adds the descriptors to wait on: readable when the
  // receive buffer has room, hung up always, writable while output is
  // pending. Answers the line's own deadline (INT64_MAX: none): the next
  // try of a write where the host's "writable" cannot be believed, or the
  // next look at what the backend cannot wait on (WaitDeadline).
  std::int64_t AddWaitDescriptors(std::vector<pollfd>& fds);
  // After the wait: what the descriptors it added showed (from the first).
  void TakeWaitEvents(const pollfd* fds);
  // Writes out everything pending, waiting up to timeout_ms without progress
  // (a short while once a stop was asked for; a stop wakes the wait).
  void FlushBlocking(int timeout_ms);
  // The end of the line: what the host takes at once still goes out, the
  // descriptors' flags and terminal modes are put back as they were found,
  // owned descriptors are closed, and the line has no caller from now on
  // (a description shared with the BBS may block again). A backend with host
  // I/O of its own calls it from its destructor, while that I/O is still its.
  void Close();

 protected:
  // The latest moment the machine's wait may end for this line although
  // nothing happened on its descriptors (INT64_MAX: its changes are events).
  virtual std::int64_t WaitDeadline() { return INT64_MAX; }
  // The host I/O of the backend: a non-blocking read into the spans and a
  // non-blocking write of them (-1 with errno EAGAIN when the host has no
  // bytes or no room). Plain reads and writes here; a socket has its own.
  virtual ssize_t ReadHost(const struct iovec* spans, int count);
  virtual ssize_t WriteHost(const struct iovec* spans, int count);
  // Switches a descriptor to non-blocking for the run; RestoreHost puts its
  // flags back.
  void MakeNonBlocking(int fd);

  void HangUp();
  int read_fd_;
  int write_fd_;
  SavedTerminalMode saved_mode_;

 private:
  void RestoreHost();
  void LookAgainAtLine();
  void PollHost();
  // Reads what the host has for the receive buffer; while it is full, looks
  // for a hang-up instead (at once, or when the last check is old enough).
  void FillReceive(bool check_hang_up_now);
  void FlushTransmit();
  // A write where the host showed room, or where its retry has come: a
  // refusal makes the next retry later, progress ends the retries.
  void WriteIntoShownRoom(std::int64_t now);
  std::size_t TransmitSome(const std::uint8_t* data, std::size_t count);
  // A coding layer is on: the port's bytes pass EncodeOut and DecodeIn.
  bool Coded() const { return telnet_ || utf8_; }
  // The coding layers, out: as many of the port's bytes as fit go into the
  // transmit ring; answers how many were taken.
  std::size_t EncodeOut(const std::uint8_t* data, std::size_t count);
  // The coding layers, in: n bytes from the host into the receive ring
  // (ReceiveRoom said they fit).
  void DecodeIn(const std::uint8_t* raw, std::size_t n);
  // Room for one more byte from the door, coded, and behind no telnet
  // answer still waiting for room.
  bool HasTransmitRoom() {
    const std::size_t most = (utf8_ ? Utf8Coding::kMaxEncodedPerByte : 1) *
                             (telnet_ ? TelnetCodec::kMaxEncodedPerByte : 1);
    return telnet_answers_.empty() && transmit_.Free() >= most;
  }
  // The host refused the last write (or took it): sets host_full_ and the
  // fill up to which single bytes are taken inline.
  void SetHostFull(bool full);
  // Opens or closes the quiet byte path as the line's state allows it.
  void UpdateByteWindow();
  // Reads what the caller sends until it has answered the offer of binary
  // mode, hangs up, a stop is asked for, or kTelnetAnswerWait has passed.
  void AwaitTelnetAnswer();
  // How many bytes from the caller can be taken now: their data must fit the
  // receive buffer, and on a telnet line their answers the answer queue.
  std::size_t ReceiveRoom() const;
  // Moves the answers owed into the transmit buffer as room allows, each
  // command whole, a CR waiting for its LF settled first.
  void QueueTelnetAnswers();

  bool owns_descriptors_;
  ByteRing receive_{kReceiveBufferSize};
  ByteRing transmit_{kTransmitBufferSize};
  // Monotonic microseconds of the last look; the start value is long ago.
  static constexpr std::int64_t kLongAgo = INT64_MIN / 4;
  std::int64_t last_receive_io_ = kLongAgo;
  std::int64_t last_transmit_io_ = kLongAgo;
  std::int64_t last_hangup_check_ = kLongAgo;
  // The host refused the last write: nothing is offered again until a wait
  // shows the descriptor writable (or the next paced look, for a program
  // that never waits).
  bool host_full_ = false;
  // The host showed room and took nothing: POLLOUT is not asked for while
  // this is not 0, and a write is tried again at room_retry_at_.
  std::int64_t room_retry_ = 0;
  std::int64_t room_retry_at_ = 0;
  std::size_t wait_fd_count_ = 0;  // descriptors the last AddWaitDescriptors added
  HangUpWatch watch_;
  std::atomic<bool> hung_up_{false};  // set by the watch
  struct SavedFlags {
    int fd;
    int flags;
  };
  std::vector<SavedFlags> saved_flags_;
  std::optional<TelnetCodec> telnet_;
  std::optional<Utf8Coding> utf8_;
  std::vector<std::uint8_t> telnet_answers_;  // owed to the caller, not yet in transmit_
};

// A line without a caller: no carrier, output discarded.
std::unique_ptr<HostLine> NoCallerLine();
