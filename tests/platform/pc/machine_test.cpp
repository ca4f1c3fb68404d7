// The emulated PC: memory, vectors, software interrupts, the I/O bus and the
// delivery of hardware interrupts only while the interrupt flag is set; and
// the BIOS services on top of it.
#include "platform/pc/machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/dos/halt.h"
#include "platform/pc/devices.h"
#include "platform/pc/keyboard.h"
#include "platform/runtime.h"

namespace {

TEST(MachineTest, MemoryIsOneMegabyteAndWraps) {
  ResetMachine();
  PokeByte(0x1234, 0x0005, 0xAB);
  EXPECT_EQ(PeekByte(0x1000, 0x2345), 0xAB);  // the same linear address
  PokeWord(0xFFFF, 0x000F, 0xBEEF);           // FFFFFh, then wraps to 0
  EXPECT_EQ(PeekByte(0xF000, 0xFFFF), 0xEF);
  EXPECT_EQ(PeekByte(0x0000, 0x0000), 0xBE);
  PokeByte(0xFFFF, 0xFFFF, 0x11);  // beyond 1 MB: wraps, no overrun
  EXPECT_EQ(PeekByte(0x0000, 0xFFEF), 0x11);
  PokeWord(0x0000, 0x0FFF, 0x2233);  // across a 4 KB page of the host
  // A reset clears every byte written, however it was written.
  ResetMachine();
  for (const std::uint32_t linear : {0x12345u, 0xFFFFFu, 0x00000u, 0x0FFEFu, 0x00FFFu, 0x01000u})
    EXPECT_EQ(PeekByte(static_cast<std::uint16_t>(linear >> 4), linear & 0xF), 0) << linear;
}

void AddOneToAx(Registers& r) {
  ++r.ax;
}

TEST(MachineTest, VectorsAndSoftwareInterrupts) {
  ResetMachine();
  EXPECT_EQ(GetIntVec(0x60), nullptr);
  Registers r;
  r.ax = 41;
  r.carry = true;
  Intr(0x60, r);  // no handler: registers unchanged
  EXPECT_EQ(r.ax, 41);
  EXPECT_TRUE(r.carry);
  SetIntVec(0x60, AddOneToAx);
  EXPECT_EQ(GetIntVec(0x60), AddOneToAx);
  Intr(0x60, r);
  EXPECT_EQ(r.ax, 42);
}

struct Latch : IoDevice {
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  std::uint8_t In(std::uint16_t port) override { return static_cast<std::uint8_t>(port & 0xFF); }
  void Out(std::uint16_t port, std::uint8_t value) override { writes.emplace_back(port, value); }
};

TEST(MachineTest, TheBusRoutesPortRanges) {
  ResetMachine();
  Latch com1, com2;
  AttachIoDevice(0x3F8, 8, &com1);
  AttachIoDevice(0x2F8, 8, &com2);
  struct Case {
    std::uint16_t port;
    std::uint8_t value;
  };
  for (Case c : {Case{0x3F8, 0xF8}, Case{0x3FF, 0xFF}, Case{0x3FD, 0xFD}, Case{0x2FA, 0xFA},
                 Case{0x400, 0xFF}, Case{0x3F7, 0xFF}, Case{0x2E8, 0xFF}}) {
    EXPECT_EQ(PortIn(c.port), c.value) << std::hex << c.port;
  }
  PortOut(0x3F9, 0x0F);
  PortOut(0x300, 0x01);  // nothing answers: dropped
  ASSERT_EQ(com1.writes.size(), 1u);
  EXPECT_EQ(com1.writes[0], std::make_pair(std::uint16_t{0x3F9}, std::uint8_t{0x0F}));
  EXPECT_TRUE(com2.writes.empty());
  DetachIoDevice(&com1);
  EXPECT_EQ(PortIn(0x3F8), 0xFF);
  EXPECT_EQ(PortIn(0x2F8), 0xF8);
}

// The bus works out again only the ports of a range that comes or goes:
// where ranges overlap the earliest attached answers, the later one shows
// through once it is gone, and a range running past FFFFh ends there.
struct Tagged : IoDevice {
  std::uint8_t tag;
  explicit Tagged(std::uint8_t t) : tag(t) {}
  std::uint8_t In(std::uint16_t) override { return tag; }
};

TEST(MachineTest, OverlappingRangesAndTheirRemoval) {
  ResetMachine();
  Tagged first(1), second(2), top(3);
  AttachIoDevice(0x100, 8, &first);
  AttachIoDevice(0x104, 8, &second);
  AttachIoDevice(0xFFFC, 16, &top);
  struct Case {
    std::uint16_t port;
    std::uint8_t attached, first_gone, all_gone;
  };
  const Case cases[] = {
      {0x0FF, 0xFF, 0xFF, 0xFF},  {0x100, 1, 0xFF, 0xFF}, {0x104, 1, 2, 0xFF},
      {0x107, 1, 2, 0xFF},        {0x108, 2, 2, 0xFF},    {0x10C, 0xFF, 0xFF, 0xFF},
      {0xFFFB, 0xFF, 0xFF, 0xFF}, {0xFFFF, 3, 3, 0xFF},   {0x0000, 0xFF, 0xFF, 0xFF},
  };
  for (const Case& c : cases) EXPECT_EQ(PortIn(c.port), c.attached) << std::hex << c.port;
  DetachIoDevice(&first);
  for (const Case& c : cases) EXPECT_EQ(PortIn(c.port), c.first_gone) << std::hex << c.port;
  ResetMachine();
  for (const Case& c : cases) EXPECT_EQ(PortIn(c.port), c.all_gone) << std::hex << c.port;
}

// A controller with one interrupt line and in-service tracking.
bool line_raised = false;
bool in_service = false;
int acknowledge_calls = 0;
int handled = 0;
std::vector<bool> flag_in_handler;
std::vector<std::string> order;

int Acknowledge() {
  ++acknowledge_calls;
  if (!line_raised || in_service) return -1;
  in_service = true;
  return 0x0C;
}

void ComHandler(Registers&) {
  ++handled;
  order.push_back("handler");
  flag_in_handler.push_back(InterruptsEnabled());
  PortIn(0x3FA);  // a handler's own port access does not re-enter
  line_raised = false;
  in_service = false;  // end of interrupt
}

void Poller() {
  order.push_back("poll");
}

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine();
    line_raised = in_service = false;
    acknowledge_calls = handled = 0;
    flag_in_handler.clear();
    order.clear();
    SetIntVec(0x0C, ComHandler);
    SetInterruptController(Acknowledge);
  }
};

