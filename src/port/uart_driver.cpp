// PLACEHOLDER: replaced by the real implementation.
#include "port/uart_driver.h"

void InstallUartDriver() {}
std::uint16_t UartBaseTable[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
std::uint8_t UartIrqTable[8] = {4, 3, 4, 3, 3, 3, 3, 3};
std::uint8_t UartVectorTable[8] = {12, 11, 12, 11, 11, 11, 11, 11};
std::uint8_t Com34AddressMode = 2;
bool UartLooksPresent(std::uint16_t) { return false; }
bool UartIerTest(std::uint16_t) { return false; }
std::uint8_t UartIdentify(std::uint16_t, bool) { return 0; }
void UartSetFifo(std::uint16_t, bool, std::uint8_t) {}
bool UartFifoEnabled(std::uint16_t) { return false; }
void UartSaveState(std::uint16_t, SavedUartState&) {}
void UartRestoreState(std::uint16_t, const SavedUartState&) {}
