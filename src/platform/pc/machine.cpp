// The emulated PC: 1 MB of memory, the interrupt vector table, the CPU
// interrupt flag, the I/O port bus and the delivery of hardware interrupts
// at platform calls on the main thread, all in the one machine record.
#include "platform/pc/machine.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/host/host_clock.h"
#include "platform/host/stop_request.h"
#include "platform/pc/clock.h"

namespace {

constexpr std::uint32_t kMemorySize = Machine::kMemorySize;
constexpr std::uint32_t kAddressMask = kMemorySize - 1;  // addresses wrap at 1 MB
// Bound on interrupts delivered in one call, so a controller that keeps
// answering cannot hold the program forever.
constexpr int kMaxDeliveriesPerCall = 64;
constexpr unsigned kAccessesPerPoll = Machine::kAccessesPerPoll;

std::uint8_t CallIn(IoDevice* device, std::uint16_t port) {
  return device->In(port);
}
void CallOut(IoDevice* device, std::uint16_t port, std::uint8_t value) {
  device->Out(port, value);
}
// A controller's hint when it keeps none: some request might always win.
constexpr bool kRequestMayWin = true;

std::uint32_t Linear(std::uint16_t segment, std::uint16_t offset) {
  return ((static_cast<std::uint32_t>(segment) << 4) + offset) & kAddressMask;
}

// The BIOS tick count is kept current for programs that read it directly.
constexpr std::uint32_t kTickCountFirst = (kBiosDataSegment << 4) + kBiosTickCount;
void RefreshTickCount(std::uint32_t first, std::uint32_t count) {
  if (first < kTickCountFirst + 4 && first + count > kTickCountFirst) BiosTickCount();
}

}  // namespace

// Nothing runs at start-up for the machine, and its zero record takes no
// room in the program's image.
constinit Machine the_machine;

namespace {

inline Machine& TheMachine() {
  return the_machine;
}

}  // namespace

// What the bus calls for one port.
void Machine::SetPort(std::uint32_t port, IoDevice* device, PortHandlers handlers) {
  readers[port] = handlers.read;
  writers[port] = handlers.write;
  devices[port] = device;
}

