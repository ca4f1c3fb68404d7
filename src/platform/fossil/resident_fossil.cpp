// The resident FOSSIL driver (revision 5) on INT 14h: for every COM port with
// a line, its own input and output buffers over the line, status bytes, DTR,
// CTS/RTS and XON/XOFF flow control and the driver information. It talks to
// a line through the line interface only; on a line that keeps its change
// count the per-byte calls are answered from a kept answer (see Settle).
#include "platform/fossil/resident_fossil.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/byte_ring.h"
#include "platform/host/host_clock.h"
#include "platform/host/stop_request.h"
#include "platform/lines/serial_attachment.h"
#include "platform/pc/fossil_interface.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_hardware.h"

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

// No change count of the line: the port is not settled.
constexpr std::uint64_t kUnsettled = UINT64_MAX;

struct FossilPort {
  SerialAttachment* line = nullptr;  // the line this state belongs to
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
  // On a line that keeps its change count, the status answer and whether
  // output is held, as they were when nothing waited to be moved; kept while
  // the driver's own state stays and the line's change count is this one
  // (see Settle).
  std::uint64_t settled_changes = kUnsettled;
  std::uint16_t answer = 0;
  bool held = false;
};

FossilPort ports[kPortCount];
// Set at the install: whether the driver is resident, on which machine.
bool resident = false;
MachineModel machine_model = MachineModel::kAt;

// The state of the port DX names, or nullptr when this driver does not
// serve it. A line the driver has not served yet (or one that replaced it)
// starts with empty buffers and no flow control.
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

// The modem status byte (AL of a status answer).
std::uint8_t ModemStatus(SerialAttachment& line) {
  const ModemLines lines = line.Lines();
  return static_cast<std::uint8_t>(kFossilModemAlwaysSet | (lines.cts ? kFossilModemCts : 0) |
                                   (lines.dsr ? kFossilModemDsr : 0) |
                                   (lines.ri ? kFossilModemRi : 0) |
                                   (lines.dcd ? kFossilModemDcd : 0));
}
bool Carrier(SerialAttachment& line) {
  return line.Lines().dcd;
}

// Takes what the line received into the input buffer while it has room; XON
// and XOFF from the remote steer the output instead where they are obeyed.
void TakeInput(FossilPort& p) {
  std::uint8_t chunk[256];
  bool took = false;
  while (p.input.Free() > 0 && p.line->HasReceived()) {
    const std::size_t n = p.line->Receive(chunk, std::min(sizeof chunk, p.input.Free()));
    if (n == 0) break;
    took = true;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t b = chunk[i];
      if ((p.flow & kFossilFlowXonTransmit) && (b == kXon || b == kXoff)) {
        p.remote_xoff = b == kXoff;
        continue;
      }
      p.input.Put(b);
    }
  }
  if (took) UpdateReceiveFlow(p);
}

// Output waits while the remote sent XOFF or holds CTS low.
bool OutputHeld(const FossilPort& p) {
  return ((p.flow & kFossilFlowXonTransmit) && p.remote_xoff) ||
         ((p.flow & kFossilFlowCtsRts) && !p.line->Lines().cts);
}

// Moves bytes between the buffers and the line as far as both sides allow;
// bytes are only taken from the line while the input buffer has room.
void PumpWaiting(FossilPort& p) {
  if (p.active && p.input.Free() > 0 && p.line->HasReceived()) TakeInput(p);
  if (p.flow_char >= 0) {
    const std::uint8_t b = static_cast<std::uint8_t>(p.flow_char);
    if (p.line->Transmit(&b, 1) == 1) p.flow_char = -1;
  }
  while (!p.output.Empty() && !OutputHeld(p)) {
    std::size_t n;
    const std::uint8_t* front = p.output.Front(n);
    const std::size_t taken = p.line->Transmit(front, n);
    if (taken == 0) break;
    p.output.Consume(taken);
  }
}

// Something waits to be moved: bytes the line received (while the input
// buffer has room), a flow character, the output buffer.
bool Waiting(const FossilPort& p) {
  return (p.active && p.input.Free() > 0 && p.line->HasReceived()) || p.flow_char >= 0 ||
         !p.output.Empty();
}

// The pump at every call: a look at the line, and the move above when
// anything waits (rarely, on a line at full speed).
void PumpLine(FossilPort& p) {
  p.line->Poll();
  if (Waiting(p)) PumpWaiting(p);
}