TEST_F(InterruptTest, DeliveredOnlyWhileTheFlagIsSet) {
  DisableInterrupts();
  line_raised = true;
  PortIn(0x3FD);
  ServiceInterrupts();
  IdleWait();
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(acknowledge_calls, 0);  // the CPU does not even ask
  EnableInterrupts();               // enabling delivers what is pending
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(flag_in_handler, std::vector<bool>{false});
  EXPECT_TRUE(InterruptsEnabled());  // restored after the handler

  line_raised = true;
  PortOut(0x3F9, 0);  // any port access delivers
  EXPECT_EQ(handled, 2);
  {
    InterruptsOff off;
    line_raised = true;
    PortIn(0x3F8);
    EXPECT_EQ(handled, 2);
  }
  EXPECT_EQ(handled, 3);
}

TEST_F(InterruptTest, PollersRunBeforeDelivery) {
  AddDevicePoller(Poller);
  line_raised = true;
  ServiceInterrupts();
  EXPECT_EQ(order, (std::vector<std::string>{"poll", "handler"}));
}

// The devices are polled on every so many port accesses, under CLI too, but
// never inside a handler: polls that come due there are made at the first
// access after it.
int polls = 0;
int polls_seen_in_handler = -1;
TEST_F(InterruptTest, PollsComeEverySoManyAccessesAndWaitForTheHandlersEnd) {
  polls = 0;
  AddDevicePoller([] { ++polls; });
  DisableInterrupts();
  for (unsigned i = 0; i < 3 * Machine::kAccessesPerPoll; ++i) PortIn(0x3FD);
  EXPECT_EQ(polls, 3);

  SetIntVec(0x0C, [](Registers&) {
    const int before = polls;
    for (unsigned i = 0; i < 2 * Machine::kAccessesPerPoll; ++i) PortIn(0x3FA);
    polls_seen_in_handler = polls - before;
    line_raised = in_service = false;
  });
  line_raised = true;
  EnableInterrupts();
  EXPECT_EQ(polls_seen_in_handler, 0);
  EXPECT_EQ(polls, 3);
  PortIn(0x3FD);
  EXPECT_EQ(polls, 4);
}

TEST_F(InterruptTest, AnInterruptInServiceIsNotDeliveredAgain) {
  SetIntVec(0x0C, [](Registers&) { ++handled; });  // never ends the interrupt
  line_raised = true;
  ServiceInterrupts();
  ServiceInterrupts();
  EXPECT_EQ(handled, 1);
}

