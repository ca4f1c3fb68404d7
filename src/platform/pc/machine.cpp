// The emulated PC: 1 MB of memory, the interrupt vector table, the CPU
// interrupt flag, the I/O port bus and the delivery of hardware interrupts
// at platform calls on the main thread.
#include "platform/pc/machine.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/host/host_clock.h"
#include "platform/host/stop_request.h"
#include "platform/pc/clock.h"

namespace {

constexpr std::uint32_t kMemorySize = 1u << 20;
constexpr std::uint32_t kAddressMask = kMemorySize - 1;  // addresses wrap at 1 MB
constexpr std::uint8_t kFloatingBus = 0xFF;
// Bound on interrupts delivered in one call, so a controller that keeps
// answering cannot hold the program forever.
constexpr int kMaxDeliveriesPerCall = 64;
constexpr unsigned kAccessesPerPoll = PortBus::kAccessesPerPoll;
constexpr std::size_t kPortCount = PortBus::kPortCount;

struct IoRange {
  std::uint16_t first;
  std::uint16_t count;
  IoDevice* device;
};

std::uint8_t CallIn(IoDevice* device, std::uint16_t port) {
  return device->In(port);
}
void CallOut(IoDevice* device, std::uint16_t port, std::uint8_t value) {
  device->Out(port, value);
}
// A port nothing answers.
std::uint8_t FloatingIn(IoDevice*, std::uint16_t) {
  return kFloatingBus;
}
void IgnoredOut(IoDevice*, std::uint16_t, std::uint8_t) {}

// What the bus calls for one port.
void SetPort(std::uint32_t port, IoDevice* device, PortHandlers handlers) {
  port_bus.devices[port] = device;
  port_bus.readers[port] = handlers.read;
  port_bus.writers[port] = handlers.write;
}

// A controller's hint when it keeps none: some request might always win.
constexpr bool kRequestMayWin = true;
constexpr bool kNoRequest = false;

// The rest of the machine; the interrupt flag, the port table and the wait
// the program has not seen are in the port bus.
struct Machine {
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(kMemorySize, 0);
  std::array<InterruptHandler, 256> vectors = {};
  std::vector<IoRange> io;
  std::vector<DevicePoller> pollers;
  InterruptAcknowledge acknowledge = nullptr;
  const bool* request_may_win = &kNoRequest;  // the controller's hint
  std::vector<WaitSource> wait_sources;
  std::vector<pollfd> wait_fds;        // reused by every wait
  std::vector<std::size_t> wait_from;  // each source's first descriptor
  bool clock_read = true;              // the program read the clock since the last sleep
  bool last_wait_woken = true;         // the last wait ended on an event, not its deadline
  bool servicing = false;
  bool delivering = false;
  bool poll_owed = false;  // the polls came due inside a handler
};

Machine machine;

inline Machine& TheMachine() {
  return machine;
}

// Whether an exception is on its way out (a halt unwinding the program), as
// std::uncaught_exceptions() answers it, read from the C++ runtime's record
// of this thread directly (laid out by the Itanium C++ ABI): delivery asks
// on every interrupt, and this is a load instead of two calls.
struct ExceptionGlobals {
  void* caught;
  unsigned int uncaught;
};
bool Unwinding() {
  static thread_local const ExceptionGlobals* const globals =
      reinterpret_cast<const ExceptionGlobals*>(abi::__cxa_get_globals());
  return globals->uncaught != 0;
}

std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
  return ((static_cast<std::uint32_t>(segment) << 4) + offset) & kAddressMask;
}

// The BIOS tick count is kept current for programs that read it directly.
constexpr std::uint32_t kTickCountFirst = (kBiosDataSegment << 4) + kBiosTickCount;
void RefreshTickCount(std::uint32_t first, std::uint32_t count) {
  if (first < kTickCountFirst + 4 && first + count > kTickCountFirst) BiosTickCount();
}

// Which device answers each port of [first, first + count), worked out
// again from the ranges where one came or went (the earliest attached range
// wins where two overlap); the other ports keep their entries.
void RebuildPortRange(Machine& m, std::uint32_t first, std::uint32_t count) {
  const std::uint32_t end = std::min<std::uint32_t>(first + count, kPortCount);
  for (std::uint32_t port = first; port < end; ++port)
    SetPort(port, nullptr, {FloatingIn, IgnoredOut});
  for (auto range = m.io.rbegin(); range != m.io.rend(); ++range) {
    const std::uint32_t from = std::max<std::uint32_t>(first, range->first);
    const std::uint32_t to = std::min<std::uint32_t>(end, range->first + range->count);
    for (std::uint32_t port = from; port < to; ++port)
      SetPort(port, range->device, range->device->HandlersFor(static_cast<std::uint16_t>(port)));
  }
}

