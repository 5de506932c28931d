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

// How many registries live; the first installs the handlers and the last
// puts back what was there before.
int gLiving = 0;

// Every signal whose default ends the process and that arrives from
// outside: a Ctrl-C or Ctrl-\, a kill, a dropped carrier, a timer or a
// limit. Faults (SIGSEGV and the like) stay as they are, and so does
// SIGPIPE, which the console ignores so that a closed screen pipe does not
// stop the run: no file write raises it.
std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGXCPU,   SIGVTALRM, SIGPROF};
#ifdef __linux__
  signals.insert(signals.end(), {SIGIO, SIGPWR});
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#endif
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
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

void install() {
  const std::vector<int> signals = endingSignals();
  struct sigaction handler {};
  handler.sa_handler = removePendingAndEnd;
  // One at a time: a second signal waits while the first removes the files.
  sigemptyset(&handler.sa_mask);
  for (const int signal : signals) sigaddset(&handler.sa_mask, signal);
  for (const int signal : signals) {
    Saved saved{signal, {}};
    if (::sigaction(signal, nullptr, &saved.previous) != 0) continue;
    // A run under nohup keeps ignoring its hang-up.
    if (saved.previous.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &handler, nullptr) == 0) gSaved.push_back(saved);
  }
  // Past a file-size limit, a write fails with EFBIG and the run says so.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  Saved saved{SIGXFSZ, {}};
  if (::sigaction(SIGXFSZ, &ignore, &saved.previous) == 0) gSaved.push_back(saved);
}

void restore() {
  for (const Saved& saved : gSaved) ::sigaction(saved.signal, &saved.previous, nullptr);
  gSaved.clear();
}

}  // namespace

PendingFiles::PendingFiles() {
  if (gLiving++ == 0) install();
}

PendingFiles::~PendingFiles() {
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (gOwners[slot] == this) release(slot);
  }
  if (--gLiving == 0) restore();
}

std::size_t PendingFiles::add(const std::string& path) noexcept {
  if (path.size() >= PATH_MAX) return kNoSlot;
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
