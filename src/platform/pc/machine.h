// The emulated PC: memory with the BIOS data area, the interrupt flag of the
// CPU, the interrupt vector table, software interrupts and the I/O port bus.
// Hardware interrupts are delivered on the main thread at platform calls
// (port I/O, enabling interrupts, clock reads, idle calls) while the
// interrupt flag allows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host/descriptor_wait.h"

// The machine presented: its BIOS model byte and configuration, and where
// its COM ports are (a PS/2 has its own COM3 and up).
enum class MachineModel { kPc, kXt, kAt, kPs2 };

// Powers the machine on afresh: memory cleared, no vectors, no devices,
// pollers, controller or wait sources, interrupts enabled. The runtime does
// this at start; tests do it for a clean machine.
void ResetMachine();

// Registers passed to and from a software interrupt.
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
  bool carry = false;

  std::uint8_t ah() const { return ax >> 8; }
  std::uint8_t al() const { return ax & 0xFF; }
  void set_ah(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
  void set_al(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
};

// An interrupt vector: a routine the CPU runs for the interrupt. Hardware
// interrupts run it with interrupts disabled and ignore the registers.
using InterruptHandler = void (*)(Registers&);

struct IoDevice;
// The functions the bus calls for an access to one port of a device.
using PortReader = std::uint8_t (*)(IoDevice* device, std::uint16_t port);
using PortWriter = void (*)(IoDevice* device, std::uint16_t port, std::uint8_t value);
struct PortHandlers {
  PortReader read;
  PortWriter write;
};

// A device on the bus answers a range of ports.
struct IoDevice {
  virtual ~IoDevice() = default;
  // A device that names its own functions for every port needs neither.
  virtual std::uint8_t In(std::uint16_t) { return 0xFF; }
  virtual void Out(std::uint16_t, std::uint8_t) {}
  // Asked when the device is attached: what the bus calls for port. By
  // default In and Out; a device whose ports are accessed very often names
  // a function for each, so that no dispatch is left on the access.
  virtual PortHandlers HandlersFor(std::uint16_t port);
};
void AttachIoDevice(std::uint16_t first_port, std::uint16_t port_count, IoDevice* device);
void DetachIoDevice(IoDevice* device);

// Work a device backend does at platform calls (take bytes from the host,
// update modem lines). Pollers run on the main thread before interrupts are
// delivered.
using DevicePoller = void (*)();
// The interrupt controller pair: returns the vector of the highest-priority
// interrupt that may reach the CPU now and marks it in service, or -1.
using InterruptAcknowledge = int (*)();

// What a device backend gives the wait: `prepare` adds the descriptors whose
// readiness ends it and answers the moment by which the backend must run
// again (kNoDeadline for none); `finish` takes what those descriptors showed
// (its own, from the first it added). Either may be nullptr.
struct WaitSource {
  std::int64_t (*prepare)(std::vector<pollfd>& fds);
  void (*finish)(const pollfd* fds);
};

// The state of the emulated PC, in one record: its memory, the vector table,
// the I/O bus (what answers each port, the devices' ranges and pollers), the
// interrupt controller, the CPU's interrupt flag and the bookkeeping of the
// one wait. Only the machine's functions below change it. What every port
// access and software interrupt looks at is read by the inline functions, so
// that an access is a few instructions where it is made.
//
// The record starts all zero, so that the program's image holds none of it
// and the host maps its pages only as they are touched: the memory and the
// table of the 65536 ports are most of its 2.5 MB, and a door touches a few
// pages of each. A zero port entry is a port nothing answers. ResetMachine
// powers the machine on.
class Machine {
 public:
  // Device backends look at the host on every this many port accesses (and
  // at every explicit service call).
  static constexpr unsigned kAccessesPerPoll = 64;
  static constexpr std::size_t kPortCount = 0x10000;
  static_assert(kPortCount == std::size_t{UINT16_MAX} + 1,
                "every 16-bit port number has an entry, so an access needs no bound check");
  // What a port nothing answers reads: the floating bus.
  static constexpr std::uint8_t kFloatingBus = 0xFF;
  static constexpr std::uint32_t kMemorySize = 1u << 20;
  // Memory is cleared by the host page it was written in.
  static constexpr std::uint32_t kMemoryPageSize = 4096;
  static_assert(kMemorySize % (kMemoryPageSize * 64) == 0, "the written pages fill whole words");

  constexpr Machine() = default;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

 private:
  struct IoRange {
    std::uint16_t first;
    std::uint16_t count;
    IoDevice* device;
  };

  // What the program's inline calls below change.
  void SetInterruptFlag(bool enabled) {
    interrupts_off = !enabled;
    finish_from = enabled || wait_unseen ? 0 : kAccessesPerPoll;
  }
  void SetWaitUnseen(bool unseen) {
    wait_unseen = unseen;
    finish_from = !interrupts_off || unseen ? 0 : kAccessesPerPoll;
  }
  void SetPort(std::uint32_t port, IoDevice* device, PortHandlers handlers);
  void RebuildPortRange(std::uint32_t first, std::uint32_t count);
  void DeliverInterrupts();
  void RunPollers();
  bool Sleep(std::int64_t deadline, int fd, const sigset_t* mask, bool stop_wakes);
  void MarkWritten(std::uint32_t address);
  void ClearMemory();

  // What every port access looks at: the accesses since the devices were
  // last polled, the count from which an access has more to do
  // (FinishPortAccess: at once while the flag is set or a wait is unseen,
  // else at the next poll; it may be lower than that, as FinishPortAccess
  // sets it again), the CPU's interrupt flag (set while this is false), and
  // whether the program has looked at a device since the last wait ended;
  // then the vectors and what answers each port: the functions the bus
  // calls and the device, each a table of its own indexed by the port, all
  // zero where nothing answers.
  unsigned accesses_since_poll = 0;
  unsigned finish_from = 0;
  bool interrupts_off = false;
  bool wait_unseen = false;
  InterruptHandler vectors[256] = {};
  PortReader readers[kPortCount] = {};
  PortWriter writers[kPortCount] = {};
  IoDevice* devices[kPortCount] = {};

  // The pages of memory written since the last reset, to be cleared again.
  std::uint64_t written_pages[kMemorySize / kMemoryPageSize / 64] = {};
  std::vector<IoRange> io;
  std::vector<DevicePoller> pollers;
  InterruptAcknowledge acknowledge = nullptr;
  const bool* request_may_win = nullptr;  // the controller's hint; none: no request
  std::vector<WaitSource> wait_sources;
  std::vector<pollfd> wait_fds;        // reused by every wait
  std::vector<std::size_t> wait_from;  // each source's first descriptor
  bool clock_read = false;             // the program read the clock since the last sleep
  bool last_wait_woken = false;        // the last wait ended on an event, not its deadline
  bool servicing = false;
  bool delivering = false;
  bool poll_owed = false;  // the polls came due inside a handler
  std::uint8_t memory[kMemorySize] = {};

  friend void ResetMachine();
  friend InterruptHandler GetIntVec(std::uint8_t vector);
  friend void SetIntVec(std::uint8_t vector, InterruptHandler handler);
  friend void Intr(std::uint8_t vector, Registers& registers);
  friend void DisableInterrupts();
  friend void EnableInterrupts();
  friend bool InterruptsEnabled();
  friend void AttachIoDevice(std::uint16_t first_port, std::uint16_t port_count, IoDevice* device);
  friend void DetachIoDevice(IoDevice* device);
  friend void FinishPortAccess();
  friend void AfterPortAccess();
  friend std::uint8_t PortIn(std::uint16_t port);
  friend void PortOut(std::uint16_t port, std::uint8_t value);
  friend void AddDevicePoller(DevicePoller poller);
  friend void SetInterruptController(InterruptAcknowledge acknowledge, const bool* request_may_win);
  friend void ServiceInterrupts();
  friend bool WaitForEvent(std::int64_t deadline, int fd, const sigset_t* mask);
  friend bool WaitForDevice();
  friend void SleepUntilEvent();
  friend void NoteClockRead();
  friend void IdleWait();
  friend void NoteDeviceLook();
  friend void AddWaitSource(WaitSource source);
  friend std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset);
  friend void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
  friend std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset);
  friend void PokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);
};
// The one machine (machine.cpp).
extern Machine the_machine;

