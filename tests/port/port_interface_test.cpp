// The port layer frame: the tick timer around midnight, the option wrappers
// and their protected bit, the common error routine, the bounded drain and
// the end-of-program clean-up in the exit chain.
#include "port/port_interface.h"

#include <gtest/gtest.h>

#include "platform/dos/dos_services.h"
#include "platform/dos/halt.h"
#include "platform/runtime.h"
#include "port_test_pc.h"

namespace {

// One second after midnight: the tick count is about 18.
constexpr std::int64_t kJustAfterMidnight = 20000 * 86400LL + 1;

// Each test gets a fresh machine and its own record, but PortStatus, PortOps, ExitProc and
// PortRegistry are globals shared with the code under test, so a test that depends on one sets it
// first.
class PortInterface : public testing::Test {
 protected:
  void SetUp() override {
    port_test::StartPc(false, MachineModel::kAt, kJustAfterMidnight);
    PortStatus = 0;
    // SetUp does not start the port layer, so the error routine is put into the table by hand.
    // NeverAbort leaves the timer and the ring count as the only ways out of a drain.
    PortOps.PortReportError = ReportPortError;
    record.ErrorHook = NoErrorHook;
    record.AbortCheck = NeverAbort;
  }
  PortRecord record;
};

TEST_F(PortInterface, TimerExpiresAcrossMidnightOnlyPastTheWrappedDeadline) {
  const std::int32_t now = BiosTickCount();
  // The cases below hold only while the count is small but past 5: {0, 5} must have run out and
  // {0, 1000} must not.
  ASSERT_LT(now, 100);
  struct Case {
    std::int32_t start, deadline;
    bool expired;
  };
  // A count below the start means that midnight has passed, and the deadline then counts less one
  // day. With about 18 ticks now, kTicksPerDay + 5 becomes 5 and has run out, while kTicksPerDay +
  // 1000 becomes 1000 and has not. The last row guards the comparison: a count equal to the start
  // is no wrap, or a new timer would expire at once.
  const Case cases[] = {
      {kTicksPerDay - 10, kTicksPerDay + 5, true},      // started before midnight, ran out after
      {kTicksPerDay - 10, kTicksPerDay + 1000, false},  // started before midnight, time left
      {0, 1000, false},                                 // today, time left
      {0, 5, true},                                     // today, ran out
      {now, now + 50, false},                           // started this very tick
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimerExpired(PortTimer{c.start, c.deadline}), c.expired)
        << c.start << ".." << c.deadline;
  }
}

TEST_F(PortInterface, TimerStartWaitsAtMostOneDay) {
  PortTimer timer;
  TimerStart(timer, 100);
  EXPECT_EQ(timer.Deadline - timer.Start, 100);
  // The tick count starts again every day, so a longer wait could not be told from a shorter one;
  // the deadline is cut to start plus one day.
  TimerStart(timer, kTicksPerDay + 5000);
  EXPECT_EQ(timer.Deadline - timer.Start, kTicksPerDay);
  EXPECT_FALSE(TimerExpired(timer));
}

TEST_F(PortInterface, OptionWrappersNeverTouchTheSecondControllerBit) {
  struct Case {
    std::uint16_t before, bits, after_set, after_clear;
  };
  // Bit 4096 keeps whatever value it had before the call, and the other bits follow the argument.
  // 119 already contains 32, so setting 4096 | 32 changes nothing, and clearing it gives 87. 40960
  // is 32768 + 8192 without 4096, so it passes whole.
  const Case cases[] = {
      {0, 4096, 0, 0},
      {4096, 4096, 4096, 4096},
      {119, 4096 | 32, 119, 119 & ~32},
      {4096 | 119, 0xFFFF, 0xFFFF, 4096},
      {0, 40960, 40960, 0},
  };
  for (const Case& c : cases) {
    record.Options = c.before;
    PortSetOptions(&record, c.bits);
    EXPECT_EQ(record.Options, c.after_set) << c.before << " | " << c.bits;
    // The set call has changed the record, so the clear call needs the start value again.
    record.Options = c.before;
    PortClearOptions(&record, c.bits);
    EXPECT_EQ(record.Options, c.after_clear) << c.before << " & ~" << c.bits;
  }
  record.Options = 119;
  // Every bit asked for must be on: 119 holds 32 and 64, but 32 alone is not enough for 32 | 4096.
  EXPECT_TRUE(PortHasOptions(&record, 32 | 64));
  EXPECT_FALSE(PortHasOptions(&record, 32 | 4096));
}

std::uint16_t hook_code = 0;
std::uint16_t status_in_hook = 0;
void* hook_data = nullptr;
// The status is copied while the hook runs, which shows that PortStatus is set before the hook is
// called and not after it.
void RecordingHook(void* data, std::uint16_t& code) {
  hook_data = data;
  hook_code = code;
  status_in_hook = PortStatus;
  code = 1;  // the hook's variable is its own; the status is not taken from it
}

