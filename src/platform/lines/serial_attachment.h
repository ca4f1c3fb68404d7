// What an emulated serial port is connected to on the host: a TCP socket, an
// inherited descriptor, standard input and output, or a host serial device.
// The device side never blocks on the host: it asks whether bytes can be
// taken, and a short write is retried when the host is ready again.
#pragma once

#include <poll.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// out and each line adds its descriptors (no deadline of their own: INT64_MAX);
// after it, each line takes what its descriptors showed.
std::int64_t PrepareSerialWait(std::vector<pollfd>& fds);
void FinishSerialWait(const pollfd* fds);
