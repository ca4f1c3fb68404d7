// The resident FOSSIL driver (revision 5) on INT 14h: for every COM port with
// an attachment, its own input and output buffers over the line, status
// bytes, DTR, CTS/RTS and XON/XOFF flow control and the driver information.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/byte_ring.h"
#include "platform/host/stop_request.h"
#include "platform/lines/serial_attachment.h"
#include "platform/pc/devices.h"
#include "platform/pc/fossil_interface.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_hardware.h"
#include "platform/settings/host_settings.h"

namespace {

constexpr int kPortCount = 8;
constexpr std::uint8_t kFossilRevision = 5;
constexpr std::uint8_t kDriverRevision = 1;
constexpr std::uint8_t kHighestFunction = 0x1B;
constexpr std::size_t kBufferSize = 1024;
// Receive flow: RTS drops (or XOFF goes out) when the input buffer is this
// full, and comes back once the program has read it down to the resume level.
constexpr std::size_t kStopLevel = kBufferSize - 128;
constexpr std::size_t kResumeLevel = kBufferSize / 2;

// The flow control bits this driver carries out.
constexpr std::uint8_t kFlowBits =
    kFossilFlowXonTransmit | kFossilFlowCtsRts | kFossilFlowXonReceive;
constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;

// Line parameter byte: baud code in bits 7-5, parity 4-3, stop bit 2, length 1-0.
constexpr std::uint8_t kDefaultParameters = 0x23;  // 38400 baud, 8N1
constexpr char kParityByCode[4] = {'N', 'O', 'N', 'E'};

constexpr std::uint16_t kResidentSegment = 0xC800;  // where the driver's ident string lives
constexpr char kIdent[] = "MOSSGATE resident FOSSIL driver";
constexpr int kScreenWidth = 80;
constexpr int kScreenHeight = 25;

// At the end of the process, output still in the buffers gets this long
// without progress to reach the line.
constexpr int kFinalDrainTimeoutMs = 5000;

struct FossilPort {
  SerialAttachment* line = nullptr;  // the attachment this state belongs to
  ByteRing input{kBufferSize};
  ByteRing output{kBufferSize};
  bool active = false;  // between initialise and deinitialise
  std::uint8_t flow = 0;
  bool remote_xoff = false;  // XOFF received: output held
  bool local_xoff = false;   // XOFF sent: the remote side is held
  int flow_char = -1;        // XON or XOFF waiting to go out ahead of the data
  bool dtr = false;
  bool rts_dropped = false;
  std::uint8_t parameters = kDefaultParameters;
};

FossilPort ports[kPortCount];

FossilPort* PortFor(std::uint16_t dx) {
  if (dx >= kPortCount) return nullptr;
  SerialAttachment* line = ComLine(dx);
  if (line == nullptr) return nullptr;
  FossilPort& port = ports[dx];
  if (port.line != line) {
    port = FossilPort{};
    port.line = line;
  }
  return &port;
}

void UpdateReceiveFlow(FossilPort& p) {
  const std::size_t waiting = p.input.Count();
  if (p.flow & kFossilFlowCtsRts) {
    if (!p.rts_dropped && waiting >= kStopLevel) {
      p.rts_dropped = true;
      p.line->SetOutputLines(p.dtr, false);
    } else if (p.rts_dropped && waiting <= kResumeLevel) {
      p.rts_dropped = false;
      p.line->SetOutputLines(p.dtr, true);
    }
  }
  if (p.flow & kFossilFlowXonReceive) {
    if (!p.local_xoff && waiting >= kStopLevel) {
      p.local_xoff = true;
      p.flow_char = kXoff;
    } else if (p.local_xoff && waiting <= kResumeLevel) {
      p.local_xoff = false;
      p.flow_char = kXon;
    }
  }
}

bool OutputHeld(FossilPort& p) {
  if ((p.flow & kFossilFlowXonTransmit) && p.remote_xoff) return true;
  return (p.flow & kFossilFlowCtsRts) && !p.line->Lines().cts;
}

// Moves bytes between the buffers and the line as far as both sides allow;
// bytes are only taken from the line while the input buffer has room.
void Pump(FossilPort& p) {
  SerialAttachment& line = *p.line;
  line.Poll();
  if (p.active && line.ReceiveWaiting() > 0) {
    std::uint8_t chunk[256];
    while (p.input.Free() > 0) {
      const std::size_t n = line.Receive(chunk, std::min(sizeof chunk, p.input.Free()));
      if (n == 0) break;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = chunk[i];
        if ((p.flow & kFossilFlowXonTransmit) && (b == kXon || b == kXoff)) {
          p.remote_xoff = b == kXoff;
          continue;
        }
        p.input.Put(b);
      }
    }
    UpdateReceiveFlow(p);
  }
  if (p.flow_char >= 0) {
    const std::uint8_t b = static_cast<std::uint8_t>(p.flow_char);
    if (line.Transmit(&b, 1) == 1) p.flow_char = -1;
  }
  while (!p.output.Empty() && !OutputHeld(p)) {
    std::size_t n;
    const std::uint8_t* front = p.output.Front(n);
    const std::size_t taken = line.Transmit(front, n);
    if (taken == 0) break;
    p.output.Consume(taken);
  }
}

