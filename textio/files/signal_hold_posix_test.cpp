// The registry of pending files under signals and limits. Signals are sent
// in child processes of their own; the nesting shows in the signal mask.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file_platform.hpp"
#include "pending_files.hpp"
#include "process.hpp"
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

class PendingFilesPosixTest : public ::testing::Test {
 protected:
  ScopedTempDir folder_{ScopedTempDir::Enter::yes};
};

bool endedBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

// The markers tell how far the child ran: on past the kill, and past the
// first of two releases, but not past the last.
TEST_F(PendingFilesPosixTest, AnEndingSignalWaitsForTheLastReleaseThenEndsTheRunSo) {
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
      PendingFiles pending;
      const std::size_t first = pending.add("DOOR.SYS.tmp-a");
      const std::size_t second = pending.add("WORLD.DAT.tmp-b");
      ::kill(::getpid(), signal);
      writeBytes("SENT", "");
      pending.release(first);
      writeBytes("ONE.RELEASED", "");
      pending.release(second);
      writeBytes("BOTH.RELEASED", "");
      ::_exit(4);
    });
    EXPECT_TRUE(endedBy(status, signal)) << status;
    EXPECT_EQ(listFolder("."), (Names{"ONE.RELEASED", "SENT"}));
    ::unlink("SENT");
    ::unlink("ONE.RELEASED");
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
// ignored, the caller's own handler runs (after the release, not before),
// and a signal the caller blocked stays blocked and pending.
TEST_F(PendingFilesPosixTest, WhatTheCallerSetForASignalStaysSo) {
  const int status = inChild([] {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGUSR1, noteHandled);
    sigset_t callers;
    sigemptyset(&callers);
    sigaddset(&callers, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &callers, nullptr);
    PendingFiles pending;
    const std::size_t slot = pending.add("DOOR.SYS.tmp-a");
    for (const int signal : {SIGHUP, SIGUSR1, SIGUSR2}) ::raise(signal);
    if (gHandled) ::_exit(3);
    pending.release(slot);
    if (!gHandled) ::_exit(4);
    sigset_t waiting;
    ::sigpending(&waiting);
    if (!blocked(SIGUSR2) || sigismember(&waiting, SIGUSR2) != 1) ::_exit(5);
    if (blocked(SIGTERM)) ::_exit(6);
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status << " (3: handled while held)";
}

// Each step is a call on one of two registries (the first unless said);
// `held` is whether the ending signals wait after it.
struct Step {
  enum class Call { hold, letGo, add, release, otherHold, otherLetGo, otherGone } call;
  bool held;
};

TEST_F(PendingFilesPosixTest, HoldsAndFilesNestAndOnlyTheLastOneLetsGo) {
  using Call = Step::Call;
  const std::vector<std::vector<Step>> cases = {
      {{Call::hold, true}, {Call::add, true}, {Call::release, true}, {Call::letGo, false}},
      {{Call::add, true}, {Call::hold, true}, {Call::release, true}, {Call::letGo, false}},
      {{Call::add, true}, {Call::add, true}, {Call::release, true}, {Call::release, false}},
      {{Call::hold, true}, {Call::hold, true}, {Call::letGo, true}, {Call::letGo, false}},
      // Across registries; a letGo that matches no hold of its own lets
      // nothing go, and a registry that dies lets go of its own holds.
      {{Call::hold, true}, {Call::otherLetGo, true}, {Call::letGo, false}},
      {{Call::add, true}, {Call::otherHold, true}, {Call::release, true}, {Call::otherGone, false}},
      {{Call::otherHold, true}, {Call::otherHold, true}, {Call::otherGone, false}},
  };
  ASSERT_FALSE(blocked(SIGTERM)) << "held by the test's own process";
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE("case " + std::to_string(index));
    PendingFiles pending;
    auto other = std::make_unique<PendingFiles>();
    std::vector<std::size_t> slots;
    for (const Step& step : cases[index]) {
      switch (step.call) {
        case Call::hold:
          pending.hold();
          break;
        case Call::letGo:
          pending.letGo();
          break;
        case Call::add:
          slots.push_back(pending.add(std::string(100'000, 'x')));
          ASSERT_NE(slots.back(), PendingFiles::kNoSlot) << "POSIX needs no path";
          break;
        case Call::release:
          pending.release(slots.back());
          slots.pop_back();
          break;
        case Call::otherHold:
          other->hold();
          break;
        case Call::otherLetGo:
          other->letGo();
          break;
        case Call::otherGone:
          other.reset();
          break;
      }
      EXPECT_EQ(blocked(SIGTERM), step.held) << "after step " << static_cast<int>(step.call);
    }
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1}) EXPECT_FALSE(blocked(signal));
  }
}

TEST_F(PendingFilesPosixTest, AFileSizeLimitIsAFailedWriteNotAKill) {
  const int status = inChild([] {
    PendingFiles pending;
    const rlimit limit{1000, 1000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    std::unique_ptr<PlatformFile> file;
    if (systemPlatform().createNew("DOOR.SYS.tmp-a", false, file) != Outcome::done) ::_exit(7);
    pending.add("DOOR.SYS.tmp-a");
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
}

}  // namespace
}  // namespace textio
