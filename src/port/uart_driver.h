// The direct UART driver: per-port address tables, chip identification, line
// set-up, interrupt service, rings and flow control for 8250-family UARTs.
#pragma once

#include <cstdint>

#include "port/port_interface.h"

void InstallUartDriver();

// Per-port tables, index 0 = COM1.
extern std::uint16_t UartBaseTable[8];
extern std::uint8_t UartIrqTable[8];
extern std::uint8_t UartVectorTable[8];
extern std::uint8_t Com34AddressMode;

enum UartType : std::uint8_t {
  kNoUart = 0,
  kUart8250B = 1,
  kUart16450 = 2,
  kUart16550 = 3,
  kUart16550A = 4,
};

bool UartLooksPresent(std::uint16_t base);
bool UartIerTest(std::uint16_t base);
std::uint8_t UartIdentify(std::uint16_t base, bool probe);
void UartSetFifo(std::uint16_t base, bool enable, std::uint8_t trigger);
bool UartFifoEnabled(std::uint16_t base);
void UartSaveState(std::uint16_t base, SavedUartState& state);
void UartRestoreState(std::uint16_t base, const SavedUartState& state);
