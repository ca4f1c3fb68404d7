// The BIOS and multitasker services that the program calls and the emulated
// BIOS answers: interrupt numbers, function codes, and the lock bits of the
// keyboard flags byte (kBiosKeyboardFlags in the BIOS data area).
#pragma once

#include <cstdint>

inline constexpr std::uint8_t kIntSystemServices = 0x15;
inline constexpr std::uint8_t kIntKeyboard = 0x16;
inline constexpr std::uint8_t kIntMultiplex = 0x2F;

// INT 15h: AH C0h returns the system configuration table; AX 1000h is the
// DESQview/TopView call that gives up the time slice.
inline constexpr std::uint8_t kGetConfiguration = 0xC0;
inline constexpr std::uint16_t kMultitaskerIdle = 0x1000;

// INT 16h functions (AH).
inline constexpr std::uint8_t kReadKeystroke = 0x00;
inline constexpr std::uint8_t kCheckKeystroke = 0x01;
inline constexpr std::uint8_t kGetShiftFlags = 0x02;

// INT 2Fh AX 1680h: Windows, DPMI hosts and OS/2 release the VM's time slice.
inline constexpr std::uint16_t kReleaseTimeSlice = 0x1680;

// Lock bits of the keyboard flags byte; the BIOS sets the lights from them.
inline constexpr std::uint8_t kFlagScrollLock = 0x10;
inline constexpr std::uint8_t kFlagNumLock = 0x20;
inline constexpr std::uint8_t kFlagCapsLock = 0x40;
