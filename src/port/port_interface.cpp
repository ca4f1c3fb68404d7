// PLACEHOLDER: replaced by the real implementation.
#include "port/port_interface.h"

PortOperationTable PortOps{};
std::uint16_t PortStatus = 0;
PortRecord* PortRegistry[kPortRegistrySize + 1] = {};
void ReportPortError(PortRecord*, std::uint16_t code) { PortStatus = code; }
void NoErrorHook(void*, std::uint16_t&) {}
bool NeverAbort() { return false; }
void StartPortLayer() {}
void TimerStart(PortTimer&, std::int32_t) {}
bool TimerExpired(const PortTimer&) { return true; }
bool PortCarrier(PortRecord*) { return false; }
std::uint8_t PortReadModemStatus(PortRecord*, std::uint8_t) { return 0; }
bool PortTransmitterEmpty(PortRecord*) { return true; }
void PortSetDtr(PortRecord*, bool) {}
void PortSetRts(PortRecord*, bool) {}
void PortSetHardwareFlow(PortRecord*, std::uint16_t, std::uint16_t, std::uint16_t) {}
void PortFlushInput(PortRecord*) {}
void PortDrainOutput(PortRecord*, std::uint16_t) {}
void PortSetOptions(PortRecord*, std::uint16_t) {}
void PortClearOptions(PortRecord*, std::uint16_t) {}
bool PortHasOptions(PortRecord*, std::uint16_t) { return false; }
bool PortTimedOutOrAborted(PortRecord*, const PortTimer&) { return true; }