// A byte for the output (the buffer has room): the pump moves what waits
// first, then the byte goes straight to the line when nothing is ahead of
// it, else into the buffer.
void QueueOutput(FossilPort& p, std::uint8_t b) {
  PumpLine(p);
  if (!p.output.Empty() || p.flow_char >= 0 || OutputHeld(p) || p.line->Transmit(&b, 1) != 1) {
    p.output.Put(b);
  }
}

// The status answer: line status in AH, modem status in AL.
std::uint16_t Status(FossilPort& p) {
  const bool empty = p.output.Empty() && p.line->TransmitDrained();
  const unsigned line_status = (p.input.Empty() ? 0u : kFossilStatusDataReady) |
                               (p.output.Free() > 0 ? kFossilStatusRoomForOutput : 0u) |
                               (empty ? kFossilStatusOutputEmpty : 0u);
  return static_cast<std::uint16_t>(line_status << 8 | ModemStatus(*p.line));
}

// Between calls and at the end.
void Pump(FossilPort& p) {
  p.settled_changes = kUnsettled;
  PumpLine(p);
}

// A driver's own wait (output full, no input yet): the machine's sleep,
// woken by the line or a stop.
void WaitOnLine() {
  SleepUntilEvent();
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
  const ComPortPlace place = StandardComPlace(index, machine_model);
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
  std::string missing = resident ? "" : "MOSSGATE_FOSSIL is not on";
  if (ComAttachment(r.dx) == nullptr)
    missing += (missing.empty() ? "MOSSGATE_COM" : " and MOSSGATE_COM") + com + " is not set";
  std::fprintf(stderr, "mossgate: the program asks the FOSSIL driver for COM%s, but %s\n",
               com.c_str(), missing.c_str());
}

// Waits until the output buffer has room; false (with the answer in AX)
// when the carrier went: a line that lost it never drains, so the call
// gives up rather than hang.
bool AwaitOutputRoom(FossilPort& p, Registers& r) {
  PumpLine(p);
  while (p.output.Free() == 0) {
    if (!Carrier(*p.line)) {
      r.ax = static_cast<std::uint16_t>(Status(p) | kFossilStatusTimeout << 8);
      return false;
    }
    WaitOnLine();
    PumpLine(p);
  }
  return true;
}

// A line that keeps its change count: what waits is moved, and then, if
// nothing is left waiting and the line did not change meanwhile, the answer
// and the hold are kept for the calls that follow.
[[gnu::noinline]] void Settle(FossilPort& p) {
  if (Waiting(p)) PumpWaiting(p);
  const std::uint32_t changes = p.line->Changes();
  p.answer = Status(p);
  p.held = OutputHeld(p);
  p.settled_changes = !Waiting(p) && p.line->Changes() == changes ? changes : kUnsettled;
}

bool Kept(const FossilPort& p) {
  return p.line->KeepsChanges() && p.line->Changes() == p.settled_changes;
}

// The status call. On a line that keeps its change count, while the port
// stays settled, the pump has nothing to move and the kept answer is the status.
void AnswerStatus(FossilPort& p, Registers& r) {
  p.line->LookAtLine();  // the carrier a driver reads is current
  if (!p.line->KeepsChanges()) {
    PumpLine(p);
    r.ax = Status(p);
    return;
  }
  p.line->Poll();
  if (!Kept(p)) Settle(p);
  r.ax = p.answer;
}

void Serve(FossilPort& p, Registers& r) {
  if (r.ah() == kFossilRequestStatus) {
    AnswerStatus(p, r);
    return;
  }
  // Any other call may change what a kept answer was made of.
  p.settled_changes = kUnsettled;
  switch (r.ah()) {
    case kFossilSetParameters:
      SetParameters(p, r.al());
      PumpLine(p);
      r.ax = Status(p);
      break;
    case kFossilTransmitWait:
      if (p.output.Free() == 0 && !AwaitOutputRoom(p, r)) return;
      QueueOutput(p, r.al());
      r.ax = Status(p);
      break;
    case kFossilReceiveWait:
      PumpLine(p);
      while (p.input.Empty()) {
        if (!Carrier(*p.line)) {
          r.ax = static_cast<std::uint16_t>(kFossilStatusReceiveFailed << 8 | 0xFF);
          return;
        }
        WaitOnLine();
        PumpLine(p);
      }
      r.ax = p.input.Get();
      UpdateReceiveFlow(p);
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
      if (p.output.Free() == 0) PumpLine(p);  // else the pump with the byte does it all
      if (p.output.Free() == 0) {
        r.ax = 0;
        break;
      }
      QueueOutput(p, r.al());
      r.ax = 1;
      break;
    case kFossilPeek:
      PumpLine(p);
      r.ax = p.input.Empty() ? kFossilPeekNothing : p.input.Peek();
      break;
    case kFossilFlowControl:
      SetFlow(p, r.al());
      PumpLine(p);
      break;
    case kFossilDriverInfo:
      PumpLine(p);
      WriteDriverInfo(p, r);
      break;
    default:
      break;
  }
}