InterruptHandler GetIntVec(std::uint8_t vector);
void SetIntVec(std::uint8_t vector, InterruptHandler handler);
// A software interrupt (INT n) through the vector table; a vector with no
// handler returns with the registers unchanged. Inline: a driver makes one
// or two per byte.
inline void Intr(std::uint8_t vector, Registers& registers) {
  if (InterruptHandler handler = the_machine.vectors[vector]) handler(registers);
}

// CPU interrupt flag (CLI / STI). Enabling delivers pending interrupts.
inline void DisableInterrupts() {
  the_machine.SetInterruptFlag(false);
}
void EnableInterrupts();
inline bool InterruptsEnabled() {
  return !the_machine.interrupts_off;
}

// Disables interrupts for a scope and restores the caller's flag afterwards.
class InterruptsOff {
 public:
  InterruptsOff() : was_enabled_(InterruptsEnabled()) { DisableInterrupts(); }
  ~InterruptsOff() {
    if (was_enabled_) EnableInterrupts();
  }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  bool was_enabled_;
};

// The part of an access that is seldom needed: the devices' polls when due,
// interrupts the access raised while the flag allows them, the end of an
// unseen wait.
void FinishPortAccess();
// After every access. Inside a handler, or under CLI between polls, there is
// nothing more to do, and that is checked here, before any call, because it
// is the common case.
inline void AfterPortAccess() {
  if (++the_machine.accesses_since_poll >= the_machine.finish_from) FinishPortAccess();
}