// Which device answers each port of [first, first + count), worked out
// again from the ranges where one came or went (the earliest attached range
// wins where two overlap); the other ports keep their entries.
void Machine::RebuildPortRange(std::uint32_t first, std::uint32_t count) {
  const std::uint32_t end = std::min<std::uint32_t>(first + count, kPortCount);
  for (std::uint32_t port = first; port < end; ++port) SetPort(port, nullptr, {nullptr, nullptr});
  for (auto range = io.rbegin(); range != io.rend(); ++range) {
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
void Machine::DeliverInterrupts() {
  if (interrupts_off || delivering || request_may_win == nullptr || !*request_may_win) return;
  if (HaltUnwinding()) return;
  // A handler that halts leaves through here: the flags come back as after
  // the handler's return, so the exit chain still gets its interrupts. Polls
  // that came due inside the handler are made at the next access.
  struct Delivering {
    Machine& m;
    explicit Delivering(Machine& machine) : m(machine) { m.delivering = true; }
    ~Delivering() {
      m.delivering = false;
      m.SetInterruptFlag(true);
      if (m.poll_owed) {
        m.poll_owed = false;
        m.accesses_since_poll = kAccessesPerPoll;
      }
    }
  };
  Delivering scope(*this);
  for (int i = 0; i < kMaxDeliveriesPerCall && *request_may_win; ++i) {
    const int vector = acknowledge();
    if (vector < 0) break;
    SetInterruptFlag(false);
    Registers unused;
    if (InterruptHandler handler = vectors[static_cast<std::uint8_t>(vector)]) handler(unused);
    SetInterruptFlag(true);
  }
}

// A write marks its page to be cleared at the next reset.
inline void Machine::MarkWritten(std::uint32_t address) {
  const std::uint32_t page = address / kMemoryPageSize;
  written_pages[page / 64] |= std::uint64_t{1} << (page % 64);
}

// Only the pages written since the last reset are cleared: the others are
// zero still, and most never came from the host at all.
void Machine::ClearMemory() {
  for (std::uint32_t word = 0; word < std::size(written_pages); ++word) {
    for (std::uint32_t bit = 0; bit < 64; ++bit) {
      if (written_pages[word] & (std::uint64_t{1} << bit))
        std::memset(&memory[(word * 64 + bit) * kMemoryPageSize], 0, kMemoryPageSize);
    }
    written_pages[word] = 0;
  }
}

void ResetMachine() {
  Machine& m = TheMachine();
  m.ClearMemory();
  std::fill(std::begin(m.vectors), std::end(m.vectors), nullptr);
  std::vector<Machine::IoRange> ranges;
  ranges.swap(m.io);
  for (const Machine::IoRange& range : ranges) m.RebuildPortRange(range.first, range.count);
  m.accesses_since_poll = 0;
  m.pollers.clear();
  m.acknowledge = nullptr;
  m.request_may_win = nullptr;
  m.wait_sources.clear();
  m.wait_unseen = false;
  m.SetInterruptFlag(true);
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
  TheMachine().SetInterruptFlag(true);
  TheMachine().DeliverInterrupts();
}

PortHandlers IoDevice::HandlersFor(std::uint16_t) {
  return {CallIn, CallOut};
}

// Interrupts the access raised are delivered at once; the device backends
// look at the host on every few accesses, but not inside a handler or a
// poller: polls due inside a handler are made at the first access after it.
void FinishPortAccess() {
  Machine& m = TheMachine();
  m.SetWaitUnseen(false);  // an access is a look at a device
  if (m.accesses_since_poll >= kAccessesPerPoll) {
    if (!m.servicing && !m.delivering) {
      ServiceInterrupts();
    } else if (m.delivering) {
      m.poll_owed = true;
      m.accesses_since_poll = 0;
    }
  } else if (!m.interrupts_off && !m.delivering) {
    m.DeliverInterrupts();
  }
}

void AttachIoDevice(std::uint16_t first_port, std::uint16_t port_count, IoDevice* device) {
  if (device == nullptr || port_count == 0) return;
  Machine& m = TheMachine();
  m.io.push_back({first_port, port_count, device});
  m.RebuildPortRange(first_port, port_count);
}

void DetachIoDevice(IoDevice* device) {
  Machine& m = TheMachine();
  std::vector<Machine::IoRange> gone;
  std::erase_if(m.io, [device, &gone](const Machine::IoRange& range) {
    if (range.device != device) return false;
    gone.push_back(range);
    return true;
  });
  for (const Machine::IoRange& range : gone) m.RebuildPortRange(range.first, range.count);
}

void AddDevicePoller(DevicePoller poller) {
  if (poller != nullptr) TheMachine().pollers.push_back(poller);
}

void SetInterruptController(InterruptAcknowledge acknowledge, const bool* request_may_win) {
  TheMachine().acknowledge = acknowledge;
  if (acknowledge == nullptr)
    request_may_win = nullptr;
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
  if (!m.interrupts_off) TakeStopRequest();
  m.accesses_since_poll = 0;
  m.RunPollers();
  m.DeliverInterrupts();
}

// The sleep of every wait, and what the sources' descriptors showed taken by
// the sources; answers whether `fd` became readable.
bool Machine::Sleep(std::int64_t deadline, int fd, const sigset_t* mask, bool stop_wakes) {
  std::vector<pollfd>& fds = wait_fds;
  fds.clear();
  wait_from.clear();
  for (const WaitSource& source : wait_sources) {
    wait_from.push_back(fds.size());
    if (source.prepare != nullptr) deadline = std::min(deadline, source.prepare(fds));
  }
  const std::size_t own = fds.size();
  if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  // Nothing on the host can end the wait: it ends at the next BIOS tick.
  if (fds.empty() && deadline == kNoDeadline) deadline = MonotonicMicros() + MicrosToNextBiosTick();
  const int stop = stop_wakes ? StopWakeDescriptor() : -1;
  if (stop >= 0) fds.push_back({stop, POLLIN, 0});
  const int ready = PollUntil(fds, deadline, mask);
  last_wait_woken = ready != 0;
  if (ready > 0) {
    for (std::size_t i = 0; i < wait_sources.size(); ++i) {
      if (wait_sources[i].finish != nullptr) wait_sources[i].finish(fds.data() + wait_from[i]);
    }
  }
  return ready > 0 && fd >= 0 && (fds[own].revents & (POLLIN | POLLHUP | POLLERR));
}

// The devices' polls, marked as such: their own port accesses poll nothing.
void Machine::RunPollers() {
  struct Servicing {
    Machine& m;
    const bool was;
    explicit Servicing(Machine& machine) : m(machine), was(machine.servicing) {
      m.servicing = true;
    }
    ~Servicing() { m.servicing = was; }
  } scope(*this);
  for (std::size_t i = 0; i < pollers.size(); ++i) pollers[i]();
}

bool WaitForEvent(std::int64_t deadline, int fd, const sigset_t* mask) {
  Machine& m = TheMachine();
  // A stop wakes the wait when it comes; one already there that the flag
  // keeps from being taken does not wake it again.
  const bool readable =
      m.Sleep(deadline, fd, mask, !m.servicing && (!m.interrupts_off || StopSignal() == 0));
  ServiceInterrupts();
  return readable;
}

bool WaitForDevice() {
  Machine& m = TheMachine();
  const bool in_handler = m.servicing || m.delivering;
  if (StopSignal() == 0) {
    // No deadline of its own: only the host (the line taking bytes, a
    // hang-up) or a stop changes what the driver waits for. The devices go
    // on meanwhile, also inside a handler, so that what their lines brought
    // is taken and no source's work is left to end the next sleep at once.
    m.Sleep(kNoDeadline, -1, nullptr, true);
    if (in_handler) m.RunPollers();
  }
  if (!in_handler) ServiceInterrupts();
  return StopSignal() == 0;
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
  if (m.wait_unseen) {
    m.SetWaitUnseen(false);
    const bool woken = m.last_wait_woken;
    WaitForEvent(MonotonicMicros());
    m.last_wait_woken = m.last_wait_woken || woken;  // a look that cannot sleep changes nothing
    return;
  }
  SleepUntilEvent();
  m.SetWaitUnseen(true);
}

void NoteClockRead() {
  TheMachine().clock_read = true;
}

void AddWaitSource(WaitSource source) {
  TheMachine().wait_sources.push_back(source);
}

std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset) {
  const std::uint32_t address = Linear(segment, offset);
  RefreshTickCount(address, 1);
  return TheMachine().memory[address];
}

void PokeByte(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  Machine& m = TheMachine();
  const std::uint32_t address = Linear(segment, offset);
  m.MarkWritten(address);
  m.memory[address] = value;
}

std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset) {
  const std::uint32_t address = Linear(segment, offset);
  RefreshTickCount(address, 2);
  const std::uint8_t* memory = TheMachine().memory;
  return static_cast<std::uint16_t>(memory[address] | memory[(address + 1) & kAddressMask] << 8);
}

void PokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  Machine& m = TheMachine();
  const std::uint32_t address = Linear(segment, offset);
  const std::uint32_t next = (address + 1) & kAddressMask;
  m.MarkWritten(address);
  m.MarkWritten(next);
  m.memory[address] = static_cast<std::uint8_t>(value & 0xFF);
  m.memory[next] = static_cast<std::uint8_t>(value >> 8);
}
