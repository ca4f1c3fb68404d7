// The UART driver while bytes flow: the eight interrupt entries and the
// handler that fills the receive ring and empties the transmit ring, the
// ring operations of the main program, and hardware and software flow control.
#include "port/uart_driver.h"

using namespace uart_io;

namespace {

// Steps a ring pointer; end is one past the last byte, so it is never returned and the result can
// always be dereferenced. In a ring of 4, stepping from offset 3 gives offset 0.
std::uint8_t* Advance(std::uint8_t* at, std::uint8_t* start, std::uint8_t* end) {
  ++at;
  return at == end ? start : at;
}

// Until LSR shows `bits`: a transmitter backs up only while its line takes
// nothing, so the wait sleeps in the machine's wait for the line (or a
// hang-up, after which the bytes go nowhere) instead of spinning, also with
// interrupts off or inside the handler. A stop asked for meanwhile ends the
// wait unfinished (false); the machine takes it once the flag allows.
[[gnu::noinline]] bool WaitForTransmitterRoom(std::uint16_t base, std::uint8_t bits) {
  do {
    if (!WaitForDevice()) return false;
  } while ((In(base, kUartLsr) & bits) != bits);
  return true;
}
// Inline, the first look only: the transmitter has room nearly always, and
// a driver sends every byte through here.
inline bool WaitForTransmitter(std::uint16_t base, std::uint8_t bits) {
  return (In(base, kUartLsr) & bits) == bits || WaitForTransmitterRoom(base, bits);
}

// Hardware interrupts arrive with interrupts disabled; the entry finds its
// port by its slot, which is also the port's registry index.
template <int Slot>
void Entry(Registers&) {
  PortRecord* port = PortRegistry[Slot];
  if (port) uart_driver::UartInterruptBody(port);
}

// More passes than any ring can hold bytes: only a chip stuck with a
// condition that reading cannot clear (its divisor latch left open, so the
// data register reads the divisor) gets there, and the program goes on.
constexpr long kHandlerPassLimit = 65536 + 64;

constexpr std::uint8_t kFlowStateOff = 0;
constexpr std::uint8_t kFlowStateFree = 1;
constexpr std::uint8_t kFlowStateTransmitHeld = 2;
constexpr std::uint8_t kFlowStateReceiveHeld = 3;
constexpr std::uint8_t kFlowStateBothHeld = 4;

// The case of both directions held is tested first, since either single test would also match it.
std::uint8_t FlowState(bool on, bool transmit_held, bool receive_held) {
  if (!on) return kFlowStateOff;
  if (transmit_held && receive_held) return kFlowStateBothHeld;
  if (receive_held) return kFlowStateReceiveHeld;
  if (transmit_held) return kFlowStateTransmitHeld;
  return kFlowStateFree;
}

// The lowest stop and resume level a flow control accepts.
constexpr std::uint16_t kMinFlowLevel = 10;

// Both levels count bytes waiting in the receive ring. With a ring of 1024, stop 800 and resume
// 200 pass, while resume 900 fails because it lies above the stop level.
bool LevelsValid(PortRecord* port, std::uint16_t stop_level, std::uint16_t resume_level) {
  return stop_level >= kMinFlowLevel && stop_level <= port->ReceiveSize &&
         resume_level >= kMinFlowLevel && resume_level <= stop_level;
}

}  // namespace

// The index is the slot number, so each entry looks up the registry record of the same number.
const InterruptHandler UartInterruptEntry[9] = {
    nullptr, Entry<1>, Entry<2>, Entry<3>, Entry<4>, Entry<5>, Entry<6>, Entry<7>, Entry<8>,
};