// Port I/O on the emulated bus. A port nothing answers at reads FFh (the
// floating bus). Inline, so that each place making an access calls the
// device from a call of its own, which the host CPU predicts far better than
// one shared call.
inline std::uint8_t PortIn(std::uint16_t port) {
  const PortReader read = the_machine.readers[port];
  const std::uint8_t value =
      read != nullptr ? read(the_machine.devices[port], port) : Machine::kFloatingBus;
  AfterPortAccess();
  return value;
}
inline void PortOut(std::uint16_t port, std::uint8_t value) {
  if (const PortWriter write = the_machine.writers[port])
    write(the_machine.devices[port], port, value);
  AfterPortAccess();
}

// Adds a poller (DevicePoller above).
void AddDevicePoller(DevicePoller poller);

// Names the interrupt controller (InterruptAcknowledge above). A controller
// may name a flag it keeps set whenever a request might win; while the flag
// is clear the CPU skips the acknowledge cycle.
void SetInterruptController(InterruptAcknowledge acknowledge,
                            const bool* request_may_win = nullptr);

// Runs the pollers and delivers pending hardware interrupts when the flag
// allows. Called by every platform call listed above. A stop the host asked
// for (platform/host/stop_request.h) is taken here first, like an
// interrupt: while the flag allows, outside handlers and pollers.
void ServiceInterrupts();

// The one wait of the emulated PC. It sleeps in one poll on everything that
// can end it: the descriptors of the wait sources (a line readable, writable
// or hung up), a stop request as it comes, `fd` readable when it is not -1,
// and the earliest of `deadline` and the sources' own deadlines
// (microseconds of the platform's clock, platform/host/host_clock); the next
// BIOS tick where nothing else could end it. `mask`, when given, is the
// signal mask during the sleep. Then the devices are serviced. Answers
// whether `fd` became readable.
bool WaitForEvent(std::int64_t deadline, int fd = -1, const sigset_t* mask = nullptr);

// The wait above until an event: until the next BIOS tick at the latest
// where the program read the clock since the last such sleep (it can see
// the tick), or where the last wait ended on an event (a device may have a
// step left that no host event announces); elsewhere for half a second at
// most. A driver's own waits use it.
void SleepUntilEvent();
// The program read the clock: its next sleep ends at the next tick at the latest.
void NoteClockRead();

// A driver's wait for its device that may come with interrupts off or inside
// a handler (a transmitter that must have room before the driver goes on):
// one sleep of the wait above until the host changes something (a line takes
// bytes, brings some or hangs up) or a stop comes, the devices polled after
// it even inside a handler. Answers false once a stop was asked for: where
// the flag keeps it from being taken here, the driver gives up what it waited
// for, so that the stop is taken at the next platform call the flag allows.
bool WaitForDevice();

// An idle call of the program (the time slice given up, the multitasker's
// idle): the sleep above. The idle call right after a wait, when the program
// has not looked at any device since (a port access, a FOSSIL call, a clock
// read), returns at once, as the second half of a time slice given up does:
// what ended the wait is still there for the program to see.
void IdleWait();
// Inline, as the FOSSIL notes a look on every call. The next port access
// may then take its longer way once (finish_from is not set here).
inline void NoteDeviceLook() {
  the_machine.wait_unseen = false;
}

// Adds a wait source (WaitSource above).
void AddWaitSource(WaitSource source);

// Emulated conventional memory (1 MB, real-mode segment:offset). A page the
// program never wrote costs the host nothing.
std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset);
void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset);
void PokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);

// BIOS data area locations the program uses.
inline constexpr std::uint16_t kBiosDataSegment = 0x0040;
inline constexpr std::uint16_t kBiosKeyboardFlags = 0x0017;
inline constexpr std::uint16_t kBiosTickCount = 0x006C;
// A segment of conventional memory the program owns for buffers it hands to
// software interrupts (such as a driver information structure).
inline constexpr std::uint16_t kProgramDataSegment = 0x2000;
