// What an emulated serial port is connected to on the host: a TCP socket, an
// inherited descriptor, standard input and output, or a host serial device.
// The device side never blocks on the host: it asks whether bytes can be
// taken, and a short write is retried when the host is ready again.
#pragma once

#include <poll.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/byte_ring.h"
#include "platform/host/stop_request.h"

// What a MOSSGATE_COMn value attaches to the emulated port.
struct AttachmentSetting {
  enum class Type { kConnect, kListen, kFd, kStdio, kDevice } type = Type::kStdio;
  std::string host;     // connect, listen: a name or address (IPv6 without brackets)
  int port = 0;         // connect, listen
  int fd = -1;          // fd
  std::string path;     // device: an absolute path naming a character device
  bool telnet = false;  // ",telnet": the line speaks telnet to the caller
  bool utf8 = false;    // ",utf8": the caller's terminal speaks UTF-8, the port CP437
};
// The attachments of COM1 to COM8 ([0] = COM1), none where a port has none.
using ComAttachmentSettings = std::array<std::optional<AttachmentSetting>, 8>;

struct ModemLines {
  bool cts = false;
  bool dsr = false;
  bool dcd = false;
  bool ri = false;
};

// A line: what an emulated serial port is connected to, as the UART and the
// FOSSIL see it. One interface for every backend (a socket, an inherited
// descriptor or standard input and output, a host serial device) and for the
// tests' own lines; nothing outside this folder names a backend.
//
// Contract:
// - Nothing blocks. Transmit takes what fits and answers how many; Receive
//   answers what is there. The host is looked at by Poll, rate-limited, and
//   by the machine's one wait (PrepareSerialWait / FinishSerialWait).
// - The byte streams are the port's: what Transmit counts and Receive hands
//   over is what the emulated port sends and receives. A coding layer of the
//   line (telnet; the UTF-8 coding) sits between those bytes and the host and
//   is invisible here, except that its answers may take room.
// - The change count (Changes) is owned by this interface. A line that keeps
//   it (KeepsChanges) bumps it at every event that may change what Lines,
//   CanTransmit, TransmitDrained or HasReceived answer: a look at the host
//   (bytes read or written, a refusal), a Transmit that is not a quiet byte,
//   the line hanging up or starting a coding layer. It is not bumped by a
//   reader's own calls whose effect the reader knows: Receive taking bytes
//   (HasReceived may turn false), and a byte taken by TakeByteQuietly, which
//   changes none of the four (the line held bytes already, so it was not
//   drained, and the byte stops below the point where a write is due, well
//   short of a full ring, so CTS stays true).
//   While the count stands still, a reader may keep what it derived from
//   those four answers, adjusted for its own calls. A line that does not
//   keep the count (a host device, whose modem lines move by themselves, or a
//   test's line) answers no quiet call, and its readers ask every time.
// - Quiet calls (QuietCall, TakeByteQuietly) are the per-byte fast path of
//   a driver that keeps its answers: non-virtual, over the state below,
//   which a host line keeps up to date. Each stands for one platform call
//   that makes no look at the host (it counts as one of Poll's calls), and
//   refuses, doing nothing, where Poll or LookAtLine has a look to make.
class SerialAttachment {
 public:
  virtual ~SerialAttachment() = default;

  // Takes up to max bytes the caller sent; returns how many (0 when none wait).
  virtual std::size_t Receive(std::uint8_t* buffer, std::size_t max) = 0;
  // Number of received bytes waiting to be taken.
  virtual std::size_t ReceiveWaiting() = 0;
  // Hands bytes to the host; returns how many were taken (may be fewer).
  virtual std::size_t Transmit(const std::uint8_t* data, std::size_t count) = 0;
  // The host can take more bytes now (drives CTS on a socket).
  virtual bool CanTransmit() = 0;
  // Every byte handed over has left for the host.
  virtual bool TransmitDrained() = 0;
  // Modem status lines as the host connection showed them at the last look.
  virtual ModemLines Lines() = 0;
  // Brings the carrier up to date: a caller who hung up at any moment
  // before, whatever the program did in between, is seen now. A modem status
  // read (the UART's MSR, the FOSSIL's status) calls it.
  virtual void LookAtLine() {}
  // Modem control lines from the UART or FOSSIL.
  virtual void SetOutputLines(bool dtr, bool rts) = 0;
  // Line speed and format (applied on a host serial device, ignored elsewhere).
  virtual void SetLineFormat(std::uint32_t baud, int data_bits, char parity, int stop_bits) = 0;
  virtual void SendBreak() = 0;
  // Moves bytes between the host and the attachment's buffers without blocking.
  virtual void Poll() = 0;
  // A descriptor to wait on while idle (readable or writable), or -1.
  virtual int WaitDescriptor() = 0;

