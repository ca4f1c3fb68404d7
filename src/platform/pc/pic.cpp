// The two 8259s of the PC/AT. What they present to the CPU is worked out in
// one place (PicPendingIrq), from the request, mask and in-service registers
// of both, in each one's priority order (fully nested until a rotate command
// moves it) with the second controller's eight inputs taking the place of
// IRQ 2.
#include "platform/pc/pic.h"

#include <bit>
#include <cassert>

namespace {

PicPair pics;

// The inputs of one controller in its priority order: rotated so that bit 0
// is the input with the highest priority.
int RotationOf(const Pic8259& pic) {
  return pic.highest_priority;
}

// The level given becomes the lowest priority, the one after it the highest.
void MakeLowest(Pic8259& pic, int level) {
  pic.highest_priority = static_cast<std::uint8_t>((level + 1) & 7);
}

// Rank of the highest-priority set bit (0 = highest), or 8 when none (the
// bit above the eight makes that one count without a branch).
int BestRank(const Pic8259& pic, std::uint8_t bits) {
  return std::countr_zero(static_cast<unsigned>(std::rotr(bits, RotationOf(pic))) | 0x100u);
}

int InputOfRank(const Pic8259& pic, int rank) {
  return (rank + RotationOf(pic)) & 7;
}

// The input of one controller that may interrupt now, or -1: unmasked,
// requested, and above everything in service.
int Winner(const Pic8259& pic, std::uint8_t request) {
  const int candidate = BestRank(pic, request & ~pic.mask);
  if (candidate == 8) return -1;
  return candidate < BestRank(pic, pic.in_service) ? InputOfRank(pic, candidate) : -1;
}

// The master's requests with the slave's output on its cascade input.
std::uint8_t MasterRequests() {
  std::uint8_t request = pics.master.request;
  if (pics.slave.request != 0 && Winner(pics.slave, pics.slave.request) >= 0)
    request |= 1u << kPicCascadeIrq;
  return request;
}

// Worked out again wherever a request goes or a mask changes (a new request
// only sets it); in-service bits play no part, so an end of interrupt
// leaves it alone.
void RefreshRequestHint() {
  pics.request_may_win =
      ((pics.master.request & ~pics.master.mask) | (pics.slave.request & ~pics.slave.mask)) != 0;
}

// A non-specific end of interrupt: the in-service bit of the highest
// priority is cleared. Answers its level, or -1 when none was in service.
int EndHighestInService(Pic8259& pic) {
  const int rank = BestRank(pic, pic.in_service);
  if (rank == 8) return -1;
  const int highest = InputOfRank(pic, rank);
  pic.in_service &= ~(1u << highest);
  return highest;
}

// OCW2. An end of interrupt clears the in-service bit of the highest
// priority (non-specific) or of the level named; the rotating forms then
// make that level the lowest priority, so that equal devices take turns.
void EndOfInterrupt(Pic8259& pic, std::uint8_t value) {
  const int level = value & kPicOcw2Level;
  const int command = value & kPicOcw2Mask;
  // The one every handler writes is looked for first.
  if (command == kPicNonSpecificEoi) {
    EndHighestInService(pic);
    return;
  }
  switch (command) {
    case kPicRotateOnNonSpecificEoi: {
      const int highest = EndHighestInService(pic);
      if (highest >= 0) MakeLowest(pic, highest);
      break;
    }
    case kPicSpecificEoi:
      pic.in_service &= ~(1u << level);
      break;
    case kPicRotateOnSpecificEoi:
      pic.in_service &= ~(1u << level);
      MakeLowest(pic, level);
      break;
    case kPicSetPriority:
      MakeLowest(pic, level);
      break;
    default:  // no operation, and automatic rotation (no automatic EOI here)
      break;
  }
}

inline void Command(Pic8259& pic, std::uint8_t value) {
  if (value & kPicIcw1) {
    pic.mask = 0;
    pic.in_service = 0;
    pic.request = 0;
    pic.highest_priority = 0;
    pic.read_in_service = false;
    pic.needs_icw4 = value & kPicIcw1NeedsIcw4;
    pic.single = value & kPicIcw1Single;
    pic.init_step = 2;
    RefreshRequestHint();
  } else if (value & kPicOcw3) {
    if ((value & kPicOcw3ReadIsr) == kPicOcw3ReadIsr) pic.read_in_service = true;
    if ((value & kPicOcw3ReadIsr) == kPicOcw3ReadIrr) pic.read_in_service = false;
  } else {
    EndOfInterrupt(pic, value);
  }
}

void Data(Pic8259& pic, std::uint8_t value) {
  switch (pic.init_step) {
    case 2:
      pic.vector_base = value & 0xF8;
      pic.init_step = pic.single ? (pic.needs_icw4 ? 4 : 0) : 3;
      break;
    case 3:
      pic.init_step = pic.needs_icw4 ? 4 : 0;
      break;
    case 4:
      pic.init_step = 0;
      break;
    default:
      pic.mask = value;
      RefreshRequestHint();
      break;
  }
}

void SetInput(Pic8259& pic, int line, bool high) {
  const std::uint8_t bit = 1u << line;
  if (high) {
    if (pic.inputs & bit) return;  // no edge
    pic.inputs |= bit;
    pic.request |= bit;
    // A request more: the hint can only come on.
    if (!(pic.mask & bit)) pics.request_may_win = true;
    return;
  }
  pic.inputs &= ~bit;
  if (!(pic.request & bit)) return;
  pic.request &= ~bit;
  RefreshRequestHint();
}

// The four ports, each with its own functions on the bus: the end of
// interrupt every handler writes goes straight to its controller.
template <Pic8259 PicPair::*Which>
std::uint8_t ReadCommand(IoDevice* device, std::uint16_t) {
  const Pic8259& pic = static_cast<PicPair*>(device)->*Which;
  if (pic.read_in_service) return pic.in_service;
  // The master's IR2 is the slave's output: it reads as requested while the slave interrupts.
  return &pic == &pics.master ? MasterRequests() : pic.request;
}

template <Pic8259 PicPair::*Which>
std::uint8_t ReadData(IoDevice* device, std::uint16_t) {
  return (static_cast<PicPair*>(device)->*Which).mask;
}

template <Pic8259 PicPair::*Which>
void WriteCommand(IoDevice* device, std::uint16_t, std::uint8_t value) {
  Command(static_cast<PicPair*>(device)->*Which, value);
}

template <Pic8259 PicPair::*Which>
void WriteData(IoDevice* device, std::uint16_t, std::uint8_t value) {
  Data(static_cast<PicPair*>(device)->*Which, value);
}

}  // namespace

