// Serial attachments over host descriptors: bounded receive and transmit
// buffers in front of non-blocking descriptors, hang-up detection, and host
// I/O batched so that a byte-at-a-time writer costs no syscall per byte.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/byte_ring.h"
#include "platform/host/stop_request.h"
#include "platform/host/terminal_mode.h"
#include "platform/lines/serial_attachment.h"
#include "platform/lines/telnet_codec.h"
#include "platform/settings/host_settings.h"

class StreamAttachment : public SerialAttachment {
 public:
  enum class Kind {
    kSocket,  // send/recv with MSG_DONTWAIT; the descriptor's flags stay as they were
    kStream,  // pipe, tty or file: switched to non-blocking, restored at the end
    kNoLine,  // nothing reached: no carrier, output discarded
  };
  static constexpr std::size_t kReceiveBufferSize = 16384;
  // Room for two large writes: a caller behind holds the door after a few
  // seconds of text at modem speeds, not after megabytes.
  static constexpr std::size_t kTransmitBufferSize = 32768;
  // Output is written once this much waits, or when it has waited this long.
  static constexpr std::size_t kFlushChunk = 16384;
  // Microseconds of the monotonic clock between looks at the host.
  static constexpr std::int64_t kHostIoInterval = 1000;
  // While the receive buffer is full nothing is read; a hang-up is looked for this often.
  static constexpr std::int64_t kHangUpCheckInterval = 10000;
  // A telnet line that opens the session waits this long at most for the
  // caller's answer to the offer of binary mode before the door runs: a byte
  // encoded before the caller switched would be read the other way.
  static constexpr std::int64_t kTelnetAnswerWait = 2000000;
  // Answers owed to the caller wait here while the transmit buffer is full;
  // the caller's bytes are read only while an answer to them would fit.
  static constexpr std::size_t kTelnetAnswerQueueSize = 1024;
  // Poll runs at platform calls; the clock is read only every so many calls.
  static constexpr unsigned kPollsPerClockRead = 128;

  StreamAttachment(Kind kind, int read_fd, int write_fd, bool owns_descriptors);
  ~StreamAttachment() override;

  // The byte and status paths are the same for every stream (final): their
  // calls to one another are direct, as the drivers make them per byte.
  std::size_t Receive(std::uint8_t* buffer, std::size_t max) final;
  std::size_t ReceiveWaiting() final;
  // A single byte of a plain stream that leaves no flush due is appended
  // here, without a call: the drivers hand bytes over one at a time.
  std::size_t Transmit(const std::uint8_t* data, std::size_t count) final {
    if (count == 1 && TakesByteInline()) {
      TakeByteInline(*data);
      return 1;
    }
    return TransmitSome(data, count);
  }
  // A single byte is taken inline: a plain stream's buffer holds some and
  // has room, and the byte leaves no flush due. Then TakeByteInline is all
  // that Transmit does with it.
  bool TakesByteInline() const {
    return connected_ && !telnet_ && !transmit_.Empty() && transmit_.Count() + 1 < kFlushChunk;
  }
  void TakeByteInline(std::uint8_t b) { transmit_.Put(b); }
  // A full buffer is offered to the host once; after a refusal, CTS stays
  // low until a wait shows the host ready.
  bool CanTransmit() final {
    if (connected_ && !HasTransmitRoom() && !host_full_) FlushTransmit();
    return !connected_ || HasTransmitRoom();
  }
  bool TransmitDrained() final { return transmit_.Empty(); }
  ModemLines Lines() override;
  void LookAtLine() final {
    if (LookDue()) LookAgainAtLine();
  }
  // LookAtLine has something to do: the line is connected, and the watch saw
  // a hang-up or the process was continued since the last look.
  bool LookDue() const {
    return connected_ && (hang_up_seen_.load(std::memory_order_acquire) ||
                          looked_at_continue_ != ContinuedCount());
  }
  void SetOutputLines(bool dtr, bool rts) override;
  void SetLineFormat(std::uint32_t baud, int data_bits, char parity, int stop_bits) override;
  void SendBreak() override;
  // Called at every platform call: the host is looked at on every so many.
  void Poll() final {
    if (connected_ && ++polls_ % kPollsPerClockRead == 0) PollHost();
  }
  // On a connected line: counts a platform call that makes no look at the
  // host, as Poll does; false, counting nothing, for the call that looks
  // (Poll's to make).
  bool CountQuietPoll() {
    if ((polls_ + 1) % kPollsPerClockRead == 0) return false;
    ++polls_;
    return true;
  }
  int WaitDescriptor() final;

