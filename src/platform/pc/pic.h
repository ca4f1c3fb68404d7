// The PC's two 8259 interrupt controllers, the second cascaded on IRQ 2 of
// the first: request, in-service and mask registers, end of interrupt, and
// the acknowledge cycle that hands the CPU the vector of the winning IRQ.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

inline constexpr std::uint16_t kPic1Command = 0x20;
inline constexpr std::uint16_t kPic1Data = 0x21;
inline constexpr std::uint16_t kPic2Command = 0xA0;
inline constexpr std::uint16_t kPic2Data = 0xA1;

// Command port values.
inline constexpr std::uint8_t kPicIcw1 = 0x10;  // starts initialisation
inline constexpr std::uint8_t kPicIcw1NeedsIcw4 = 0x01;
inline constexpr std::uint8_t kPicIcw1Single = 0x02;
inline constexpr std::uint8_t kPicOcw3 = 0x08;  // register select / poll
inline constexpr std::uint8_t kPicOcw3ReadIsr = 0x03;
inline constexpr std::uint8_t kPicOcw3ReadIrr = 0x02;
inline constexpr std::uint8_t kPicOcw2Mask = 0xE0;
inline constexpr std::uint8_t kPicNonSpecificEoi = 0x20;
inline constexpr std::uint8_t kPicSpecificEoi = 0x60;

inline constexpr int kPicCascadeIrq = 2;
inline constexpr std::uint8_t kPic1VectorBase = 0x08;
inline constexpr std::uint8_t kPic2VectorBase = 0x70;

// One 8259. Requests are edge triggered, as on the PC: a rising input sets
// the request bit, an input that falls before the acknowledge withdraws it.
struct Pic8259 {
  std::uint8_t mask = 0xFF;     // IMR: a set bit blocks that input
  std::uint8_t request = 0;     // IRR
  std::uint8_t in_service = 0;  // ISR
  std::uint8_t inputs = 0;      // current level of the eight inputs
  std::uint8_t vector_base = 0;
  bool read_in_service = false;  // OCW3: the command port reads ISR, else IRR
  int init_step = 0;             // 0 = operating; 2..4 = next ICW expected
  bool needs_icw4 = false;
  bool single = false;
};

// The pair as one bus device at 20h-21h and A0h-A1h. The registers change
// only through the ports, the IRQ lines and the acknowledge cycle.
struct PicPair final : IoDevice {
  Pic8259 master;
  Pic8259 slave;
  // Some unmasked request is waiting (it may still lose to one in service):
  // kept with every change of the requests and masks, so that the CPU skips
  // the acknowledge cycle while nothing can be delivered.
  bool request_may_win = false;

  PicPair();
  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;
  PortHandlers HandlersFor(std::uint16_t port) override;
};

// The controllers of the emulated PC.
PicPair& Pics();
// Back to the state at power-on: every input masked and low, nothing pending.
void ResetPics();
// Attaches the pair to the bus and installs the acknowledge cycle.
void InstallPics();
// Drives IRQ line 0..15 high or low.
void PicSetIrqLevel(int irq, bool high);
// The IRQ (0..15) that would reach the CPU now, or -1; changes nothing.
int PicPendingIrq();
// The acknowledge cycle: vector of the winning IRQ, marked in service, or -1.
int PicAcknowledge();