// Hands the CPU the interrupts the controller presents while IF allows:
// each handler runs with interrupts disabled, as after an interrupt
// acknowledge, and the flag comes back when it returns.
// Nothing is delivered while a halt unwinds the program (a handler that
// halted again would end the process).
void DeliverInterrupts() {
  Machine& m = TheMachine();
  if (!port_bus.interrupts_enabled || m.delivering || !*m.request_may_win) return;
  if (Unwinding()) return;
  // A handler that halts leaves through here: the flags come back as after
  // the handler's return, so the exit chain still gets its interrupts. Polls
  // that came due inside the handler are made at the next access.
  struct Delivering {
    Machine& m;
    explicit Delivering(Machine& machine) : m(machine) { m.delivering = true; }
    ~Delivering() {
      m.delivering = false;
      port_bus.SetInterruptFlag(true);
      if (m.poll_owed) {
        m.poll_owed = false;
        port_bus.accesses_since_poll = kAccessesPerPoll;
      }
    }
  };
  Delivering scope(m);
  for (int i = 0; i < kMaxDeliveriesPerCall && *m.request_may_win; ++i) {
    const int vector = m.acknowledge();
    if (vector < 0) break;
    port_bus.SetInterruptFlag(false);
    Registers unused;
    if (InterruptHandler handler = m.vectors[static_cast<std::uint8_t>(vector)]) handler(unused);
    port_bus.SetInterruptFlag(true);
  }
}

}  // namespace

PortBus::PortBus() {
  std::fill(std::begin(devices), std::end(devices), nullptr);
  std::fill(std::begin(readers), std::end(readers), FloatingIn);
  std::fill(std::begin(writers), std::end(writers), IgnoredOut);
}

PortBus port_bus;
const InterruptHandler* const kVectorTable = TheMachine().vectors.data();

void ResetMachine() {
  Machine& m = TheMachine();
  m.memory.assign(kMemorySize, 0);
  m.vectors.fill(nullptr);
  std::vector<IoRange> ranges;
  ranges.swap(m.io);
  for (const IoRange& range : ranges) RebuildPortRange(m, range.first, range.count);
  port_bus.accesses_since_poll = 0;
  m.pollers.clear();
  m.acknowledge = nullptr;
  m.request_may_win = &kNoRequest;
  m.wait_sources.clear();
  port_bus.wait_unseen = false;
  port_bus.SetInterruptFlag(true);
  m.clock_read = true;
  m.last_wait_woken = true;
  m.servicing = false;
  m.delivering = false;
  m.poll_owed = false;
}

InterruptHandler GetIntVec(std::uint8_t vector) {
  return TheMachine().vectors[vector];
}

void SetIntVec(std::uint8_t vector, InterruptHandler handler) {
  TheMachine().vectors[vector] = handler;
}

void EnableInterrupts() {
  port_bus.SetInterruptFlag(true);
  DeliverInterrupts();
}

PortHandlers IoDevice::HandlersFor(std::uint16_t) {
  return {CallIn, CallOut};
}

// Interrupts the access raised are delivered at once; the device backends
// look at the host on every few accesses, but not inside a handler or a
// poller: polls due inside a handler are made at the first access after it.
void FinishPortAccess() {
  Machine& m = TheMachine();
  PortBus& bus = port_bus;
  bus.SetWaitUnseen(false);  // an access is a look at a device
  if (bus.accesses_since_poll >= kAccessesPerPoll) {
    if (!m.servicing && !m.delivering) {
      ServiceInterrupts();
    } else if (m.delivering) {
      m.poll_owed = true;
      bus.accesses_since_poll = 0;
    }
  } else if (bus.interrupts_enabled && !m.delivering) {
    DeliverInterrupts();
  }
}

void AttachIoDevice(std::uint16_t first_port, std::uint16_t port_count, IoDevice* device) {
  if (device == nullptr || port_count == 0) return;
  Machine& m = TheMachine();
  m.io.push_back({first_port, port_count, device});
  RebuildPortRange(m, first_port, port_count);
}

void DetachIoDevice(IoDevice* device) {
  Machine& m = TheMachine();
  std::vector<IoRange> gone;
  std::erase_if(m.io, [device, &gone](const IoRange& range) {
    if (range.device != device) return false;
    gone.push_back(range);
    return true;
  });
  for (const IoRange& range : gone) RebuildPortRange(m, range.first, range.count);
}

void AddDevicePoller(DevicePoller poller) {
  if (poller != nullptr) TheMachine().pollers.push_back(poller);
}