std::uint16_t Status(FossilPort& p) {
  std::uint8_t line_status = 0;
  if (!p.input.Empty()) line_status |= kFossilStatusDataReady;
  if (p.output.Free() > 0) line_status |= kFossilStatusRoomForOutput;
  if (p.output.Empty() && p.line->TransmitDrained()) line_status |= kFossilStatusOutputEmpty;
  const ModemLines lines = p.line->Lines();
  std::uint8_t modem_status = kFossilModemAlwaysSet;
  if (lines.cts) modem_status |= kFossilModemCts;
  if (lines.dsr) modem_status |= kFossilModemDsr;
  if (lines.ri) modem_status |= kFossilModemRi;
  if (lines.dcd) modem_status |= kFossilModemDcd;
  return static_cast<std::uint16_t>(line_status << 8 | modem_status);
}

bool Carrier(FossilPort& p) {
  return p.line->Lines().dcd;
}

void SetParameters(FossilPort& p, std::uint8_t parameters) {
  p.parameters = parameters;
  p.line->SetLineFormat(kFossilBaudByCode[parameters >> kFossilBaudShift],
                        5 + (parameters & kFossilWordLengthMask),
                        kParityByCode[(parameters & kFossilParityMask) >> kFossilParityShift],
                        (parameters & kFossilTwoStopBits) ? 2 : 1);
}

void SetFlow(FossilPort& p, std::uint8_t flow) {
  const std::uint8_t was = p.flow;
  p.flow = flow & kFlowBits;
  if (!(p.flow & kFossilFlowXonTransmit)) p.remote_xoff = false;
  if ((was & kFossilFlowCtsRts) && !(p.flow & kFossilFlowCtsRts) && p.rts_dropped) {
    p.rts_dropped = false;
    p.line->SetOutputLines(p.dtr, true);
  }
  if ((was & kFossilFlowXonReceive) && !(p.flow & kFossilFlowXonReceive) && p.local_xoff) {
    p.local_xoff = false;
    p.flow_char = kXon;
  }
  UpdateReceiveFlow(p);
}

