// The door kit's run values and settings: one set for the whole run, read by
// the start-up, the caller output path and the exit procedure.
#pragma once

#include <cstdint>

#include "platform/dos/counted_string.h"
#include "platform/dos/dos_services.h"

struct PortRecord;

struct KitRunValues {
  std::uint8_t FirstSwitchParameter = 1;
  std::uint8_t KitNodeNumber = 0;
  CountedString HomeDir;  // at most 79 characters, ends in a backslash unless empty
  bool AnsiEnabled = false;
  bool LocalMode = true;
  bool CarrierCheck = true;
  bool QuietMode = false;
  bool UpdateTimeLeft = true;
  bool DirectScreenWrites = true;
  bool DoorRecordLoaded = false;
  bool NodeConfigLoaded = false;
  std::uint8_t SavedTextAttr = 0;
  std::uint8_t SavedVideoMode = 0;
  PortRecord* CallerPort = nullptr;
  bool UartDriverSelected = false;
  std::int16_t TimeLeftAtStart = 0;
  DosTime DoorStartTime{};
  CountedString MessageBaseDir;  // at most 79 characters
  std::uint16_t LastIoResult = 0;

  // Kit settings this program never changes.
  bool PipeCodesEnabled = true;
  bool MacrosEnabled = true;
  bool AtColoursEnabled = true;
  bool ReportRunTimeErrors = true;
  CountedString ClearScreenSequence = "\x1b[2J";
};

extern KitRunValues Kit;

// The caller's minutes left now: the minutes left at the door's start less the
// whole clock minutes since then (across one midnight), cut to 16 bits.
std::int16_t TimeLeftNow();

inline constexpr std::uint16_t ReceiveBufferSize = 5000;
inline constexpr std::uint16_t TransmitBufferSize = 5000;

// Interrupt vector of each IRQ line 2 to 15 (IRQ n: vector n + 8 on the first
// interrupt controller, n + 104 on the second); index 0 is IRQ 2.
inline constexpr std::uint8_t kFirstTableIrq = 2;
inline constexpr std::uint8_t kLastTableIrq = 15;
inline constexpr std::uint8_t IrqVectorTable[kLastTableIrq - kFirstTableIrq + 1] = {
    10, 11, 12, 13, 14, 15, 112, 113, 114, 115, 116, 117, 118, 119};