  // The change count (see above) and whether this line keeps it.
  std::uint32_t Changes() const { return changes_; }
  bool KeepsChanges() const { return keeps_changes_; }
  // Received bytes wait (the host is not looked at); a line that keeps no
  // change count answers true: only Receive can tell.
  bool HasReceived() const { return received_ == nullptr || !received_->Empty(); }
  // A quiet call on a connected line with no look due at the line or at the
  // host: counted, true; otherwise false, nothing counted.
  bool QuietCall() {
    if (!keeps_changes_ || !connected_ || LookDue() || PollDue()) return false;
    ++polls_;
    return true;
  }
  // A byte handed over as a quiet call: taken when the line is connected,
  // has no coding layer, holds some bytes already (their age is running)
  // and the byte leaves no write due. False, with nothing done, otherwise.
  bool TakeByteQuietly(std::uint8_t b) {
    if (!keeps_changes_ || !TakesByteInline() || PollDue()) return false;
    ++polls_;
    byte_window_->Put(b);
    return true;
  }

  // Poll looks at the host on every so many calls (quiet calls among them).
  static constexpr unsigned kPollsPerClockRead = 128;

 protected:
  void NoteChange() { ++changes_; }
  // The next call is the one on which Poll looks at the host.
  bool PollDue() const { return (polls_ + 1) % kPollsPerClockRead == 0; }
  // LookAtLine has something to do: the line is connected, and the hang-up
  // watch saw a hang-up or the process was continued since the last look.
  bool LookDue() const {
    return connected_ && (hang_up_seen_->load(std::memory_order_acquire) ||
                          looked_at_continue_ != ContinuedCount());
  }
  // A single byte may be appended to the transmit ring without a call.
  bool TakesByteInline() const {
    return byte_window_ != nullptr && !byte_window_->Empty() &&
           byte_window_->Count() + 1 < byte_window_limit_;
  }

  // The state the quiet calls read, kept by a host line.
  bool keeps_changes_ = false;
  // A host line's connection; while it is up, hang_up_seen_ points at the
  // flag its hang-up watch sets.
  bool connected_ = false;
  const std::atomic<bool>* hang_up_seen_ = nullptr;
  // The transmit ring while single bytes go into it inline (connected, no
  // coding layer), and the fill at which a byte would make a write due; it
  // is at most the ring's size, so an inline byte never fills the ring.
  ByteRing* byte_window_ = nullptr;
  std::size_t byte_window_limit_ = 0;
  const ByteRing* received_ = nullptr;  // the receive ring of a line that keeps the count
  unsigned polls_ = 0;
  unsigned looked_at_continue_ = ContinuedCount();  // the process's continues at the last look

 private:
  std::uint32_t changes_ = 0;
};

// The attachment of COM1..COM8 (index 0..7) as the emulated UART sees it, or
// nullptr when there is none.
SerialAttachment* ComAttachment(int index);
// Replaces an attachment (tests attach their own).
void SetComAttachment(int index, SerialAttachment* attachment);

// The line itself, for the resident FOSSIL driver. While the FOSSIL has
// claimed it (from its initialise to its deinitialise call) the UART's view
// of the line delivers no received bytes and does not drive DTR, RTS or the
// line format: the FOSSIL owns the port, as it owns the UART on a real PC.
// Without a resident FOSSIL the UART's view is the line itself.
// Inline, as the FOSSIL looks its line up on every call.
inline constexpr int kSerialLineCount = 8;
extern SerialAttachment* const* const kComLines;
inline SerialAttachment* ComLine(int index) {
  return index >= 0 && index < kSerialLineCount ? kComLines[index] : nullptr;
}
void ClaimComLine(int index, bool claimed);

// Keeps the descriptor numbers the fd: and stdio attachments name: one not
// open now is no caller, and holds /dev/null from now on, so that no
// descriptor the program opens later takes its number. Called before the
// program opens any descriptor of its own.
void ReserveAttachmentDescriptors(const ComAttachmentSettings& settings);
// Connects every attachment (connect, listen, fd, stdio, a host device),
// replacing those of an earlier start; `resident_fossil`: a resident FOSSIL
// shares the lines with the UARTs (ComLine, ClaimComLine).
void OpenSerialAttachments(const ComAttachmentSettings& settings, bool resident_fossil);
// Writes out what the lines still hold, each given a while without progress
// (a short one once a stop was asked for); the process end does it too.
void DrainSerialAttachments();
// Moves bytes between the host and the attachments without blocking (the
// emulated PC calls it at platform calls).
void PollSerialAttachments();
// The lines' part in the emulated PC's wait: before it, pending output goes
// out and each line adds its descriptors; the answer is the earliest
// deadline of their own (INT64_MAX: none, the lines' events end the wait);
// after it, each line takes what its descriptors showed.
std::int64_t PrepareSerialWait(std::vector<pollfd>& fds);
void FinishSerialWait(const pollfd* fds);