  bool Connected() const { return connected_; }
  // Received bytes wait in the buffer (the host is not looked at).
  bool HasReceived() const { return !receive_.Empty(); }
  // Counts the moments the line's state as a driver reads it may have
  // changed (carrier, room and drain of the transmit buffer, received
  // bytes), except a byte Transmit takes inline: a driver may keep what it
  // derived from the line while the count stays.
  std::uint32_t Changes() const { return changes_; }
  // What Receive takes, without looking at the host first (the caller just did).
  std::size_t TakeReceived(std::uint8_t* buffer, std::size_t max) {
    return receive_.Take(buffer, max);
  }
  // A plain stream's modem lines (what Lines answers unless a subclass
  // reads real ones): carrier and DSR while connected, CTS while the host
  // takes bytes. Not virtual, for the drivers' per-byte status reads.
  ModemLines StreamLines() {
    ModemLines lines;
    lines.dcd = lines.dsr = connected_;
    lines.cts = CanTransmit();
    return lines;
  }
  // From now on the line speaks telnet to the caller; the door's offer goes
  // out at once. A line that opens the session waits for the answer (see
  // AwaitTelnetAnswer); on a session the BBS opened, the caller has usually
  // agreed already and does not answer again. A caller that has not answered
  // is taken as agreeing: binary both ways.
  void SpeakTelnet(bool await_answer);
  // Moves bytes between host and buffers now, without the rate limit.
  void PollNow();
  // Before the machine's wait: writes out what waits (unless the host refused
  // the last write) and adds the descriptors to wait on: readable when the
  // receive buffer has room, hung up always, writable while output is pending.
  void AddWaitDescriptors(std::vector<pollfd>& fds);
  // After the wait: what the descriptors it added showed (from the first).
  void TakeWaitEvents(const pollfd* fds);
  // Writes out everything pending, waiting up to timeout_ms without progress
  // (a short while once a stop was asked for; a stop wakes the wait).
  void FlushBlocking(int timeout_ms);
  // Puts the descriptors' flags and terminal modes back as they were found.
  virtual void RestoreHost();

 protected:
  void HangUp();
  void LookAgainAtLine();
  void PollHost();
  // Reads what the host has for the receive buffer; while it is full, looks
  // for a hang-up instead (at once, or when the last check is old enough).
  void FillReceive(bool check_hang_up_now);
  void FlushTransmit();
  std::size_t TransmitSome(const std::uint8_t* data, std::size_t count);
  // Room for one more byte from the door; on a telnet line, encoded, and
  // behind no answer still waiting for room.
  bool HasTransmitRoom() {
    return telnet_ ? telnet_answers_.empty() && transmit_.Free() >= TelnetCodec::kMaxEncodedPerByte
                   : transmit_.Free() > 0;
  }
  // Reads what the caller sends until it has answered the offer of binary
  // mode, hangs up, a stop is asked for, or kTelnetAnswerWait has passed.
  void AwaitTelnetAnswer();
  // How many bytes from the caller can be taken now: their data must fit the
  // receive buffer, and on a telnet line their answers the answer queue.
  std::size_t ReceiveRoom() const;
  void DecodeTelnet(const std::uint8_t* raw, std::size_t n);
  // Moves the answers owed into the transmit buffer as room allows, each
  // command whole, a CR waiting for its LF settled first.
  void QueueTelnetAnswers();
  // The watch on the descriptors for a hang-up: a thread of its own that
  // sleeps in poll() until the peer hangs up (or the watch ends), so that a
  // status read only looks at a flag, however long the program was busy.
  void StartHangUpWatch();
  void EndHangUpWatch();

  Kind kind_;
  int read_fd_;
  int write_fd_;
  bool owns_descriptors_;
  bool connected_;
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
  std::size_t wait_fd_count_ = 0;  // descriptors the last AddWaitDescriptors added
  std::thread hang_up_watch_;
  int watch_end_fd_ = -1;                           // an eventfd that ends the watch
  std::atomic<bool> hang_up_seen_{false};           // set by the watch
  unsigned looked_at_continue_ = ContinuedCount();  // the process's continues at the last look
  unsigned polls_ = 0;
  std::uint32_t changes_ = 0;  // see Changes
  struct SavedFlags {
    int fd;
    int flags;
  };
  std::vector<SavedFlags> saved_flags_;
  SavedTerminalMode saved_mode_;
  std::optional<TelnetCodec> telnet_;
  std::vector<std::uint8_t> telnet_answers_;  // owed to the caller, not yet in transmit_
};

// A host serial device (or a pseudo-terminal standing in for one) through
// termios: speed and format, DTR and RTS out, CTS, DSR, DCD and RI in, break.
class TerminalAttachment : public StreamAttachment {
 public:
  explicit TerminalAttachment(int fd);
  ModemLines Lines() override;
  void SetOutputLines(bool dtr, bool rts) override;
  void SetLineFormat(std::uint32_t baud, int data_bits, char parity, int stop_bits) override;
  void SendBreak() override;

 private:
  bool has_modem_lines_ = false;  // a pseudo-terminal has none
  int output_lines_ = -1;         // TIOCM_DTR | TIOCM_RTS as last set, -1 unknown
  ModemLines cached_lines_{};
  std::int64_t lines_read_at_ = kLongAgo;
  std::uint32_t baud_ = 0;
  int data_bits_ = 0;
  char parity_ = 0;
  int stop_bits_ = 0;
};

// The factories; each notes a failure on standard error under the variable's
// name and answers an attachment without carrier.
std::unique_ptr<StreamAttachment> OpenTcpAttachment(const AttachmentSetting& setting,
                                                    const std::string& name);
std::unique_ptr<StreamAttachment> OpenDescriptorAttachment(const AttachmentSetting& setting,
                                                           const std::string& name);
std::unique_ptr<StreamAttachment> OpenDeviceAttachment(const AttachmentSetting& setting,
                                                       const std::string& name);
