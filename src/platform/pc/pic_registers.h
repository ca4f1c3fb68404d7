// The ports and commands of the PC/AT's two 8259 interrupt controllers, the
// second cascaded on IRQ 2 of the first: what the emulated pair answers by
// and what drivers write to mask their IRQ and end an interrupt.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t kPic1Command = 0x20;
inline constexpr std::uint16_t kPic1Data = 0x21;  // the mask register (IMR) once initialised
inline constexpr std::uint16_t kPic2Command = 0xA0;
inline constexpr std::uint16_t kPic2Data = 0xA1;

// Command port values.
inline constexpr std::uint8_t kPicIcw1 = 0x10;  // starts initialisation
inline constexpr std::uint8_t kPicIcw1NeedsIcw4 = 0x01;
inline constexpr std::uint8_t kPicIcw1Single = 0x02;
inline constexpr std::uint8_t kPicOcw3 = 0x08;  // register select / poll
inline constexpr std::uint8_t kPicOcw3ReadIsr = 0x03;
inline constexpr std::uint8_t kPicOcw3ReadIrr = 0x02;
// OCW2: bits 7-5 are the command, bits 2-0 the level of the specific ones.
inline constexpr std::uint8_t kPicOcw2Mask = 0xE0;
inline constexpr std::uint8_t kPicOcw2Level = 0x07;
inline constexpr std::uint8_t kPicNonSpecificEoi = 0x20;
inline constexpr std::uint8_t kPicSpecificEoi = 0x60;
inline constexpr std::uint8_t kPicRotateOnNonSpecificEoi = 0xA0;
inline constexpr std::uint8_t kPicSetPriority = 0xC0;
inline constexpr std::uint8_t kPicRotateOnSpecificEoi = 0xE0;

inline constexpr int kPicCascadeIrq = 2;
inline constexpr std::uint8_t kPicCascadeBit = 1u << kPicCascadeIrq;
inline constexpr std::uint8_t kPic1VectorBase = 0x08;
inline constexpr std::uint8_t kPic2VectorBase = 0x70;
