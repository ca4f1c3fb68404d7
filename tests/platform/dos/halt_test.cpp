// The halt mechanism: the exit chain on every halt, a halt inside an exit
// procedure, the run-time error flag, the platform's message and the exit
// status a run gives.
#include "platform/dos/halt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos/dos_services.h"
#include "platform/host/stop_request.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "platform/screen/screen.h"
#include "test_support.h"

namespace {

// Runs small program bodies under RunHalting and compares the exit status, the order of the exit
// procedures and the screen text with what each way of ending should give. The procedures form a
// chain through ExitProc: installing one saves the previous pointer, and running it puts that
// pointer back so that the chain can go on. Each logs to events what it saw in ExitCode and
// RunTimeErrorPending. Since events, the screen and any stop request outlive a run, the tests
// clear them between cases.
std::vector<std::string> events;
ExitProcedure saved_first = nullptr;
ExitProcedure saved_second = nullptr;

std::string ScreenText() {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      // Cells count from 1. A zero character becomes a space, and the newline after each row keeps
      // a search from matching across two rows.
      std::uint8_t ch = ScreenCellAt(column, row).ch;
      text.push_back(ch == 0 ? ' ' : static_cast<char>(ch));
    }
    text.push_back('\n');
  }
  return text;
}

// The first procedure installed: it runs last.
void FirstProcedure() {
  ExitProc = saved_first;
  events.push_back("first " + std::to_string(ExitCode) + (RunTimeErrorPending ? " error" : ""));
}
void InstallFirst() {
  saved_first = ExitProc;
  ExitProc = FirstProcedure;
}

// Procedures installed after it, each a different behaviour.
void SecondPlain() {
  ExitProc = saved_second;
  events.push_back("second " + std::to_string(ExitCode) + (RunTimeErrorPending ? " error" : ""));
}
// Handles the error the way a program's own reporter would: later procedures see code 0 and no
// error, and no message is printed. The run's status is still expected to be 103, so clearing
// ExitCode here does not change it.
void SecondReportsError() {
  ExitProc = saved_second;
  events.push_back("report " + std::to_string(ExitCode));
  if (RunTimeErrorPending) {
    ExitCode = 0;
    RunTimeErrorPending = false;
  }
}
void SecondHaltsAfterRestoring() {
  ExitProc = saved_second;
  events.push_back("second halts");
  // ExitProc already points at FirstProcedure, so the chain continues there with code 99, and the
  // rest of this procedure is abandoned.
  Halt(99);
  events.push_back("not reached");
}
// Never puts saved_second back, so FirstProcedure is cut off from the chain and only this event is
// logged.
void SecondHaltsBeforeRestoring() {
  events.push_back("second halts early");
  Halt(99);
}
void SecondRunErrorAfterRestoring() {
  ExitProc = saved_second;
  events.push_back("second fails");
  RunError(101);
}
// Must come after InstallFirst, so that saved_second holds FirstProcedure. The last one installed
// runs first.
void InstallSecond(ExitProcedure procedure) {
  saved_second = ExitProc;
  ExitProc = procedure;
}

class HaltTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostSettings settings;
    settings.screen = ScreenPresentation::kOff;
    StartEmulatedPc(settings);
    ScreenClear();
    events.clear();
  }
};