// Any call on a port of this driver.
[[gnu::noinline]] void ServeCall(Registers& r) {
  FossilPort* port = PortFor(r.dx);
  if (port == nullptr) {  // not a port of this driver: nothing answers
    NoteUnservedPort(r);
    return;
  }
  NoteDeviceLook();
  Serve(*port, r);
}

// The port DX names when it is settled, else nullptr.
FossilPort* SettledPort(std::uint16_t dx) {
  if (dx >= kPortCount) return nullptr;
  FossilPort& p = ports[dx];
  if (p.line == nullptr || p.line != ComLine(dx) || !Kept(p)) return nullptr;
  return &p;
}

// The handler on INT 14h. A program makes its per-byte calls, the status and
// the waiting transmit, far more often than any other: on a settled port
// they are answered here by the line's quiet calls, so that the handler
// needs no frame of its own; any other call goes the general way. A byte
// taken quietly changes nothing the kept answer was made of but the
// driver's own output-empty bit.
void FossilInterrupt(Registers& r) {
  if (FossilPort* p = SettledPort(r.dx)) {
    if (r.ah() == kFossilTransmitWait && !p->held && p->line->TakeByteQuietly(r.al())) {
      p->answer &= static_cast<std::uint16_t>(~(kFossilStatusOutputEmpty << 8));
      r.ax = p->answer;
      NoteDeviceLook();
      return;
    }
    if (r.ah() == kFossilRequestStatus && p->line->QuietCall()) {
      r.ax = p->answer;
      NoteDeviceLook();
      return;
    }
  }
  ServeCall(r);
}

// Between calls the driver keeps moving bytes, as its interrupt handler would.
void PumpPorts() {
  for (int i = 0; i < kPortCount; ++i) {
    FossilPort& p = ports[i];
    if (p.line == nullptr || p.line != ComLine(i)) continue;
    if (p.active || !p.output.Empty() || p.flow_char >= 0) Pump(p);
  }
}

}  // namespace

// The process end is the machine switched off: what the door handed over
// still reaches the caller. Each wait ends on the line, a stop (after which
// the drain is short) or its deadline.
void DrainResidentFossil() {
  for (int i = 0; i < kPortCount; ++i) {
    FossilPort& p = ports[i];
    if (p.line == nullptr || p.line != ComLine(i)) continue;
    std::int64_t last_progress = MonotonicMicros();
    while (!p.output.Empty() && Carrier(*p.line)) {
      const std::size_t before = p.output.Count();
      Pump(p);
      if (p.output.Count() != before) {
        last_progress = MonotonicMicros();
        continue;
      }
      const std::int64_t give_up =
          last_progress + std::int64_t{FinalDrainMilliseconds(kFinalDrainTimeoutMs)} * 1000;
      if (MonotonicMicros() >= give_up) break;
      WaitForEvent(give_up);
    }
  }
}

void InstallResidentFossil(bool fossil, MachineModel machine) {
  for (FossilPort& p : ports) p = FossilPort{};
  resident = fossil;
  machine_model = machine;
  if (!resident) {
    SetIntVec(kFossilVector, NoteUnservedPort);
    return;
  }
  static bool drain_at_exit = false;
  if (!drain_at_exit) {
    drain_at_exit = true;
    std::atexit(DrainResidentFossil);
  }
  for (std::size_t i = 0; i < sizeof kIdent; ++i) {
    PokeByte(kResidentSegment, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(kIdent[i]));
  }
  SetIntVec(kFossilVector, FossilInterrupt);
  AddDevicePoller(PumpPorts);
}
