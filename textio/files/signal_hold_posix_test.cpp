// Holds of the ending signals, under signals and limits. Signals are sent
// in child processes of their own; the nesting shows in the signal mask.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform_linux.hpp"
#include "process.hpp"
#include "signal_hold.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::exitedWith;
using testing_support::inChild;
using testing_support::listFolder;
using testing_support::ScopedTempDir;
using testing_support::writeBytes;
using Names = std::vector<std::string>;

class SignalHoldPosixTest : public ::testing::Test {
 protected:
  ScopedTempDir folder_{ScopedTempDir::Enter::yes};
};

bool endedBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

// The markers tell how far the child ran: on past the kill, and past the
// first of two holds going, but not past the last.
TEST_F(SignalHoldPosixTest, AnEndingSignalWaitsForTheLastHoldThenEndsTheRunSo) {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1,
                              SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
#ifdef __linux__
  signals.insert(signals.end(), {SIGIO, SIGPWR});
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#endif
  for (const int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    const int status = inChild([signal] {
      // No core file in the test folder for SIGQUIT and SIGXCPU.
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      // Let go of in the order taken, not the reverse.
      std::optional<SignalHold> first(std::in_place, "DOOR.SYS.tmp-a");
      std::optional<SignalHold> second(std::in_place);
      ::kill(::getpid(), signal);
      writeBytes("SENT", "");
      first.reset();
      writeBytes("ONE.GONE", "");
      second.reset();
      writeBytes("BOTH.GONE", "");
      ::_exit(4);
    });
    EXPECT_TRUE(endedBy(status, signal)) << status;
    EXPECT_EQ(listFolder("."), (Names{"ONE.GONE", "SENT"}));
    ::unlink("SENT");
    ::unlink("ONE.GONE");
  }
}

volatile std::sig_atomic_t gHandled = 0;
extern "C" void noteHandled(int) { gHandled = 1; }

bool blocked(int signal) {
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// What the caller set before stays set: a hang-up under nohup stays
// ignored, the caller's own handler runs (once the hold goes, not before),
// and a signal the caller blocked stays blocked and pending.
TEST_F(SignalHoldPosixTest, WhatTheCallerSetForASignalStaysSo) {
  const int status = inChild([] {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGUSR1, noteHandled);
    sigset_t callers;
    sigemptyset(&callers);
    sigaddset(&callers, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &callers, nullptr);
    {
      const SignalHold hold("DOOR.SYS.tmp-a");
      for (const int signal : {SIGHUP, SIGUSR1, SIGUSR2}) ::raise(signal);
      if (gHandled) ::_exit(3);
    }
    if (!gHandled) ::_exit(4);
    sigset_t waiting;
    ::sigpending(&waiting);
    if (!blocked(SIGUSR2) || sigismember(&waiting, SIGUSR2) != 1) ::_exit(5);
    if (blocked(SIGTERM)) ::_exit(6);
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status << " (3: handled while held)";
}

// Each step takes a hold (plain, or naming a temporary file), forgets the
// newest one's file, or lets go of the oldest or the newest; `held` is
// whether the ending signals wait after it.
struct Step {
  enum class Call { hold, holdNamed, forget, letGoOldest, letGoNewest } call;
  bool held;
};

TEST_F(SignalHoldPosixTest, HoldsNestAndOnlyTheLastOneLetsGo) {
  using Call = Step::Call;
  const std::vector<std::vector<Step>> cases = {
      {{Call::hold, true}, {Call::letGoNewest, false}},
      {{Call::holdNamed, true}, {Call::forget, true}, {Call::letGoNewest, false}},
      {{Call::hold, true},
       {Call::holdNamed, true},
       {Call::letGoNewest, true},
       {Call::letGoNewest, false}},
      {{Call::holdNamed, true},
       {Call::hold, true},
       {Call::letGoOldest, true},
       {Call::letGoOldest, false}},
      {{Call::holdNamed, true},
       {Call::holdNamed, true},
       {Call::forget, true},
       {Call::letGoOldest, true},
       {Call::letGoOldest, false}},
      // Held again after all went: a count that starts over.
      {{Call::hold, true},
       {Call::letGoNewest, false},
       {Call::holdNamed, true},
       {Call::letGoOldest, false}},
  };
  ASSERT_FALSE(blocked(SIGTERM)) << "held by the test's own process";
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE("case " + std::to_string(index));
    std::list<SignalHold> holds;
    std::size_t stepIndex = 0;
    for (const Step& step : cases[index]) {
      switch (step.call) {
        case Call::hold:
          holds.emplace_back();
          break;
        case Call::holdNamed:
          // POSIX needs no path, so none is too long.
          holds.emplace_back(std::string(100'000, 'x'));
          break;
        case Call::forget:
          holds.back().forget();
          break;
        case Call::letGoOldest:
          holds.pop_front();
          break;
        case Call::letGoNewest:
          holds.pop_back();
          break;
      }
      EXPECT_EQ(blocked(SIGTERM), step.held) << "after step " << stepIndex;
      ++stepIndex;
    }
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1}) EXPECT_FALSE(blocked(signal));
  }
}

// From the first hold on, for the rest of the run: a write past the limit
// may come after every hold went.
TEST_F(SignalHoldPosixTest, AFileSizeLimitIsAFailedWriteNotAKill) {
  for (const bool stillHeld : {true, false}) {
    SCOPED_TRACE(stillHeld ? "held" : "after the hold");
    const int status = inChild([stillHeld] {
      std::optional<SignalHold> hold(std::in_place, "DOOR.SYS.tmp-a");
      const rlimit limit{1000, 1000};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
      LinuxPlatform platform;
      std::unique_ptr<PlatformFile> file;
      if (!platform.create("DOOR.SYS.tmp-a", FilePlatform::Protection::usual, file).isDone()) {
        ::_exit(7);
      }
      if (!stillHeld) hold.reset();
      const std::string bytes(2000, 'x');
      try {
        file->writeAt(0, bytes.data(), bytes.size());
      } catch (const TextIoError& error) {
        if (error.reason() != systemReason(EFBIG)) ::_exit(5);
        // The write went as far as the limit.
        if (file->status().size != 1000) ::_exit(6);
        ::_exit(0);
      }
      ::_exit(4);
    });
    EXPECT_TRUE(exitedWith(status, 0)) << status << " (4: written past the limit)";
    ::unlink("DOOR.SYS.tmp-a");
  }
}

}  // namespace
}  // namespace textio
