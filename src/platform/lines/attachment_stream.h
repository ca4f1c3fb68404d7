// Serial attachments over host descriptors: bounded receive and transmit
// buffers in front of non-blocking descriptors, hang-up detection, and host
// I/O batched so that a byte-at-a-time writer costs no syscall per byte.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/terminal_mode.h"
#include "platform/lines/serial_attachment.h"

// A fixed-size byte ring; the two contiguous spans of its used and free room
// are handed to readv / writev.
class ByteRing {
 public:
  explicit ByteRing(std::size_t size) : bytes_(size) {}
  std::size_t Size() const { return bytes_.size(); }
  std::size_t Count() const { return count_; }
  std::size_t Free() const { return bytes_.size() - count_; }
  bool Empty() const { return count_ == 0; }
  std::size_t Put(const std::uint8_t* data, std::size_t n);
  std::size_t Take(std::uint8_t* data, std::size_t n);
  // Used bytes from the oldest (up to two spans), and the consumption of n of them.
  int UsedSpans(struct iovec* spans);
  void Consume(std::size_t n);
  // Free room after the newest byte (up to two spans), and the filling of n of it.
  int FreeSpans(struct iovec* spans);
  void Commit(std::size_t n);
  void Clear() { head_ = tail_ = count_ = 0; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;  // next write
  std::size_t tail_ = 0;  // next read
  std::size_t count_ = 0;
};

class StreamAttachment : public SerialAttachment {
 public:
  enum class Kind {
    kSocket,  // send/recv with MSG_DONTWAIT; the descriptor's flags stay as they were
    kStream,  // pipe, tty or file: switched to non-blocking, restored at the end
    kNoLine,  // nothing reached: no carrier, output discarded
  };
  static constexpr std::size_t kReceiveBufferSize = 16384;
  static constexpr std::size_t kTransmitBufferSize = 16384;
  // Output is written once this much waits, or when it has waited this long.
  static constexpr std::size_t kFlushChunk = 4096;
  static constexpr std::chrono::microseconds kHostIoInterval{1000};
  // Poll runs at platform calls; the clock is read only every so many calls.
  static constexpr unsigned kPollsPerClockRead = 32;

  StreamAttachment(Kind kind, int read_fd, int write_fd, bool owns_descriptors);
  ~StreamAttachment() override;

  std::size_t Receive(std::uint8_t* buffer, std::size_t max) override;
  std::size_t ReceiveWaiting() override;
  std::size_t Transmit(const std::uint8_t* data, std::size_t count) override;
  bool CanTransmit() override;
  bool TransmitDrained() override;
  ModemLines Lines() override;
  void SetOutputLines(bool dtr, bool rts) override;
  void SetLineFormat(std::uint32_t baud, int data_bits, char parity, int stop_bits) override;
  void SendBreak() override;
  void Poll() override;
  int WaitDescriptor() override;

  bool Connected() const { return connected_; }
  // Moves bytes between host and buffers now, without the rate limit.
  void PollNow();
  // The descriptors to wait on while idle: readable when the receive buffer
  // has room, writable while output is pending.
  void AddWaitDescriptors(std::vector<pollfd>& fds);
  // Writes out everything pending, waiting up to timeout_ms without progress.
  void FlushBlocking(int timeout_ms);
  // Puts the descriptors' flags and terminal modes back as they were found.
  virtual void RestoreHost();

 protected:
  void HangUp();
  void FillReceive();
  void FlushTransmit();

  Kind kind_;
  int read_fd_;
  int write_fd_;
  bool owns_descriptors_;
  bool connected_;
  ByteRing receive_{kReceiveBufferSize};
  ByteRing transmit_{kTransmitBufferSize};
  std::chrono::steady_clock::time_point last_receive_io_{};
  std::chrono::steady_clock::time_point last_transmit_io_{};
  std::chrono::steady_clock::time_point last_hangup_check_{};
  unsigned polls_ = 0;
  struct SavedFlags {
    int fd;
    int flags;
  };
  std::vector<SavedFlags> saved_flags_;
  SavedTerminalMode saved_mode_;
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
  std::chrono::steady_clock::time_point lines_read_at_{};
  std::uint32_t baud_ = 0;
  int data_bits_ = 0;
  char parity_ = 0;
  int stop_bits_ = 0;
};

// What an MOSSGATE_COMn value names.
struct AttachmentSetting {
  enum class Type { kConnect, kListen, kFd, kStdio, kDevice } type = Type::kStdio;
  std::string host;
  int port = 0;
  int fd = -1;
  std::string path;
};
bool ParseAttachmentSetting(const std::string& value, AttachmentSetting& setting,
                            std::string& error);

// The factories; each notes a failure on standard error under the variable's
// name and answers an attachment without carrier.
std::unique_ptr<StreamAttachment> OpenTcpAttachment(const AttachmentSetting& setting,
                                                    const std::string& name);
std::unique_ptr<StreamAttachment> OpenDescriptorAttachment(const AttachmentSetting& setting,
                                                           const std::string& name);
std::unique_ptr<StreamAttachment> OpenDeviceAttachment(const AttachmentSetting& setting,
                                                       const std::string& name);
