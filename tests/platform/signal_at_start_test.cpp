// A stop that reaches the built program at its very first moment: the BBS's
// signal, blocked while the door was started, is pending across the exec and
// arrives the instant the program lets it in. It ends the run by its handler,
// never by the default action (no kill, no core dump).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bbs_fixture.h"
#include "test_support.h"

namespace {

using test_support::ScratchDir;

// The BBS's and the sysop's four, and some of the other signals whose
// default action would end the process.
const std::vector<int> kStopSignals = {SIGINT,  SIGTERM, SIGHUP,   SIGQUIT,
                                       SIGUSR1, SIGALRM, SIGRTMIN, SIGRTMAX};
const std::string kOldBulletin = "yesterday's bulletin\r\n";

// A local run of `mossgate TOP10` started with the stop signals blocked:
// pending says which one is already waiting when the program begins; sent
// (with its delay after the start) one that comes while it starts.
struct Start {
  int pending = 0;
  int sent = 0;
  std::chrono::microseconds delay{0};
};

// The wait status of the run.
int RunStarted(const ScratchDir& drive, const Start& start) {
  const std::string program = MOSSGATE_BINARY;
  const std::string work = drive.File("WORK");
  std::vector<std::string> argv_strings = {program, "TOP10", "-L"};
  std::vector<std::string> env_strings = {"MOSSGATE_DRIVE_C=" + drive.path(),
                                          "MOSSGATE_SCREEN=off"};
  std::vector<char*> argv = test_support::PointersOf(argv_strings);
  std::vector<char*> envp = test_support::PointersOf(env_strings);
  // Blocked before the fork, so that one sent while the child is not yet
  // the program finds them blocked as well.
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int signal : kStopSignals) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  const pid_t pid = fork();
  if (pid == 0) {
    for (int signal : kStopSignals) ::signal(signal, SIG_DFL);
    sigprocmask(SIG_SETMASK, &stops, nullptr);
    if (start.pending != 0) kill(getpid(), start.pending);
    if (chdir(work.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // No child (a loaded machine out of processes): a kill of pid -1 would
  // send the stop to every process this one may signal.
  if (pid < 0) {
    ADD_FAILURE() << "fork failed: " << std::strerror(errno);
    return -1;
  }
  if (start.sent != 0) {
    std::this_thread::sleep_for(start.delay);
    kill(pid, start.sent);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

class SignalAtStart : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_.Write("BBS/USERS.DAT", test_support::UserFileBytes({{"ANN", "OSLO", 3}}));
    drive_.Write("WORK/MOSSGATE.CFG", "|07\r\n|14\r\n|15\r\n|11\r\n|00\r\n");
    drive_.Write("WORK/TOP10.ASC", kOldBulletin);
  }
  ScratchDir drive_;
};

// Pending from before the exec: the run ends with the signal's status before
// the program has begun, nothing written.
TEST_F(SignalAtStart, APendingStopEndsTheRunByItsHandler) {
  for (int signal : kStopSignals) {
    SCOPED_TRACE(strsignal(signal));
    const int status = RunStarted(drive_, {signal, 0, {}});
    ASSERT_TRUE(WIFEXITED(status))
        << "ended by the default action of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
        << (WCOREDUMP(status) ? ", core dumped" : "");
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_EQ(drive_.Read("WORK/TOP10.ASC"), kOldBulletin);
  }
}

// Sent at moments from the exec to 30 ms after it (the mask makes every one
// of them reach the program itself): each run ends by the handler, with the
// signal's status or, where the run was over first, 0.
TEST_F(SignalAtStart, AStopInTheFirstMillisecondsNeverKills) {
  std::mt19937 random(20261225);
  std::uniform_int_distribution<int> moment_us(0, 30000);
  for (int round = 0; round < 16; ++round) {
    const int signal = kStopSignals[round % kStopSignals.size()];
    const Start start = {0, signal, std::chrono::microseconds(moment_us(random))};
    SCOPED_TRACE(std::string(strsignal(signal)) + " after " + std::to_string(start.delay.count()) +
                 " us");
    const int status = RunStarted(drive_, start);
    ASSERT_TRUE(WIFEXITED(status))
        << "ended by the default action" << (WCOREDUMP(status) ? ", core dumped" : "");
    EXPECT_TRUE(WEXITSTATUS(status) == 128 + signal || WEXITSTATUS(status) == 0)
        << WEXITSTATUS(status);
    const std::string bulletin = drive_.Read("WORK/TOP10.ASC");
    EXPECT_TRUE(bulletin == kOldBulletin || bulletin.find("ANN") != std::string::npos) << bulletin;
  }
}

}  // namespace