PicPair::PicPair() {
  master.vector_base = kPic1VectorBase;
  slave.vector_base = kPic2VectorBase;
}

PortHandlers PicPair::HandlersFor(std::uint16_t port) {
  switch (port) {
    case kPic1Command:
      return {ReadCommand<&PicPair::master>, WriteCommand<&PicPair::master>};
    case kPic1Data:
      return {ReadData<&PicPair::master>, WriteData<&PicPair::master>};
    case kPic2Command:
      return {ReadCommand<&PicPair::slave>, WriteCommand<&PicPair::slave>};
    case kPic2Data:
      return {ReadData<&PicPair::slave>, WriteData<&PicPair::slave>};
    default:
      return IoDevice::HandlersFor(port);
  }
}

PicPair& Pics() {
  return pics;
}

void ResetPics() {
  pics = PicPair();
}

void InstallPics() {
  AttachIoDevice(kPic1Command, 2, &pics);
  AttachIoDevice(kPic2Command, 2, &pics);
  SetInterruptController(PicAcknowledge, &pics.request_may_win);
}

void PicSetIrqLevel(int irq, bool high) {
  // On the AT the bus line IRQ 2 is wired to IRQ 9; input 2 is the cascade.
  assert(irq >= 0 && irq < 16);
  if (irq == kPicCascadeIrq) irq = 9;
  if (irq < 8)
    SetInput(pics.master, irq, high);
  else
    SetInput(pics.slave, irq - 8, high);
}

namespace {

inline int PendingIrq() {
  if ((pics.master.request | pics.slave.request) == 0) return -1;
  const int master = Winner(pics.master, MasterRequests());
  if (master != kPicCascadeIrq) return master;
  const int slave = Winner(pics.slave, pics.slave.request);
  return slave < 0 ? -1 : 8 + slave;
}

}  // namespace

int PicPendingIrq() {
  return PendingIrq();
}

int PicAcknowledge() {
  const int irq = PendingIrq();
  if (irq < 0) return -1;
  if (irq < 8) {
    pics.master.request &= ~(1u << irq);
    pics.master.in_service |= 1u << irq;
    RefreshRequestHint();
    return pics.master.vector_base + irq;
  }
  const int line = irq - 8;
  pics.slave.request &= ~(1u << line);
  pics.slave.in_service |= 1u << line;
  pics.master.in_service |= 1u << kPicCascadeIrq;
  RefreshRequestHint();
  return pics.slave.vector_base + line;
}