TEST_F(PortInterface, ReportedErrorsReachTheHookAndMayLoseTheirClass) {
  int data = 0;
  record.ErrorHook = RecordingHook;
  record.ErrorHookData = &data;
  ReportPortError(&record, 12923);
  EXPECT_EQ(PortStatus, 12923);
  EXPECT_EQ(hook_code, 12923);
  EXPECT_EQ(status_in_hook, 12923);
  EXPECT_EQ(hook_data, &data);

  // Stripping takes 10000 off the status, 12921 to 2921, while the hook still receives the full
  // code.
  record.StripErrorClass = true;
  ReportPortError(&record, 12921);
  EXPECT_EQ(PortStatus, 2921);
  EXPECT_EQ(hook_code, 12921);
}

bool AlwaysAbort() {
  return true;
}

TEST_F(PortInterface, DrainThatRunsOutReportsTheTimeout) {
  record.TransmitCount = 10;  // nobody empties it
  // With the count stuck at 10, only the two-tick timer can end the wait.
  PortDrainOutput(&record, 2);
  EXPECT_EQ(PortStatus, 12923);

  record.StripErrorClass = true;
  PortDrainOutput(&record, 2);
  EXPECT_EQ(PortStatus, 2923);

  record.StripErrorClass = false;
  // The long limit of 1000 ticks keeps the timeout out of the way, so 12926 can come only from the
  // abort check.
  record.AbortCheck = AlwaysAbort;
  PortDrainOutput(&record, 1000);
  EXPECT_EQ(PortStatus, 12926);

  // The abort check still answers true here, so an empty ring has to win over it, and the 12926
  // left by the last call has to be cleared.
  record.TransmitCount = 0;
  PortDrainOutput(&record, 1000);
  EXPECT_EQ(PortStatus, 0);
}

std::uint8_t modem_status_answer = 0;
std::uint8_t AnswerModemStatus(PortRecord*) {
  return modem_status_answer;
}

TEST_F(PortInterface, ModemStatusIsAnsweredWholeAndKeptMasked) {
  PortOps.PortModemStatus = AnswerModemStatus;
  // 0x8B & 0xF0 is 0x80: the caller gets all eight bits and the record keeps only the masked ones.
  // Carrier is bit 7, which 0x8B has and 0x3B lacks.
  modem_status_answer = 0x8B;
  EXPECT_EQ(PortReadModemStatus(&record, 0xF0), 0x8B);
  EXPECT_EQ(record.ModemStatus, 0x80);
  EXPECT_TRUE(PortCarrier(&record));
  modem_status_answer = 0x3B;
  EXPECT_FALSE(PortCarrier(&record));
  EXPECT_TRUE(InterruptsEnabled());
}

// The end-of-program clean-up closes every registered port after putting
// back the exit procedure it replaced.
std::vector<std::string> events;
void PreviousExit() {
  events.push_back("previous");
}
// Stands in for a driver's close: it empties the registry slot and the pointer passed by
// reference, and notes whether ExitProc was already back at that moment.
void RecordingClose(PortRecord*& port) {
  events.push_back(std::string("close ") + std::to_string(port->RegistryIndex) +
                   (ExitProc == PreviousExit ? " after restore" : " before restore"));
  PortRegistry[port->RegistryIndex] = nullptr;
  port = nullptr;
}

TEST_F(PortInterface, CleanUpClosesEveryRegisteredPortAtTheEnd) {
  events.clear();
  // This has to come before StartPortLayer, which remembers the exit procedure it finds and puts
  // its own in front.
  ExitProc = PreviousExit;
  StartPortLayer();
  PortRecord uart, fossil;
  uart.RegistryIndex = 1;
  fossil.RegistryIndex = 36;
  uart.CloseProc = fossil.CloseProc = RecordingClose;
  PortRegistry[1] = &uart;
  PortRegistry[36] = &fossil;

  // Halt runs the exit chain, and its code 7 must come through the clean-up unchanged. The ports
  // close in registry order, before the previous procedure runs.
  EXPECT_EQ(RunHalting([] { Halt(7); }), 7);
  EXPECT_EQ(events, (std::vector<std::string>{"close 1 after restore", "close 36 after restore",
                                              "previous"}));
  for (PortRecord* entry : PortRegistry) EXPECT_EQ(entry, nullptr);
}

TEST_F(PortInterface, StartingTheLayerTwiceChainsTheCleanUpOnce) {
  events.clear();
  ExitProc = PreviousExit;
  StartPortLayer();
  // Chaining again would make the clean-up remember itself as the previous procedure. An empty
  // program body also ends through the exit chain, with code 0.
  StartPortLayer();
  EXPECT_EQ(RunHalting([] {}), 0);
  EXPECT_EQ(events, std::vector<std::string>{"previous"});
}

}  // namespace
