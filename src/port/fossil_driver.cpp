// The FOSSIL port driver: every port operation becomes one or two calls of
// the resident FOSSIL driver on INT 14h. The port record only keeps the port
// number, the last status bytes, the line settings and the flow choices.
#include "port/fossil_driver.h"

#include "platform/pc/fossil_interface.h"
#include "platform/pc/machine.h"
#include "port/port_interface.h"

namespace {

// Every character goes out with the waiting transmit, and the counts are
// read with the fix for the FOSSIL's one-byte offset.
constexpr std::uint16_t kFossilPortOptions =
    DefaultPortOptions | kOptionFossilTransmitWait | kOptionFossilCountFix;
constexpr std::uint16_t kFossilRingSize = 65535;
// The search for a free registry entry starts here, so entries 1 to 8 are not taken by this
// driver.
constexpr int kFirstFossilRegistryIndex = 9;

// The driver information structure is read into the program's data segment.
constexpr std::uint16_t kInfoOffset = 0x0100;
constexpr std::uint16_t kInfoBufferSize = 21;

// The code of a baud rate (looked up by baud div 10), or -1.
int BaudCodeOf(std::int32_t baud) {
  for (int code = 0; code < 8; ++code) {
    if (static_cast<std::int32_t>(kFossilBaudByCode[code]) / 10 == baud / 10) return code;
  }
  return -1;
}

// Passes the function in AH, its argument in AL and the port number in DX. The registers come back
// by value, and each caller reads AX in the way its function defines.
Registers Call(std::uint8_t function, const PortRecord* port, std::uint8_t al = 0) {
  Registers r;
  r.set_ah(function);
  r.set_al(al);
  r.dx = port->PortIndex;
  Intr(kFossilVector, r);
  return r;
}

// Splits a status reply in AX: 6030h gives LineStatus 60h and ModemStatus 30h. Use it only on
// replies whose AL is a modem status, not a received byte.
void StoreStatus(PortRecord* port, const Registers& r) {
  port->ModemStatus = r.al();
  port->LineStatus = r.ah();
}

// Function 27 into the program's buffer, filled with 255 first.
void ReadDriverInfo(const PortRecord* port) {
  for (std::uint16_t i = 0; i < kInfoBufferSize; ++i) {
    // A field the driver leaves unwritten then reads as 255, or 65535 as a word, instead of a
    // value left by an earlier call.
    PokeByte(kProgramDataSegment, static_cast<std::uint16_t>(kInfoOffset + i), 255);
  }
  Registers r;
  r.set_ah(kFossilDriverInfo);
  r.dx = port->PortIndex;
  // ES:DI points at the buffer and CX limits how much the driver may write. All ports share this
  // one buffer, so the fields have to be read before the next call.
  r.es = kProgramDataSegment;
  r.di = kInfoOffset;
  r.cx = kInfoBufferSize;
  Intr(kFossilVector, r);
}

// Meaningful only after ReadDriverInfo has filled the buffer for the port in question.
std::uint16_t InfoWord(std::uint16_t field) {
  return PeekWord(kProgramDataSegment, static_cast<std::uint16_t>(kInfoOffset + field));
}

void ReleaseRecord(PortRecord*& port) {
  // The variable may be the registry entry itself (the end-of-program
  // clean-up passes it): take the record out of it first.
  PortRecord* const record = port;
  if (record == nullptr) return;
  // The range test guards the array index, and the comparison makes sure that only this record's
  // own entry is cleared, not one that belongs to another port.
  if (record->RegistryIndex >= 1 && record->RegistryIndex <= kPortRegistrySize &&
      PortRegistry[record->RegistryIndex] == record) {
    PortRegistry[record->RegistryIndex] = nullptr;
  }
  // From here on only the local copy points to the record, so the caller is not left with a
  // dangling pointer after the deletion.
  port = nullptr;
  DeletePortRecord(record);
}

void FossilClose(PortRecord*& port);
void FossilGetLine(PortRecord* port, std::int32_t& baud, std::uint8_t& parity,
                   std::uint8_t& data_bits, std::uint8_t& stop_bits, bool from_hardware);
void FossilSetLine(PortRecord* port, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
                   std::uint8_t stop_bits);

// Asks the driver first, then creates the record, then finds it a registry entry. On each failure
// port ends up null and PortStatus holds the reason. The two ring sizes are ignored.
void FossilOpen(PortRecord*& port, std::uint8_t index, std::uint16_t, std::uint16_t) {
  PortStatus = 0;
  Registers r;
  r.set_ah(kFossilInitialise);
  r.bx = 0;
  r.dx = index;
  Intr(kFossilVector, r);
  // Only a driver that answers with the signature is used; otherwise no record is created.
  if (r.ax != kFossilSignature) {
    port = nullptr;
    PortStatus = kPortNoFossil;
    return;
  }
  port = NewPortRecord(FossilClose, kFossilPortOptions, false);
  if (port == nullptr) {
    PortStatus = kPortNoMemory;
    return;
  }
  int registry_index = 0;
  // Takes the first free entry; the second condition ends the loop once one is found.
  for (int i = kFirstFossilRegistryIndex; i <= kPortRegistrySize && registry_index == 0; ++i) {
    if (PortRegistry[i] == nullptr) registry_index = i;
  }
  if (registry_index == 0) {
    ReleaseRecord(port);
    PortStatus = kPortNoRegistryEntry;
    return;
  }
  PortRegistry[registry_index] = port;
  // ReleaseRecord finds the entry to clear through this number.
  port->RegistryIndex = static_cast<std::uint8_t>(registry_index);
  port->PortIndex = index;
  port->ModemControl = 0;
  port->LineStatus = 0;
  // No rings of its own: the FOSSIL buffers the bytes.
  port->ReceiveSize = port->TransmitSize = kFossilRingSize;
  // Needs PortIndex, so it follows the assignments above. The record's own fields are the outputs,
  // which gives it the driver's baud rate together with 8 data bits, no parity and 1 stop bit.
  FossilGetLine(port, port->LineBaud, port->Parity, port->DataBits, port->StopBits, true);
}

void FossilOpenWithSettings(PortRecord*& port, std::uint8_t index, std::int32_t baud,
                            std::uint8_t parity, std::uint8_t data_bits, std::uint8_t stop_bits,
                            std::uint16_t receive_size, std::uint16_t transmit_size,
                            std::uint16_t options) {
  PortStatus = 0;
  FossilOpen(port, index, receive_size, transmit_size);
  if (PortStatus != 0) return;
  FossilSetLine(port, baud, parity, data_bits, stop_bits);
  if (PortStatus != 0) {
    // Saved across the release so that the caller sees why the line settings failed, whatever the
    // clean-up does to PortStatus.
    const std::uint16_t status = PortStatus;
    ReleaseRecord(port);
    PortStatus = status;
    return;
  }
  // Protected bits keep the values the record was created with, and the other bits come from the
  // caller.
  port->Options = static_cast<std::uint16_t>((options & ~ProtectedOptions) |
                                             (port->Options & ProtectedOptions));
}

void FossilClose(PortRecord*& port) {
  PortStatus = 0;
  if (port == nullptr) return;
  // The call reads the port number from the record, so it has to come before the release.
  Call(kFossilDeinitialise, port);
  ReleaseRecord(port);
}

// Checks each argument before calling the driver, so a rejected request changes neither the driver
// nor the record.
void FossilSetLine(PortRecord* port, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
                   std::uint8_t stop_bits) {
  PortStatus = 0;
  int code;
  // Baud 0 means keep the current rate: the code is derived again from LineBaud, with code 0 when
  // the table has no match, and LineBaud itself is left as it is.
  if (baud == 0) {
    code = BaudCodeOf(port->LineBaud);
    if (code < 0) code = 0;
  } else {
    code = BaudCodeOf(baud);
    if (code < 0) {
      ReportPortError(port, kPortFossilBadBaud);
      return;
    }
  }
  std::uint8_t parity_code;
  switch (parity) {
    case 0:
      parity_code = 0;
      break;
    case 1:
      parity_code = kFossilParityOdd;
      break;
    case 2:
      parity_code = kFossilParityEven;
      break;
    default:
      ReportPortError(port, kPortFossilMarkSpace);
      return;
  }
  // Out-of-range lengths would run into the neighbouring fields of the byte.
  if (data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2) {
    ReportPortError(port, kPortBadArgument);
    return;
  }
  // The length is stored less 5, so 5 to 8 data bits become 0 to 3. No parity and one stop bit add
  // nothing, which makes the part below the baud code 3 for 8 data bits.
  const std::uint8_t parameters =
      static_cast<std::uint8_t>(code << kFossilBaudShift | parity_code << kFossilParityShift |
                                (stop_bits == 2 ? kFossilTwoStopBits : 0) | (data_bits - 5));
  Registers r;
  r.set_ah(kFossilSetParameters);
  r.set_al(parameters);
  r.dx = port->PortIndex & 7;
  // Kept because Intr overwrites the registers. A driver that carries out the function answers
  // with a status in AX, so an unchanged AX is taken as a refusal.
  const std::uint16_t sent = r.ax;
  Intr(kFossilVector, r);
  if (r.ax == sent) {
    ReportPortError(port, kPortFossilRefusedLine);
    return;
  }
  // The record is updated only after the driver has accepted, so it describes the last accepted
  // settings.
  if (baud != 0) port->LineBaud = baud;
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
}

void FossilGetLine(PortRecord* port, std::int32_t& baud, std::uint8_t& parity,
                   std::uint8_t& data_bits, std::uint8_t& stop_bits, bool from_hardware) {
  // The record answers without an interrupt; only the other path overwrites the information
  // buffer.
  if (!from_hardware) {
    baud = port->LineBaud;
    parity = port->Parity;
    data_bits = port->DataBits;
    stop_bits = port->StopBits;
    return;
  }
  ReadDriverInfo(port);
  const std::uint8_t baud_byte =
      PeekByte(kProgramDataSegment, static_cast<std::uint16_t>(kInfoOffset + kFossilInfoBaud));
  // The shift drops the lower fields of the byte and leaves the baud code as the table index.
  baud = static_cast<std::int32_t>(kFossilBaudByCode[baud_byte >> kFossilBaudShift]);
  // Only the baud rate is taken from the driver; the rest is reported as a fixed 8 data bits, no
  // parity, 1 stop bit.
  parity = 0;
  data_bits = 8;
  stop_bits = 1;
}

void FossilSetModemControl(PortRecord* port, bool dtr, bool rts) {
  // Only DTR is passed to the driver. The RTS choice is just noted in ModemControl, whose other
  // bits are kept.
  Call(kFossilSetDtr, port, dtr ? kFossilDtrOn : 0);
  port->ModemControl = static_cast<std::uint8_t>((port->ModemControl & ~(kMcrDtr | kMcrRts)) |
                                                 (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
}

void FossilGetModemControl(PortRecord* port, bool& dtr, bool& rts) {
  // The query is reported as an error, but both outputs are still set so the caller does not read
  // uninitialised values.
  ReportPortError(port, kPortNotWithFossil);
  dtr = true;
  rts = true;
}

bool FossilCharReady(PortRecord* port) {
  StoreStatus(port, Call(kFossilRequestStatus, port));
  return (port->LineStatus & kFossilStatusDataReady) != 0;
}

bool FossilTransmitReady(PortRecord* port) {
  StoreStatus(port, Call(kFossilRequestStatus, port));
  return (port->LineStatus & kFossilStatusRoomForOutput) != 0;
}

void FossilGetChar(PortRecord* port, std::uint8_t& byte) {
  PortStatus = 0;
  // The receive call below waits for a byte, so an empty buffer is reported here first and byte is
  // left unchanged.
  if (!FossilCharReady(port)) {
    ReportPortError(port, kPortNoByte + kPortReportClass);
    return;
  }
  const Registers r = Call(kFossilReceiveWait, port);
  // All the bits of the mask must be set; a reply with only some of them still counts as a
  // received byte.
  if ((r.ah() & kFossilReceiveFailedBits) == kFossilReceiveFailedBits) {
    byte = 255;
    ReportPortError(port, kPortTimedOut + kPortReportClass);
    return;
  }
  byte = r.al();
  // AL carries the byte here, so only the line status can be refreshed, and StoreStatus is not
  // used.
  port->LineStatus = r.ah();
}

void FossilPeekChar(PortRecord* port, std::uint8_t& byte, std::uint16_t position) {
  PortStatus = 0;
  // The driver can only show the next byte, which is position 1.
  if (position != 1) {
    byte = 255;
    ReportPortError(port, kPortBadArgument);
    return;
  }
  const Registers r = Call(kFossilPeek, port);
  // Only the high byte is compared, since AH tells an empty buffer from a byte in AL. In that case
  // byte is left unchanged.
  if (r.ah() == kFossilPeekNothing >> 8) {
    ReportPortError(port, kPortNoByte + kPortReportClass);
    return;
  }
  PortStatus = 0;
  port->LineStatus = r.ah();
  byte = r.al();
}

void FossilPutChar(PortRecord* port, std::uint8_t byte) {
  PortStatus = 0;
  const bool wait = (port->Options & kOptionFossilTransmitWait) != 0;
  const Registers r = Call(wait ? kFossilTransmitWait : kFossilTransmitNoWait, port, byte);
  // Only the call without waiting uses AX 0 to say that the byte was not taken.
  if (!wait && r.ax == 0) {
    ReportPortError(port, kPortRingFull + kPortReportClass);
    return;
  }
  StoreStatus(port, r);
}

void FossilNotAvailable(PortRecord* port) {
  ReportPortError(port, kPortNotWithFossil);
}
// The empty routines let callers go through the same table without a special case for FOSSIL;
// SavedUartState is neither filled nor read.
void FossilNothing(PortRecord*, bool) {}
void FossilSaveState(PortRecord*, SavedUartState&) {}
void FossilRestoreState(PortRecord*, const SavedUartState&) {}

std::uint8_t FossilLineStatus(PortRecord* port) {
  StoreStatus(port, Call(kFossilRequestStatus, port));
  return port->LineStatus;
}

std::uint8_t FossilModemStatus(PortRecord* port) {
  StoreStatus(port, Call(kFossilRequestStatus, port));
  return port->ModemStatus;
}

// Obeying XON/XOFF from the far end controls our transmitter, and sending them controls our
// receiver, hence the crossed pairing.
std::uint8_t SoftFlowBits(std::uint8_t mode) {
  return static_cast<std::uint8_t>(((mode & kSoftFlowObey) ? kFossilFlowXonTransmit : 0) |
                                   ((mode & kSoftFlowSend) ? kFossilFlowXonReceive : 0));
}

void FossilHardwareFlow(PortRecord* port, bool on, std::uint16_t, std::uint16_t,
                        std::uint16_t lines) {
  PortStatus = 0;
  if (on) {
    // RTS and CTS are switched by a single driver bit, so a request for just one of them is
    // refused.
    if ((lines & kFlowRts) == 0 || (lines & kFlowCts) == 0) {
      ReportPortError(port, kPortFossilFlowLines);
      return;
    }
    // One call sets all the flow control at once. The software bits are sent again, or switching
    // RTS/CTS would turn XON/XOFF off.
    Call(kFossilFlowControl, port, kFossilFlowCtsRts | SoftFlowBits(port->SoftFlowMode));
    port->FlowLines = 1;
  } else {
    Call(kFossilFlowControl, port, SoftFlowBits(port->SoftFlowMode));
    port->FlowLines = 0;
  }
}

std::uint8_t FossilHardwareFlowState(PortRecord* port) {
  return port->FlowLines == 1 ? 1 : 0;
}

void FossilSoftwareFlow(PortRecord* port, bool on, std::uint16_t, std::uint16_t,
                        std::uint16_t mode) {
  PortStatus = 0;
  // The counterpart of FossilHardwareFlow: the hardware bit is repeated so that a change of
  // XON/XOFF leaves RTS/CTS as it was.
  const std::uint8_t hardware = port->FlowLines == 1 ? kFossilFlowCtsRts : 0;
  if (on) {
    const std::uint8_t soft = static_cast<std::uint8_t>(mode);
    Call(kFossilFlowControl, port, hardware | SoftFlowBits(soft));
    // Kept for FossilHardwareFlow, which has to send the same bits again.
    port->SoftFlowMode = soft;
  } else {
    Call(kFossilFlowControl, port, hardware);
    port->SoftFlowMode = 0;
  }
}

std::uint8_t FossilSoftwareFlowState(PortRecord* port) {
  return port->SoftFlowMode != 0 ? 1 : 0;
}

void FossilFlowCharacters(PortRecord* port, std::uint8_t, std::uint8_t, bool) {
  ReportPortError(port, kPortNotWithFossil);
}

void FossilBufferStatus(PortRecord* port, std::uint16_t& receive_free, std::uint16_t& transmit_free,
                        std::uint16_t& receive_used, std::uint16_t& transmit_used) {
  ReadDriverInfo(port);
  const std::uint16_t input_size = InfoWord(kFossilInfoInputSize);
  const std::uint16_t input_free = InfoWord(kFossilInfoInputFree);
  const std::uint16_t output_size = InfoWord(kFossilInfoOutputSize);
  const std::uint16_t output_free = InfoWord(kFossilInfoOutputFree);
  const bool count_fix = (port->Options & kOptionFossilCountFix) != 0;

  receive_free = input_free;
  if (port->Options & kOptionFossilRawFree) {
    transmit_free = output_free;
    // An empty output buffer may show one byte too few: with size 1024 and 1023 free, 1024 is
    // reported.
    if (count_fix && output_free + 1 == output_size) transmit_free = output_size;
  } else {
    // Only "nearly empty" (more than 90% free) or "not" is reported.
    const bool mostly_free =
        output_size != 0 && static_cast<std::uint32_t>(output_free) * 100 / output_size > 90;
    // With size 1000, 910 free gives 91 and reports 65535, while 901 free gives 90 after the
    // division and reports 0. The product needs 32 bits, and size 0 counts as not free.
    transmit_free = mostly_free ? 65535 : 0;
  }
  receive_used = static_cast<std::uint16_t>(input_size - input_free);
  transmit_used = static_cast<std::uint16_t>(output_size - output_free);
  // The same offset seen from the other side: 1024 - 1023 would show one byte waiting in an empty
  // buffer.
  if (count_fix && transmit_used == 1) transmit_used = 0;
}

void FossilFlush(PortRecord* port, bool receive, bool transmit) {
  if (receive) Call(kFossilPurgeInput, port);
  if (transmit) Call(kFossilPurgeOutput, port);
}

void FossilSetDefaults(std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) {
  // There is no port record to hand to ReportPortError, so the status is set directly.
  PortStatus = kPortNotWithFossil;
}

}  // namespace

// Calls made afterwards through the entries set here reach this driver, whichever driver created
// the record, so install it before opening ports.
void InstallFossilDriver() {
  PortOps.PortOpenWithSettings = FossilOpenWithSettings;
  PortOps.PortOpen = FossilOpen;
  PortOps.PortClose = FossilClose;
  PortOps.PortSetLine = FossilSetLine;
  PortOps.PortGetLine = FossilGetLine;
  PortOps.PortSetModemControl = FossilSetModemControl;
  PortOps.PortGetModemControl = FossilGetModemControl;
  PortOps.PortGetChar = FossilGetChar;
  PortOps.PortPeekChar = FossilPeekChar;
  PortOps.PortPutChar = FossilPutChar;
  // PortStartTransmit keeps its previous routine: a FOSSIL transmits by itself.
  PortOps.PortCharReady = FossilCharReady;
  PortOps.PortTransmitReady = FossilTransmitReady;
  PortOps.PortSendBreak = FossilNotAvailable;
  PortOps.PortActivate = FossilNothing;
  PortOps.PortDeactivate = FossilNothing;
  PortOps.PortSaveState = FossilSaveState;
  PortOps.PortRestoreState = FossilRestoreState;
  PortOps.PortReportError = ReportPortError;
  PortOps.PortLineStatus = FossilLineStatus;
  PortOps.PortModemStatus = FossilModemStatus;
  PortOps.PortHardwareFlow = FossilHardwareFlow;
  PortOps.PortHardwareFlowState = FossilHardwareFlowState;
  PortOps.PortSoftwareFlow = FossilSoftwareFlow;
  PortOps.PortSoftwareFlowState = FossilSoftwareFlowState;
  PortOps.PortFlowCharacters = FossilFlowCharacters;
  PortOps.PortBufferStatus = FossilBufferStatus;
  PortOps.PortFlush = FossilFlush;
  PortOps.PortSetDefaults = FossilSetDefaults;
}