TEST_F(HaltTest, TheChainRunsOnEveryHalt) {
  struct Case {
    const char* name;
    void (*end)();         // how the program ends
    ExitProcedure second;  // installed after FirstProcedure
    int status;
    std::vector<std::string> events;
    bool message;  // "Runtime error N" on the screen
  };
  // The procedures see the full code while the status keeps its low 8 bits: Halt(300) logs 300 and
  // returns 300 - 256 = 44. A later halt or run-time error inside the chain replaces the earlier
  // code, as with RunError(2) followed by Halt(99).
  const Case cases[] = {
      {"normal end", [] {}, SecondPlain, 0, {"after the end", "second 0", "first 0"}, false},
      {"halt", [] { Halt(2); }, SecondPlain, 2, {"second 2", "first 2"}, false},
      {"low 8 bits of the code",
       [] { Halt(300); },
       SecondPlain,
       44,
       {"second 300", "first 300"},
       false},
      {"run-time error nobody clears",
       [] { RunError(103); },
       SecondPlain,
       103,
       {"second 103 error", "first 103 error"},
       true},
      {"run-time error reported and cleared",
       [] { RunError(103); },
       SecondReportsError,
       103,
       {"report 103", "first 0"},
       false},
      {"a halt in a procedure abandons it, the chain goes on",
       [] { Halt(0); },
       SecondHaltsAfterRestoring,
       99,
       {"second halts", "first 99"},
       false},
      {"a halt before restoring ends the chain",
       [] { Halt(0); },
       SecondHaltsBeforeRestoring,
       99,
       {"second halts early"},
       false},
      {"a halt in a procedure replaces a run-time error",
       [] { RunError(2); },
       SecondHaltsAfterRestoring,
       99,
       {"second halts", "first 99"},
       false},
      {"a run-time error inside the chain",
       [] { Halt(0); },
       SecondRunErrorAfterRestoring,
       101,
       {"second fails", "first 101 error"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    ScreenClear();
    int status = RunHalting([&] {
      InstallFirst();
      InstallSecond(c.second);
      c.end();
      // Logged only when c.end returns, which happens in the normal end alone; Halt and RunError
      // do not come back.
      events.push_back("after the end");
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(events, c.events);
    // An empty chain also matters for the next case, whose InstallFirst saves whatever ExitProc
    // holds.
    EXPECT_EQ(ExitProc, nullptr);
    std::string message = "Runtime error " + std::to_string(c.status);
    EXPECT_EQ(ScreenText().find(message) != std::string::npos, c.message) << ScreenText();
  }
}

TEST_F(HaltTest, AHaltOutsideTheChainEndsTheBodyAtOnce) {
  bool reached = false;
  int status = RunHalting([&] {
    Halt(7);
    reached = true;
  });
  EXPECT_EQ(status, 7);
  EXPECT_FALSE(reached);
  EXPECT_EQ(ExitCode, 7);
}

TEST_F(HaltTest, CheckIoTurnsAnErrorIntoARunTimeError) {
  EXPECT_EQ(RunHalting([] { CheckIo(0); }), 0);
  EXPECT_EQ(RunHalting([] { CheckIo(100); }), 100);
  // No exit procedure was installed to clear the flag, so it is still set after the run.
  EXPECT_TRUE(RunTimeErrorPending);
}

// A procedure that asks for a stop and then makes platform calls: the
// request waits until the chain has ended.
void SecondAsksForAStop() {
  ExitProc = saved_second;
  // Neither call below may halt here, or "second went on" would be missing. The request shows only
  // in the status, 128 + 1 = 129, while FirstProcedure still sees the original code.
  RequestStop(SIGHUP);
  ServiceInterrupts();
  IdleWait();
  events.push_back("second went on");
}

// A stop the host asks for (the signal handler's request) halts the program
// at the next platform call that services the devices while interrupts are
// enabled, with 128 + the signal, through the whole chain; no run-time error.
TEST_F(HaltTest, AStopHaltsAtTheNextPlatformCallThroughTheChain) {
  struct Case {
    const char* name;
    void (*body)();
    ExitProcedure second;
    int status;
    std::vector<std::string> events;
  };
  // The statuses are 128 plus the signal number: SIGTERM is 15 and gives 143, SIGINT is 2 and
  // gives 130, SIGQUIT is 3 and gives 131.
  const Case cases[] = {
      {"taken at an idle call",
       [] {
         RequestStop(SIGTERM);
         events.push_back("asked");
         IdleWait();
         events.push_back("not reached");
       },
       SecondPlain,
       143,
       {"asked", "second 143", "first 143"}},
      {"taken at a clock read",
       [] {
         RequestStop(SIGINT);
         // Called for its side effect: reading the ticks services the devices, and that is where
         // the stop is taken.
         BiosTickCount();
         events.push_back("not reached");
       },
       SecondPlain,
       130,
       {"second 130", "first 130"}},
      {"not under CLI: taken once interrupts are enabled again",
       [] {
         DisableInterrupts();
         RequestStop(SIGQUIT);
         // With interrupts disabled this call returns and leaves the request pending, so "under
         // cli" is logged before the halt.
         ServiceInterrupts();
         events.push_back("under cli");
         EnableInterrupts();
         Delay(1);
         events.push_back("not reached");
       },
       SecondPlain,
       131,
       {"under cli", "second 131", "first 131"}},
      {"the first signal is the one that counts",
       [] {
         RequestStop(SIGHUP);
         RequestStop(SIGTERM);
         ServiceInterrupts();
       },
       SecondPlain,
       129,
       {"second 129", "first 129"}},
      {"held while the chain runs, then the status",
       [] { Halt(0); },
       SecondAsksForAStop,
       129,
       {"second went on", "first 0"}},
      {"held after a run-time error too",
       [] { RunError(103); },
       SecondAsksForAStop,
       129,
       {"second went on", "first 103 error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A request left from an earlier case would halt this one at its first platform call.
    ClearStopRequest();
    events.clear();
    ScreenClear();
    const int status = RunHalting([&] {
      InstallFirst();
      InstallSecond(c.second);
      c.body();
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(ExitProc, nullptr);
    // The body that halts after DisableInterrupts must not leave the next case unable to take its
    // stop.
    EXPECT_TRUE(InterruptsEnabled());
  }
  ClearStopRequest();
}

// The whole program: a bad setting ends it before anything else with status
// 78 and a line naming the variable.
TEST(RunDosProgramTest, AMalformedSettingEndsTheRunWithStatus78) {
  test_support::ScratchDir dir;
  const char* variables[][2] = {
      {"MOSSGATE_CLOCK", "yesterday"},  {"MOSSGATE_COM1", "telnet:x"},
      {"MOSSGATE_UART", "8251"},        {"MOSSGATE_FOSSIL", "maybe"},
      {"MOSSGATE_MACHINE", "vax"},      {"MOSSGATE_SCREEN", "colour"},
      {"MOSSGATE_COM8", "connect:h:0"}, {"MOSSGATE_DRIVE_C", "relative/dir"},
  };
  for (const auto& [name, value] : variables) {
    // Fresh options for each pass, so exactly one variable is malformed and the name in the error
    // line can only be that one.
    test_support::RunOptions options;
    options.cwd = dir.path();
    options.args = {"TOP10"};
    options.env[name] = value;
    options.dump_screen = false;
    test_support::RunResult result = test_support::RunProgram(options);
    EXPECT_EQ(result.status, 78) << name;
    EXPECT_NE(result.err.find(name), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "") << name;
    // TOP10 is the base name of the bulletin the program would write, so a missing file shows that
    // it ended before doing its work.
    EXPECT_FALSE(dir.Exists("TOP10.ASC"));
  }
}

}  // namespace