void WriteDriverInfo(FossilPort& p, Registers& r) {
  std::uint8_t info[kFossilInfoLength] = {};
  const auto word = [&info](int offset, std::size_t value) {
    info[offset] = static_cast<std::uint8_t>(value & 0xFF);
    info[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  word(kFossilInfoStructSize, kFossilInfoLength);
  info[kFossilInfoRevision] = kFossilRevision;
  info[kFossilInfoDriverRevision] = kDriverRevision;
  word(kFossilInfoIdentOffset, 0);
  word(kFossilInfoIdentSegment, kResidentSegment);
  word(kFossilInfoInputSize, kBufferSize);
  word(kFossilInfoInputFree, p.input.Free());
  word(kFossilInfoOutputSize, kBufferSize);
  word(kFossilInfoOutputFree, p.output.Free());
  info[kFossilInfoScreenWidth] = kScreenWidth;
  info[kFossilInfoScreenHeight] = kScreenHeight;
  info[kFossilInfoBaud] = p.parameters;
  const std::uint16_t count = std::min<std::uint16_t>(r.cx, kFossilInfoLength);
  for (std::uint16_t i = 0; i < count; ++i) {
    PokeByte(r.es, static_cast<std::uint16_t>(r.di + i), info[i]);
  }
  r.ax = count;
}

// The FOSSIL takes the port over from the UART: the UART takes no more bytes
// from the line, and those already in its receiver come first.
void TakeOverLine(FossilPort& p, int index) {
  ClaimComLine(index, true);
  const ComPortPlace place = StandardComPlace(index, Settings().machine);
  const UartChip* chip = UartAt(place.base);
  if (chip == nullptr || chip->attachment != ComAttachment(index)) return;
  // The bytes are read as a driver reads them; with the divisor latch open
  // the data register shows the divisor, so nothing is taken.
  const auto reg = [&place](std::uint16_t offset) {
    return static_cast<std::uint16_t>(place.base + offset);
  };
  if (PortIn(reg(kUartLcr)) & kLcrDlab) return;
  for (std::size_t i = 0; i < kUartFifoSize && p.input.Free() > 0; ++i) {
    if (!(PortIn(reg(kUartLsr)) & kLsrDataReady)) break;
    p.input.Put(PortIn(reg(kUartData)));
  }
}

// Initialising a port no driver serves answers nothing; the sysop gets one
// line per port naming the settings that would serve it.
void NoteUnservedPort(Registers& r) {
  static bool noted[kPortCount] = {};
  if (r.ah() != kFossilInitialise || r.dx >= kPortCount || noted[r.dx]) return;
  noted[r.dx] = true;
  const std::string com = std::to_string(r.dx + 1);
  std::string missing = Settings().fossil ? "" : "MOSSGATE_FOSSIL is not on";
  if (ComAttachment(r.dx) == nullptr)
    missing += (missing.empty() ? "MOSSGATE_COM" : " and MOSSGATE_COM") + com + " is not set";
  std::fprintf(stderr, "mossgate: the program asks the FOSSIL driver for COM%s, but %s\n",
               com.c_str(), missing.c_str());
}

void FossilInterrupt(Registers& r) {
  FossilPort* port = PortFor(r.dx);
  if (port == nullptr) {  // not a port of this driver: nothing answers
    NoteUnservedPort(r);
    return;
  }
  FossilPort& p = *port;
  switch (r.ah()) {
    case kFossilSetParameters:
      SetParameters(p, r.al());
      Pump(p);
      r.ax = Status(p);
      break;
    case kFossilTransmitWait: {
      if (p.output.Free() == 0) Pump(p);
      while (p.output.Free() == 0) {
        // A line that lost its carrier never drains: give up rather than hang.
        if (!Carrier(p)) {
          r.ax = static_cast<std::uint16_t>(Status(p) | kFossilStatusTimeout << 8);
          return;
        }
        IdleWait();
        Pump(p);
      }
      p.output.Put(r.al());
      Pump(p);
      r.ax = Status(p);
      break;
    }
    case kFossilReceiveWait:
      Pump(p);
      while (p.input.Empty()) {
        if (!Carrier(p)) {
          r.ax = static_cast<std::uint16_t>(kFossilStatusReceiveFailed << 8 | 0xFF);
          return;
        }
        IdleWait();
        Pump(p);
      }
      r.ax = p.input.Get();
      UpdateReceiveFlow(p);
      break;
    case kFossilRequestStatus:
      p.line->LookAtLine();  // the carrier a driver reads is current
      Pump(p);
      r.ax = Status(p);
      break;
    case kFossilInitialise:
      TakeOverLine(p, r.dx);
      p.active = true;
      p.dtr = true;
      p.line->SetOutputLines(true, !p.rts_dropped);
      r.ax = kFossilSignature;
      r.bx = static_cast<std::uint16_t>(kFossilRevision << 8 | kHighestFunction);
      break;
    case kFossilDeinitialise:
      // DTR stays as it is; output already buffered still goes out.
      p.active = false;
      ClaimComLine(r.dx, false);
      break;
    case kFossilSetDtr:
      p.dtr = (r.al() & kFossilDtrOn) != 0;
      p.line->SetOutputLines(p.dtr, !p.rts_dropped);
      break;
    case kFossilPurgeOutput:
      p.output.Clear();
      break;
    case kFossilPurgeInput:
      p.input.Clear();
      UpdateReceiveFlow(p);
      break;
    case kFossilTransmitNoWait:
      Pump(p);
      if (p.output.Free() == 0) {
        r.ax = 0;
        break;
      }
      p.output.Put(r.al());
      Pump(p);
      r.ax = 1;
      break;
    case kFossilPeek:
      Pump(p);
      r.ax = p.input.Empty() ? kFossilPeekNothing : p.input.Peek();
      break;
    case kFossilFlowControl:
      SetFlow(p, r.al());
      Pump(p);
      break;
    case kFossilDriverInfo:
      Pump(p);
      WriteDriverInfo(p, r);
      break;
    default:
      break;
  }
}

// Between calls the driver keeps moving bytes, as its interrupt handler would.
void PumpPorts() {
  for (int i = 0; i < kPortCount; ++i) {
    FossilPort& p = ports[i];
    if (p.line == nullptr || p.line != ComLine(i)) continue;
    if (p.active || !p.output.Empty() || p.flow_char >= 0) Pump(p);
  }
}

// The process end is the machine switched off: what the door handed over
// still reaches the caller.
void DrainPorts() {
  const std::chrono::milliseconds drain_timeout(FinalDrainMilliseconds(kFinalDrainTimeoutMs));
  for (int i = 0; i < kPortCount; ++i) {
    FossilPort& p = ports[i];
    if (p.line == nullptr || p.line != ComLine(i)) continue;
    auto last_progress = std::chrono::steady_clock::now();
    while (!p.output.Empty() && Carrier(p)) {
      const std::size_t before = p.output.Count();
      Pump(p);
      if (p.output.Count() != before) {
        last_progress = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - last_progress > drain_timeout) {
        break;
      } else {
        usleep(200);
      }
    }
  }
}

}  // namespace

void InstallResidentFossil() {
  for (FossilPort& p : ports) p = FossilPort{};
  if (!Settings().fossil) {
    SetIntVec(kFossilVector, NoteUnservedPort);
    return;
  }
  static bool drain_at_exit = false;
  if (!drain_at_exit) {
    drain_at_exit = true;
    std::atexit(DrainPorts);
  }
  for (std::size_t i = 0; i < sizeof kIdent; ++i) {
    PokeByte(kResidentSegment, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(kIdent[i]));
  }
  SetIntVec(kFossilVector, FossilInterrupt);
  AddDevicePoller(PumpPorts);
}
