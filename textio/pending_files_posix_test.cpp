// The registry of pending files under signals and limits, in child
// processes of its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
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

// Uses EXPECT because a fatal ASSERT returns without a value, which a function with a result does
// not allow.
std::unique_ptr<PlatformFile> createOrFail(const std::string& path) {
  std::unique_ptr<PlatformFile> file;
  EXPECT_EQ(systemPlatform().createNew(path, false, file), Outcome::done) << path;
  return file;
}

// The bare file names and the listings of "." in the tests refer to this folder; each test gets
// its own, as gtest builds a new fixture for each.
class PendingFilesPosixTest : public ::testing::Test {
 protected:
  ScopedTempDir folder_{ScopedTempDir::Enter::yes};
};

TEST_F(PendingFilesPosixTest, EachSignalThatEndsTheRunRemovesItsFilesAndEndsItSo) {
  std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1,
                              SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
#ifdef __linux__
  signals.insert(signals.end(), {SIGIO, SIGPWR});
#endif
  // The rounds share one folder, so each removes the files it expects to be left before the next
  // one lists the folder.
  for (const int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    // The signal is meant to end the process that receives it, so a child takes it and the test
    // reads the child's status and the folder afterwards.
    const int status = inChild([signal] {
      // No core file in the test folder for SIGQUIT and SIGXCPU.
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      PendingFiles pending;
      writeBytes("DOOR.SYS.tmp-a", "new");
      // Three files tell the cases apart: one is registered, this one never is, and the third is
      // registered and then released. Only the first is expected to be gone.
      writeBytes("KEPT.DAT", "kept");
      writeBytes("RELEASED.DAT", "released");
      // Status 3 means that no slot was given and 4 that the child ran on past the kill. _exit
      // leaves at once, without running the destructor of `pending`.
      if (pending.add("DOOR.SYS.tmp-a") == PendingFiles::kNoSlot) ::_exit(3);
      const std::size_t released = pending.add("RELEASED.DAT");
      if (released == PendingFiles::kNoSlot) ::_exit(3);
      pending.release(released);
      ::kill(::getpid(), signal);
      ::_exit(4);
    });
    // The child must have died of the signal itself; one that caught it and exited with a status
    // of its own would not pass, since its parent could not tell what ended it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(listFolder("."), (Names{"KEPT.DAT", "RELEASED.DAT"}));
    ::unlink("KEPT.DAT");
    ::unlink("RELEASED.DAT");
  }
}

using Handler = void (*)(int);

// With no new action given, sigaction changes nothing and only reports the current one.
Handler handlerOf(int signal) {
  struct sigaction action {};
  ::sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

// The tests' own process may hold a registry already (the system file
// system's): what comes back is what was there before, whatever it was.
TEST_F(PendingFilesPosixTest, AnIgnoredHangUpStaysIgnoredAndWhatWasThereComesBack) {
  const int status = inChild([] {
    ::signal(SIGHUP, SIG_IGN);
    // Read before the registry exists, as the values to compare with later. Each comparison that
    // fails has its own exit status, so the printed status tells which one it was.
    const Handler term = handlerOf(SIGTERM);
    const Handler sizeLimit = handlerOf(SIGXFSZ);
    const Handler pipe = handlerOf(SIGPIPE);
    {
      PendingFiles pending;
      writeBytes("DOOR.SYS.tmp-a", "new");
      // The file is added before the hang-up is raised. If SIGHUP were no longer ignored, it could
      // end the child by signal, and the check for exit status 0 would fail.
      if (pending.add("DOOR.SYS.tmp-a") == PendingFiles::kNoSlot) ::_exit(7);
      ::raise(SIGHUP);
      if (handlerOf(SIGTERM) == SIG_DFL || handlerOf(SIGTERM) == SIG_IGN) ::_exit(3);
      if (handlerOf(SIGXFSZ) != SIG_IGN) ::_exit(4);
      if (handlerOf(SIGPIPE) != pipe) ::_exit(5);  // the console's to decide
    }
    if (handlerOf(SIGTERM) != term) ::_exit(6);
    if (handlerOf(SIGXFSZ) != sizeLimit) ::_exit(8);
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status;
  // The temporary file must still be there: neither an ignored signal nor the end of the registry
  // is a reason to remove it.
  EXPECT_EQ(listFolder("."), Names{"DOOR.SYS.tmp-a"});
}

TEST_F(PendingFilesPosixTest, AFileSizeLimitIsAFailedWriteNotAKill) {
  const int status = inChild([] {
    // Has to come before the write: its constructor ignores SIGXFSZ, whose default action would
    // kill the child at the limit instead of letting the write fail.
    PendingFiles pending;
    // Sets the soft and the hard limit. A process without privileges cannot raise its hard limit
    // again, so this is done in the child, where it does not bind the tests that follow.
    const rlimit limit{1000, 1000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    auto file = createOrFail("DOOR.SYS.tmp-a");
    pending.add("DOOR.SYS.tmp-a");
    const std::string bytes(2000, 'x');
    try {
      // The system first accepts what fits, 1000 of the 2000 bytes, and refuses the rest with
      // EFBIG. Status 5 means another reason was given, 6 another size, and 4 that no error came
      // at all.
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

TEST_F(PendingFilesPosixTest, SlotsRunOutAndComeBackAndLongPathsGetNone) {
  PendingFiles pending;
  std::vector<std::size_t> slots;
  for (std::size_t slot;
       (slot = pending.add("FILE" + std::to_string(slots.size()))) != PendingFiles::kNoSlot;) {
    slots.push_back(slot);
    // Bounds the loop, which otherwise goes on for as long as slots are given.
    ASSERT_LT(slots.size(), 100u);
  }
  ASSERT_FALSE(slots.empty());
  pending.release(slots.back());
  EXPECT_EQ(pending.add("AGAIN"), slots.back());
  pending.release(slots.back());
  EXPECT_EQ(pending.add(std::string(100'000, 'x')), PendingFiles::kNoSlot);
}

// A registry that is gone leaves no path behind for a later one's signal.
TEST_F(PendingFilesPosixTest, AGoneRegistryLeavesItsFilesToTheRun) {
  const int status = inChild([] {
    PendingFiles outer;
    writeBytes("OUTER.tmp", "x");
    if (outer.add("OUTER.tmp") == PendingFiles::kNoSlot) ::_exit(3);
    {
      // This registry goes out of scope with its file still added and not released, so letting go
      // of it is left to the destructor. The signal is raised only after that.
      PendingFiles inner;
      writeBytes("INNER.tmp", "x");
      if (inner.add("INNER.tmp") == PendingFiles::kNoSlot) ::_exit(3);
    }
    ::raise(SIGTERM);
    ::_exit(4);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The inner file was neither renamed nor removed by the child, so it must remain, while the
  // outer one, still registered when the signal comes, is expected to be gone.
  EXPECT_EQ(listFolder("."), Names{"INNER.tmp"});
}

}  // namespace
}  // namespace textio