TEST_F(InterruptTest, AHaltInAHandlerOrUnderCliLeavesDeliveryWorking) {
  SetIntVec(0x0C, [](Registers&) {
    line_raised = in_service = false;
    Halt(5);
  });
  line_raised = true;
  EXPECT_EQ(RunHalting([] { ServiceInterrupts(); }), 5);
  EXPECT_TRUE(InterruptsEnabled());

  SetIntVec(0x0C, ComHandler);
  EXPECT_EQ(RunHalting([] {
              InterruptsOff off;
              line_raised = true;
              Halt(6);  // the scope's end during the halt delivers nothing
            }),
            6);
  EXPECT_EQ(handled, 0);
  ServiceInterrupts();
  EXPECT_EQ(handled, 1);
}

// A wait source that counts the waits and ends each at once.
int idle_waits = 0;
std::int64_t CountingWait(std::vector<pollfd>&) {
  ++idle_waits;
  return 0;
}

struct BiosCase {
  MachineModel machine;
  std::uint8_t model;
  bool has_table;
  std::uint8_t submodel;
};

class BiosTest : public ::testing::TestWithParam<BiosCase> {};

std::string MachineName(const ::testing::TestParamInfo<BiosCase>& info) {
  static const char* const kNames[] = {"pc", "xt", "at", "ps2"};
  return kNames[static_cast<int>(info.param.machine)];
}

TEST_P(BiosTest, ModelByteAndConfigurationTable) {
  const BiosCase& c = GetParam();
  ResetMachine();
  InstallBios(c.machine);
  EXPECT_EQ(PeekByte(0xF000, 0xFFFE), c.model);
  Registers r;
  r.set_ah(0xC0);
  Intr(0x15, r);
  if (!c.has_table) {
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah(), 0x86);
    EXPECT_EQ(r.es, 0);
    EXPECT_EQ(r.bx, 0);
  } else {
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(PeekWord(r.es, r.bx), 8);  // table length
    EXPECT_EQ(PeekByte(r.es, r.bx + 2), c.model);
    EXPECT_EQ(PeekByte(r.es, r.bx + 3), c.submodel);
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, BiosTest,
                         ::testing::Values(BiosCase{MachineModel::kPc, 0xFF, false, 0},
                                           BiosCase{MachineModel::kXt, 0xFE, false, 0},
                                           BiosCase{MachineModel::kAt, 0xFC, true, 0x01},
                                           BiosCase{MachineModel::kPs2, 0xFC, true, 0x04}),
                         MachineName);

TEST(BiosServicesTest, IdleCallsWaitAndTheKeyboardCheckKeepsTheFlags) {
  ResetMachine();
  InstallBios(MachineModel::kAt);
  AddWaitSource({CountingWait, nullptr});
  idle_waits = 0;
  Registers r;
  r.ax = 0x1000;
  Intr(0x15, r);
  r.ax = 0x1680;
  Intr(0x2F, r);
  EXPECT_EQ(idle_waits, 2);

  PokeByte(kBiosDataSegment, kBiosKeyboardFlags, 0x30);
  r.ax = 0x0100;
  Intr(0x16, r);
  EXPECT_EQ(PeekByte(kBiosDataSegment, kBiosKeyboardFlags), 0x30);
  r.ax = 0x0200;
  Intr(0x16, r);
  EXPECT_EQ(r.al(), 0x30);
}

// A keystroke source on a pipe: one byte is one key, A's scan code with it.
int key_pipe[2] = {-1, -1};
int PipeKey(KeyWait wait) {
  while (!wait(key_pipe[0], nullptr)) {
  }
  char key = 0;
  return read(key_pipe[0], &key, 1) == 1 ? 0x1E00 | static_cast<unsigned char>(key) : 0;
}

// INT 16h reads the keyboard's source, which waits in the machine's one wait
// (the devices' wait sources take part in it); with no source there is no
// keyboard, and the read answers 0 at once.
TEST(BiosServicesTest, AKeyComesFromTheKeyboardsSourceThroughTheMachinesWait) {
  ResetMachine();
  InstallBios(MachineModel::kAt);
  AddWaitSource({CountingWait, nullptr});
  idle_waits = 0;
  InstallKeystrokeSource(nullptr);
  Registers r;
  r.ax = 0x0000;
  Intr(0x16, r);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(idle_waits, 0);

  ASSERT_EQ(pipe(key_pipe), 0);
  ASSERT_EQ(write(key_pipe[1], "a", 1), 1);
  InstallKeystrokeSource(PipeKey);
  r.ax = 0x0000;
  Intr(0x16, r);
  EXPECT_EQ(r.ax, 0x1E61);
  EXPECT_EQ(idle_waits, 1);
  InstallKeystrokeSource(nullptr);
  for (int fd : key_pipe) close(fd);
}

}  // namespace
