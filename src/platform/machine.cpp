// PLACEHOLDER: replaced by the real implementation.
#include "platform/machine.h"

// Answers each machine call with a constant or nothing and keeps no state: a vector set or byte
// poked does not read back, and handlers, devices and pollers passed in are not called.
InterruptHandler GetIntVec(std::uint8_t) { return nullptr; }
void SetIntVec(std::uint8_t, InterruptHandler) {}
void Intr(std::uint8_t, Registers&) {}
void DisableInterrupts() {}
void EnableInterrupts() {}
bool InterruptsEnabled() { return true; }
// All ones, as a PC bus reads where no device answers.
std::uint8_t PortIn(std::uint16_t) { return 0xFF; }
void PortOut(std::uint16_t, std::uint8_t) {}
void AttachIoDevice(std::uint16_t, std::uint16_t, IoDevice*) {}
void DetachIoDevice(IoDevice*) {}
void AddDevicePoller(DevicePoller) {}
void SetInterruptController(InterruptAcknowledge) {}
void ServiceInterrupts() {}
// Returns at once, so a loop around it spins without sleeping.
void IdleWait() {}
void SetIdleWaiter(IdleWaiter) {}
std::uint8_t PeekByte(std::uint16_t, std::uint16_t) { return 0; }
void PokeByte(std::uint16_t, std::uint16_t, std::uint8_t) {}
std::uint16_t PeekWord(std::uint16_t, std::uint16_t) { return 0; }
void PokeWord(std::uint16_t, std::uint16_t, std::uint16_t) {}
