// The PC's two 8259 interrupt controllers, the second cascaded on IRQ 2 of
// the first: request, in-service and mask registers, end of interrupt and
// rotating priority, and the acknowledge cycle that hands the CPU the vector of the winning IRQ.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"
#include "platform/pc/pic_registers.h"

// One 8259. Requests are edge triggered, as on the PC: a rising input sets
// the request bit, an input that falls before the acknowledge withdraws it.
struct Pic8259 {
  std::uint8_t mask = 0xFF;     // IMR: a set bit blocks that input
  std::uint8_t request = 0;     // IRR
  std::uint8_t in_service = 0;  // ISR
  std::uint8_t inputs = 0;      // current level of the eight inputs
  std::uint8_t vector_base = 0;
  // The input with the highest priority: 0 in the fully nested order of the
  // power-on state; the rotate commands move it (to the one after the level
  // they make the lowest), and the others follow it round.
  std::uint8_t highest_priority = 0;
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
  // Each of the four ports has its own functions on the bus.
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