void SetInterruptController(InterruptAcknowledge acknowledge, const bool* request_may_win) {
  TheMachine().acknowledge = acknowledge;
  if (acknowledge == nullptr)
    request_may_win = &kNoRequest;
  else if (request_may_win == nullptr)
    request_may_win = &kRequestMayWin;
  TheMachine().request_may_win = request_may_win;
}

void ServiceInterrupts() {
  Machine& m = TheMachine();
  // A handler's own port accesses come back here; they must not re-enter.
  if (m.servicing || m.delivering) return;
  // A stop the host asked for is taken here, like an interrupt: only while
  // the flag allows, so a driver's register sequence under CLI completes.
  if (port_bus.interrupts_enabled) TakeStopRequest();
  port_bus.accesses_since_poll = 0;
  struct Servicing {
    Machine& m;
    explicit Servicing(Machine& machine) : m(machine) { m.servicing = true; }
    ~Servicing() { m.servicing = false; }
  } scope(m);
  for (std::size_t i = 0; i < m.pollers.size(); ++i) m.pollers[i]();
  DeliverInterrupts();
}

bool WaitForEvent(std::int64_t deadline, int fd, const sigset_t* mask) {
  Machine& m = TheMachine();
  std::vector<pollfd>& fds = m.wait_fds;
  fds.clear();
  m.wait_from.clear();
  for (const WaitSource& source : m.wait_sources) {
    m.wait_from.push_back(fds.size());
    if (source.prepare != nullptr) deadline = std::min(deadline, source.prepare(fds));
  }
  const std::size_t own = fds.size();
  if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  // Nothing on the host can end the wait: it ends at the next BIOS tick.
  if (fds.empty() && deadline == kNoDeadline) deadline = MonotonicMicros() + MicrosToNextBiosTick();
  // A stop wakes the wait when it comes; one already there that the flag
  // keeps from being taken does not wake it again.
  const int stop = !m.servicing && (port_bus.interrupts_enabled || StopSignal() == 0)
                       ? StopWakeDescriptor()
                       : -1;
  if (stop >= 0) fds.push_back({stop, POLLIN, 0});
  const int ready = PollUntil(fds, deadline, mask);
  m.last_wait_woken = ready != 0;
  if (ready > 0) {
    for (std::size_t i = 0; i < m.wait_sources.size(); ++i) {
      if (m.wait_sources[i].finish != nullptr)
        m.wait_sources[i].finish(fds.data() + m.wait_from[i]);
    }
  }
  const bool readable = ready > 0 && fd >= 0 && (fds[own].revents & (POLLIN | POLLHUP | POLLERR));
  ServiceInterrupts();
  return readable;
}

void SleepUntilEvent() {
  Machine& m = TheMachine();
  // The next tick is worth waking for where the program reads the clock, or
  // where the last wait ended on an event (a device may have a step left).
  // Elsewhere it lasts until an event; what the host changes without one (a
  // serial device's modem lines) brings its own deadline to the wait.
  const bool tick = m.clock_read || m.last_wait_woken;
  m.clock_read = false;
  WaitForEvent(tick ? MonotonicMicros() + MicrosToNextBiosTick() : kNoDeadline);
}

void IdleWait() {
  Machine& m = TheMachine();
  // Once only: a program that looks only at what its handlers keep sleeps
  // the next time. The lines still move their bytes, without a sleep.
  if (port_bus.wait_unseen) {
    port_bus.SetWaitUnseen(false);
    const bool woken = m.last_wait_woken;
    WaitForEvent(MonotonicMicros());
    m.last_wait_woken = m.last_wait_woken || woken;  // a look that cannot sleep changes nothing
    return;
  }
  SleepUntilEvent();
  port_bus.SetWaitUnseen(true);
}

void NoteClockRead() {
  TheMachine().clock_read = true;
}

void AddWaitSource(WaitSource source) {
  TheMachine().wait_sources.push_back(source);
}

std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset) {
  std::uint32_t address = Linear(segment, offset);
  RefreshTickCount(address, 1);
  return TheMachine().memory[address];
}

void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  TheMachine().memory[Linear(segment, offset)] = value;
}

std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset) {
  std::uint32_t address = Linear(segment, offset);
  RefreshTickCount(address, 2);
  const auto& memory = TheMachine().memory;
  return static_cast<std::uint16_t>(memory[address] | memory[(address + 1) & kAddressMask] << 8);
}

void PokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  auto& memory = TheMachine().memory;
  std::uint32_t address = Linear(segment, offset);
  memory[address] = static_cast<std::uint8_t>(value & 0xFF);
  memory[(address + 1) & kAddressMask] = static_cast<std::uint8_t>(value >> 8);
}
