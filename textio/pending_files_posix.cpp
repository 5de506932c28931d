// The registry of pending temporary files on POSIX: fixed slots that a
// signal handler can read, and the handlers that remove them.
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "pending_files.hpp"

namespace textio {
namespace {

// Plain arrays and flags, since a handler may touch nothing else. A run
// has a file or two pending at a time.
constexpr std::size_t kSlots = 4;
char gPaths[kSlots][PATH_MAX];
volatile std::sig_atomic_t gInUse[kSlots];
const PendingFiles* gOwners[kSlots];

// How many registries live; the first ignores SIGXFSZ and the last puts
// back what was there before. The handlers come with the first pending
// file: a run that makes none pays nothing for them.
int gLiving = 0;
bool gHandling = false;

// Every standard signal whose default ends the process and that arrives
// from outside: a Ctrl-C or Ctrl-\, a kill, a dropped carrier, a timer or
// a limit. Faults (SIGSEGV and the like) stay as they are, and so does
// SIGPIPE, which the console ignores so that a closed screen pipe does not
// stop the run: no file write raises it. The real-time signals, which only
// programs that ask for them are sent, would cost thirty more calls a run.
std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1,
                              SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
#ifdef __linux__
  signals.insert(signals.end(), {SIGIO, SIGPWR});
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#endif
  return signals;
}

struct Saved {
  int signal;
  struct sigaction previous;
};
std::vector<Saved> gSaved;

extern "C" void removePendingAndEnd(int signal) {
  const int savedErrno = errno;
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (gInUse[slot]) ::unlink(gPaths[slot]);
  }
  // End as that signal would have ended the run, for the parent to see.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::raise(signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  errno = savedErrno;
}

void ignoreFileSizeLimit() {
  // Past a file-size limit, a write fails with EFBIG and the run says so.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  Saved saved{SIGXFSZ, {}};
  if (::sigaction(SIGXFSZ, &ignore, &saved.previous) == 0) gSaved.push_back(saved);
}

void installHandlers() {
  gHandling = true;
  const std::vector<int> signals = endingSignals();
  struct sigaction handler {};
  handler.sa_handler = removePendingAndEnd;
  // One at a time: a second signal waits while the first removes the files.
  sigemptyset(&handler.sa_mask);
  for (const int signal : signals) sigaddset(&handler.sa_mask, signal);
  // Each is set and its old action read in one call; held back meanwhile,
  // so that a signal the run ignores (a hang-up under nohup) is never
  // handled in the moment before it is ignored again.
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &handler.sa_mask, &before);
  for (const int signal : signals) {
    Saved saved{signal, {}};
    if (::sigaction(signal, &handler, &saved.previous) != 0) continue;
    if (saved.previous.sa_handler == SIG_IGN) {
      ::sigaction(signal, &saved.previous, nullptr);
      continue;
    }
    gSaved.push_back(saved);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void restore() {
  for (const Saved& saved : gSaved) ::sigaction(saved.signal, &saved.previous, nullptr);
  gSaved.clear();
  gHandling = false;
}

}  // namespace

PendingFiles::PendingFiles() {
  if (gLiving++ == 0) ignoreFileSizeLimit();
}

PendingFiles::~PendingFiles() {
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (gOwners[slot] == this) release(slot);
  }
  if (--gLiving == 0) restore();
}

std::size_t PendingFiles::add(const std::string& path) noexcept {
  if (path.size() >= PATH_MAX) return kNoSlot;
  if (!gHandling) installHandlers();
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (gInUse[slot]) continue;
    std::memcpy(gPaths[slot], path.c_str(), path.size() + 1);
    gOwners[slot] = this;
    // The handler must see the whole path once it sees the flag.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gInUse[slot] = 1;
    return slot;
  }
  return kNoSlot;
}

void PendingFiles::release(std::size_t slot) noexcept {
  if (slot >= kSlots) return;
  gInUse[slot] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gOwners[slot] = nullptr;
}

}  // namespace textio
