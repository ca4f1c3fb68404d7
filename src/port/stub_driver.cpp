// The stub driver: every port operation but the error routine answers 8905
// (no driver installed) and writes no output parameter; and the PS/2-class
// machine check from the BIOS model byte and its configuration table.
#include "port/stub_driver.h"

#include "platform/pc/bios_interface.h"
#include "platform/pc/machine.h"
#include "port/port_interface.h"

namespace {

// The stubs leave their parameters unnamed, so a null port is never dereferenced here and the
// caller's reference variables keep whatever they held. A caller learns of the failure only by
// reading PortStatus.
void StubOpenWithSettings(PortRecord*&, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t,
                          std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t) {
  PortStatus = kPortNoDriver;
}
void StubOpen(PortRecord*&, std::uint8_t, std::uint16_t, std::uint16_t) {
  PortStatus = kPortNoDriver;
}
void StubClose(PortRecord*&) {
  PortStatus = kPortNoDriver;
}
void StubSetLine(PortRecord*, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) {
  PortStatus = kPortNoDriver;
}
void StubGetLine(PortRecord*, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&, bool) {
  PortStatus = kPortNoDriver;
}
void StubSetModemControl(PortRecord*, bool, bool) {
  PortStatus = kPortNoDriver;
}
void StubGetModemControl(PortRecord*, bool&, bool&) {
  PortStatus = kPortNoDriver;
}
void StubGetChar(PortRecord*, std::uint8_t&) {
  PortStatus = kPortNoDriver;
}
void StubPeekChar(PortRecord*, std::uint8_t&, std::uint16_t) {
  PortStatus = kPortNoDriver;
}
void StubPutChar(PortRecord*, std::uint8_t) {
  PortStatus = kPortNoDriver;
}
// Serves both PortStartTransmit and PortSendBreak, which share this signature.
void StubPortOnly(PortRecord*) {
  PortStatus = kPortNoDriver;
}
// A false answer keeps a polling caller from fetching or sending a byte; PortStatus tells it apart
// from a port that is merely not ready.
bool StubAnswerFalse(PortRecord*) {
  PortStatus = kPortNoDriver;
  return false;
}
// With all status bits 0, PortCarrier reports no carrier and PortTransmitterEmpty reports a
// transmitter that is not empty.
std::uint8_t StubAnswerZero(PortRecord*) {
  PortStatus = kPortNoDriver;
  return 0;
}
void StubPortFlag(PortRecord*, bool) {
  PortStatus = kPortNoDriver;
}
void StubSaveState(PortRecord*, SavedUartState&) {
  PortStatus = kPortNoDriver;
}
void StubRestoreState(PortRecord*, const SavedUartState&) {
  PortStatus = kPortNoDriver;
}
// Hardware and software flow control share this routine; the last argument is the line set for one
// and the mode for the other.
void StubFlow(PortRecord*, bool, std::uint16_t, std::uint16_t, std::uint16_t) {
  PortStatus = kPortNoDriver;
}
void StubFlowCharacters(PortRecord*, std::uint8_t, std::uint8_t, bool) {
  PortStatus = kPortNoDriver;
}
void StubBufferStatus(PortRecord*, std::uint16_t&, std::uint16_t&, std::uint16_t&, std::uint16_t&) {
  PortStatus = kPortNoDriver;
}
void StubFlush(PortRecord*, bool, bool) {
  PortStatus = kPortNoDriver;
}
void StubSetDefaults(std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) {
  PortStatus = kPortNoDriver;
}

// BIOS model bytes at F000:FFFE.
constexpr std::uint8_t kModelAt = 0xFC;
// With model byte FCh, submodels 0 to 3 count as AT class and only higher ones as PS/2 class.
constexpr std::uint8_t kSubmodelAboveAt = 3;
// Byte offsets into the configuration table at ES:BX, which starts with a length word.
constexpr std::uint8_t kConfigModel = 2;
constexpr std::uint8_t kConfigSubmodel = 3;
// A submodel byte with this bit set names no real machine.
constexpr std::uint8_t kSubmodelInvalid = 0x80;

}  // namespace

// Must run before a real driver is installed, because it overwrites every entry but one.
// PortReportError keeps its earlier value, null at first start-up, which is why PortDrainOutput
// tests that entry before calling it.
void InstallStubDriver() {
  PortOps.PortOpenWithSettings = StubOpenWithSettings;
  PortOps.PortOpen = StubOpen;
  PortOps.PortClose = StubClose;
  PortOps.PortSetLine = StubSetLine;
  PortOps.PortGetLine = StubGetLine;
  PortOps.PortSetModemControl = StubSetModemControl;
  PortOps.PortGetModemControl = StubGetModemControl;
  PortOps.PortGetChar = StubGetChar;
  PortOps.PortPeekChar = StubPeekChar;
  PortOps.PortPutChar = StubPutChar;
  PortOps.PortStartTransmit = StubPortOnly;
  PortOps.PortCharReady = StubAnswerFalse;
  PortOps.PortTransmitReady = StubAnswerFalse;
  PortOps.PortSendBreak = StubPortOnly;
  PortOps.PortActivate = StubPortFlag;
  PortOps.PortDeactivate = StubPortFlag;
  PortOps.PortSaveState = StubSaveState;
  PortOps.PortRestoreState = StubRestoreState;
  // PortReportError is never a stub: the real drivers fill it.
  PortOps.PortLineStatus = StubAnswerZero;
  PortOps.PortModemStatus = StubAnswerZero;
  PortOps.PortHardwareFlow = StubFlow;
  PortOps.PortHardwareFlowState = StubAnswerZero;
  PortOps.PortSoftwareFlow = StubFlow;
  PortOps.PortSoftwareFlowState = StubAnswerZero;
  PortOps.PortFlowCharacters = StubFlowCharacters;
  PortOps.PortBufferStatus = StubBufferStatus;
  PortOps.PortFlush = StubFlush;
  PortOps.PortSetDefaults = StubSetDefaults;
}

bool MachineIsPs2Class() {
  // PC (FFh), XT (FEh) and PCjr (FDh) BIOSes know no configuration call.
  const std::uint8_t model_byte = PeekByte(0xF000, 0xFFFE);
  if (model_byte > kModelAt) return false;

  // ES:BX is cleared first so that a BIOS which returns without carry but sets no table pointer is
  // recognised by 0:0 and not read as a table at address 0.
  Registers r;
  r.set_ah(kGetConfiguration);
  r.es = 0;
  r.bx = 0;
  Intr(kIntSystemServices, r);
  if (r.carry || (r.es == 0 && r.bx == 0)) return false;

  const std::uint8_t model = PeekByte(r.es, static_cast<std::uint16_t>(r.bx + kConfigModel));
  const std::uint8_t submodel = PeekByte(r.es, static_cast<std::uint16_t>(r.bx + kConfigSubmodel));
  if (submodel & kSubmodelInvalid) return false;
  // A model byte below FCh, such as F8h, is enough by itself. FCh needs the submodel too: FCh with
  // 4 answers true, FCh with 1 answers false.
  return model < kModelAt || (model == kModelAt && submodel > kSubmodelAboveAt);
}