namespace uart_driver {

void SendNow(PortRecord* port, std::uint8_t byte) {
  if (port->TransmitInterruptOn) port->TransmitterIdle = false;
  // Given up for a stop, the byte still goes to the holding register, which
  // keeps it if it has room: the run is ending.
  WaitForTransmitter(port->BaseAddress, kLsrThrEmpty);
  Out(port->BaseAddress, kUartData, byte);
}

// Sends the oldest ring byte unless flow control forbids it. It does not check TransmitCount, so
// callers must know that the ring holds a byte. TransmitHold records the reason for a refusal: 1
// for modem lines, 2 for a received XOFF.
void TransmitNext(PortRecord* port) {
  // The XOR marks lines that differ from the required level, and the mask drops those not watched.
  // With CTS watched and required on, a status without CTS leaves the CTS bit set and the byte
  // stays in the ring.
  if ((port->ModemStatus ^ port->ModemStatusRequired) & port->ModemStatusWatched) {
    port->TransmitHold = 1;
    return;
  }
  if (port->SoftFlowMode & kSoftFlowObey) {
    port->TransmitHold = 2;
    if (port->RemoteXoff) return;
  }
  Out(port->BaseAddress, kUartIer, kIerSending);
  // Set before SendNow, which looks at this flag to decide whether the transmitter now counts as
  // busy.
  port->TransmitInterruptOn = true;
  SendNow(port, *port->TransmitTail);
  port->TransmitHold = 0;
  --port->TransmitCount;
  port->TransmitTail = Advance(port->TransmitTail, port->TransmitStart, port->TransmitEnd);
}

// Serves one cause per pass and reads the identification register again until it reports nothing
// pending, so one interrupt can cover several conditions. The PIC is told only after the loop.
void UartInterruptBody(PortRecord* port) {
  const std::uint16_t base = port->BaseAddress;
  std::uint8_t iir = In(base, kUartIirFcr);
  for (long pass = 0; !(iir & kIirNonePending) && pass < kHandlerPassLimit; ++pass) {
    bool receive = false;
    switch (iir & kIirCauseMask) {
      case kIirLineStatus: {
        const std::uint8_t lsr = In(base, kUartLsr);
        // Reading the line status clears the error bits in the chip, so they are gathered here
        // until PortGetChar reports them.
        port->LineStatus |= lsr;
        if (lsr & kLsrBreak) port->BreakSeen = true;
        break;
      }
      case kIirReceivedData:  // received data, and a 16550A's character timeout
        receive = true;
        break;
      case kIirThrEmpty:
        port->TransmitterIdle = true;
        port->LineStatus |= In(base, kUartLsr);
        if (port->TransmitCount > 0 && port->TransmitHold == 0) {
          TransmitNext(port);
        } else {
          // With nothing to send, or sending held, the transmit interrupt is switched off.
          // TransmitterIdle stays true, so a later PortStartTransmit can set the ring going again.
          Out(base, kUartIer, kIerRunning);
          port->TransmitInterruptOn = false;
        }
        break;
      default:  // modem status
        // The chip drops its change bits when read. The current levels replace the old ones, while
        // change bits noted earlier are carried over.
        port->ModemStatus = In(base, kUartMsr) | (port->ModemStatus & kMsrKeptChanges);
        // A line that came back may release the transmitter.
        if (port->TransmitCount > 0) TransmitNext(port);
        break;
    }
    // Without FIFO bits in the identification value this takes one byte per pass; with them it
    // goes on while the chip reports data ready. A byte lost to a full ring ends the inner loop,
    // and the outer loop then asks the chip again.
    while (receive) {
      receive = false;
      const std::uint8_t byte = In(base, kUartData);
      port->LastReceived = byte;
      bool stored = false;
      bool dropped = false;
      // Flow characters are taken out here and never reach the ring, so while XON/XOFF is obeyed
      // the program cannot receive these two values as data.
      if (port->SoftFlowMode & kSoftFlowObey) {
        if (byte == port->XoffChar) {
          port->RemoteXoff = true;
          dropped = true;
        } else if (byte == port->XonChar) {
          // Must be cleared before TransmitNext, which refuses to send while it is set.
          port->RemoteXoff = false;
          if (port->TransmitCount > 0) TransmitNext(port);
          dropped = true;
        }
      }
      if (!dropped) {
        // The count is tested before this byte is stored: with a stop level of 100, the byte that
        // arrives when 100 are waiting triggers the XOFF. LocalXoff keeps it from being sent again
        // for each further byte.
        if ((port->SoftFlowMode & kSoftFlowSend) && port->ReceiveCount >= port->SoftStopLevel &&
            !port->LocalXoff) {
          port->LocalXoff = true;
          SendNow(port, port->XoffChar);
        }
        if (port->FlowLines != 0 && port->ReceiveCount >= port->HardStopLevel &&
            !port->ReceiveHeld) {
          // Toggles the lines from their present state; PortGetChar toggles them back. ReceiveHeld
          // must therefore allow one toggle per hold, or a second byte would undo the stop.
          port->ModemControl ^= port->FlowLines;
          port->ReceiveHeld = true;
          Out(base, kUartMcr, port->ModemControl);
        }
        if (port->ReceiveCount < port->ReceiveSize) {
          *port->ReceiveHead = byte;
          ++port->ReceiveCount;
          port->ReceiveHead = Advance(port->ReceiveHead, port->ReceiveStart, port->ReceiveEnd);
          stored = true;
        } else {
          ++port->ReceiveOverflows;  // the byte is lost
        }
      }
      // In FIFO mode, more bytes may wait behind this one.
      if ((stored || dropped) && (iir & kIirFifoBits) != 0) {
        const std::uint8_t lsr = In(base, kUartLsr);
        port->LineStatus |= lsr;
        if (lsr & kLsrDataReady) receive = true;
      }
    }
    iir = In(base, kUartIirFcr);
  }
  // An interrupt from the second controller also passes through the first, so both need an
  // end-of-interrupt.
  if (port->Options & kOptionSecondPic) PortOut(kPic2Command, kPicNonSpecificEoi);
  PortOut(kPic1Command, kPicNonSpecificEoi);
  if (!port->NoScratchUart) {
    // A condition still pending raises a fresh edge.
    const std::uint8_t ier = In(base, kUartIer);
    // The PIC reacts to a rising edge. Masking every source drops the chip's request, and
    // restoring the mask raises it again if something is still waiting; otherwise a condition that
    // arrived late could go unnoticed.
    Out(base, kUartIer, 0);
    Out(base, kUartIer, ier);
  }
}

void PortGetChar(PortRecord* port, std::uint8_t& byte) {
  PortStatus = kPortOk;
  // The 255 handed back for an empty ring is also a legal data byte; PortStatus tells the two
  // apart.
  if (port->ReceiveCount == 0) {
    byte = 255;
    ReportPortError(port, kPortReportClass + kPortNoByte);
    PortStatus = kPortNoByte;
    return;
  }
  byte = *port->ReceiveTail;
  port->ReceiveTail = Advance(port->ReceiveTail, port->ReceiveStart, port->ReceiveEnd);
  // One indivisible decrement: the emulated CPU takes interrupts only at
  // platform calls, never inside this statement.
  --port->ReceiveCount;

  // The error bits were gathered since the last report, so they need not belong to this byte,
  // which is delivered anyway. One code is reported per call, overrun before parity before
  // framing, and all three bits are then cleared.
  std::uint16_t code = 0;
  if (port->LineStatus & kLsrOverrun)
    code = kPortOverrun;
  else if (port->LineStatus & kLsrParityError)
    code = kPortParityError;
  else if (port->LineStatus & kLsrFramingError)
    code = kPortFramingError;
  if (code != 0) port->LineStatus &= ~(kLsrOverrun | kLsrParityError | kLsrFramingError);
  // A lost-byte count waits for a later call when a line error was reported in this one.
  if (code == 0 && port->ReceiveOverflows > 0) {
    code = kPortRingFull;
    port->ReceiveOverflows = 0;
  }
  if (code != 0) ReportPortError(port, kPortReportClass + code);

  // The count already excludes the byte just taken. With a resume level of 50 the lines change
  // back when 49 bytes remain; the gap to the stop level avoids switching at every byte.
  if (port->FlowLines != 0 && port->ReceiveHeld && port->ReceiveCount < port->HardResumeLevel) {
    port->ModemControl ^= port->FlowLines;
    Out(port->BaseAddress, kUartMcr, port->ModemControl);
    port->ReceiveHeld = false;  // only after the write: the handler toggles while false
  }
  if (port->SoftFlowMode != 0 && port->LocalXoff && port->ReceiveCount < port->SoftResumeLevel) {
    port->LocalXoff = false;
    SendNow(port, port->XonChar);
  }
}

// Positions start at 1, the byte PortGetChar would return next; position 3 walks two steps from
// the tail. The ring is left as it was.
void PortPeekChar(PortRecord* port, std::uint8_t& byte, std::uint16_t position) {
  PortStatus = kPortOk;
  if (position == 0 || port->ReceiveCount < position) {
    byte = 255;
    ReportPortError(port, kPortReportClass + kPortNoByte);
    PortStatus = kPortNoByte;
    return;
  }
  std::uint8_t* at = port->ReceiveTail;
  for (std::uint16_t i = 1; i < position; ++i)
    at = Advance(at, port->ReceiveStart, port->ReceiveEnd);
  byte = *at;
}

// Needed only when the transmitter is idle; otherwise the next transmit interrupt fetches the
// byte. The ring must not be empty.
void PortStartTransmit(PortRecord* port) {
  if (port->TransmitterIdle) TransmitNext(port);
}

void PortPutChar(PortRecord* port, std::uint8_t byte) {
  PortStatus = kPortOk;
  if (port->BufferedTransmit) {
    if (port->TransmitCount < port->TransmitSize) {
      // The handler changes the same count and may send from this ring, so storing the byte and
      // starting the transmitter must not be interrupted.
      InterruptsOff off;
      *port->TransmitHead = byte;
      ++port->TransmitCount;
      port->TransmitHead = Advance(port->TransmitHead, port->TransmitStart, port->TransmitEnd);
      PortStartTransmit(port);
    } else {
      ReportPortError(port, kPortReportClass + kPortRingFull);
    }
    return;
  }
  // Without a transmit ring nothing waits: a busy holding register gives the same report as a full
  // ring, and the byte is not sent.
  if (In(port->BaseAddress, kUartLsr) & kLsrThrEmpty)
    Out(port->BaseAddress, kUartData, byte);
  else
    ReportPortError(port, kPortReportClass + kPortRingFull);
}

bool PortCharReady(PortRecord* port) {
  return port->ReceiveCount > 0;
}

bool PortTransmitReady(PortRecord* port) {
  if (port->BufferedTransmit) return port->TransmitCount < port->TransmitSize;
  return In(port->BaseAddress, kUartLsr) & kLsrThrEmpty;
}

void PortSendBreak(PortRecord* port) {
  PortStatus = kPortOk;
  const std::uint16_t base = port->BaseAddress;
  const std::uint8_t line_control = In(base, kUartLcr);
  InterruptsOff off;
  // A stop during a wait leaves the break unsent and the line control as it was.
  if (!WaitForTransmitter(base, kLsrThrEmpty)) return;
  Out(base, kUartData, 0);
  if (!WaitForTransmitter(base, kLsrThrEmpty)) return;
  Out(base, kUartLcr, line_control | kLcrBreak);
  WaitForTransmitter(base, kLsrTransmitterEmpty);
  Out(base, kUartLcr, line_control);
}

// Replaces the gathered bits with a fresh reading, so errors that PortGetChar has not yet reported
// drop out of the field.
std::uint8_t PortLineStatus(PortRecord* port) {
  port->LineStatus = In(port->BaseAddress, kUartLsr);
  return port->LineStatus;
}

// Returns the handler's copy; reading the chip here would clear its change bits.
std::uint8_t PortModemStatus(PortRecord* port) {
  return port->ModemStatus;
}

void PortHardwareFlow(PortRecord* port, bool on, std::uint16_t stop_level,
                      std::uint16_t resume_level, std::uint16_t lines) {
  PortStatus = kPortOk;
  if (!on) {
    port->FlowLines = 0;
    port->ModemStatusWatched = 0;
    return;
  }
  if (lines == 0) {
    ReportPortError(port, kPortBadArgument);
    return;
  }
  // The levels matter only for DTR and RTS, which this side drives; watching DSR or CTS alone
  // accepts any levels.
  if ((lines & (kFlowDtr | kFlowRts)) && !LevelsValid(port, stop_level, resume_level)) {
    ReportPortError(port, kPortBadFlowLevels);
    return;
  }
  // Watched selects the lines and Required gives the level that permits sending. A line asked for
  // as low leaves its Required bit 0, so TransmitNext holds while that line is on.
  port->ModemStatusRequired = 0;
  port->ModemStatusWatched = 0;
  if (lines & kFlowDsr) {
    port->ModemStatusWatched |= kMsrDsr;
    if (!(lines & kFlowDsrLow)) port->ModemStatusRequired |= kMsrDsr;
  }
  if (lines & kFlowCts) {
    port->ModemStatusWatched |= kMsrCts;
    if (!(lines & kFlowCtsLow)) port->ModemStatusRequired |= kMsrCts;
  }
  port->FlowLineLevels = 0;
  port->FlowLines = 0;
  if (lines & kFlowDtr) {
    port->FlowLines |= kMcrDtr;
    if (!(lines & kFlowDtrLow)) port->FlowLineLevels |= kMcrDtr;
  }
  if (lines & kFlowRts) {
    port->FlowLines |= kMcrRts;
    if (!(lines & kFlowRtsLow)) port->FlowLineLevels |= kMcrRts;
  }
  port->HardStopLevel = stop_level;
  port->HardResumeLevel = resume_level;
}

std::uint8_t PortHardwareFlowState(PortRecord* port) {
  const bool on = port->FlowLines != 0 || port->ModemStatusWatched != 0;
  return FlowState(on, port->TransmitHold == 1, port->ReceiveHeld);
}

void PortSoftwareFlow(PortRecord* port, bool on, std::uint16_t stop_level,
                      std::uint16_t resume_level, std::uint16_t mode) {
  PortStatus = kPortOk;
  if (!on) {
    port->SoftFlowMode = 0;
    return;
  }
  // Levels are checked only when this side sends XOFF itself; obeying the remote needs none.
  if ((mode & kSoftFlowSend) && !LevelsValid(port, stop_level, resume_level)) {
    ReportPortError(port, kPortBadFlowLevels);
    return;
  }
  port->SoftFlowMode = static_cast<std::uint8_t>(mode);
  port->SoftStopLevel = stop_level;
  port->SoftResumeLevel = resume_level;
  port->RemoteXoff = false;
  port->LocalXoff = false;
}

std::uint8_t PortSoftwareFlowState(PortRecord* port) {
  return FlowState(port->SoftFlowMode != 0, port->RemoteXoff, port->LocalXoff);
}

// A release acts as if an XON had arrived, and does so even when the new pair is refused. Equal
// characters leave the old pair in place, since the handler tests for XOFF first and would never
// see the XON.
void PortFlowCharacters(PortRecord* port, std::uint8_t xon, std::uint8_t xoff, bool release) {
  if (release && port->RemoteXoff) {
    port->RemoteXoff = false;
    if (port->TransmitCount > 0) PortStartTransmit(port);
  }
  if (xon != xoff) {
    port->XonChar = xon;
    port->XoffChar = xoff;
  }
}

void PortBufferStatus(PortRecord* port, std::uint16_t& receive_free, std::uint16_t& transmit_free,
                      std::uint16_t& receive_used, std::uint16_t& transmit_used) {
  receive_free = port->ReceiveSize - port->ReceiveCount;
  transmit_free = port->TransmitSize - port->TransmitCount;
  receive_used = port->ReceiveCount;
  transmit_used = port->TransmitCount;
}

void PortFlush(PortRecord* port, bool receive, bool transmit) {
  if (receive) {
    {
      InterruptsOff off;
      // Moving the tail up to the head empties the ring without touching its bytes. Pointer and
      // count must change together, as the handler may store a byte at any time.
      port->ReceiveTail = port->ReceiveHead;
      port->ReceiveCount = 0;
    }
    if (port->ReceiveHeld) {
      port->ReceiveHeld = false;
      // Each call sets one line to its level for receiving and passes the other line's present
      // state through unchanged.
      if (port->FlowLines & kMcrDtr)
        uart_driver::PortSetModemControl(port, port->FlowLineLevels & kMcrDtr,
                                         port->ModemControl & kMcrRts);
      if (port->FlowLines & kMcrRts)
        uart_driver::PortSetModemControl(port, port->ModemControl & kMcrDtr,
                                         port->FlowLineLevels & kMcrRts);
    }
    if (port->SoftFlowMode != 0 && port->LocalXoff) {
      port->LocalXoff = false;
      PortPutChar(port, port->XonChar);
    }
  }
  if (transmit) {
    InterruptsOff off;
    port->TransmitTail = port->TransmitHead;
    port->TransmitCount = 0;
  }
}

}  // namespace uart_driver
