// The registry of pending files on POSIX: the ending signals are blocked
// while a file is pending, so none needs a handler or its path. Once the
// file is whole, a signal that came meanwhile does what it would have done.
#include <signal.h>

#include "pending_files.hpp"

namespace textio {
namespace {

// Every standard signal whose default ends the process and that arrives
// from outside: a Ctrl-C or Ctrl-\, a kill, a dropped carrier, a timer or
// a limit. Faults (SIGSEGV and the like) stay as they are, and so does
// SIGPIPE, which the console ignores so that a closed screen pipe does not
// stop the run: no file write raises it. The real-time signals are sent
// only to programs that ask for them.
const sigset_t& endingSignals() {
  static const sigset_t set = [] {
    sigset_t made;
    sigemptyset(&made);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                             SIGVTALRM, SIGPROF}) {
      sigaddset(&made, signal);
    }
#ifdef __linux__
    sigaddset(&made, SIGIO);
    sigaddset(&made, SIGPWR);
#ifdef SIGSTKFLT
    sigaddset(&made, SIGSTKFLT);
#endif
#endif
    return made;
  }();
  return set;
}

// Holds of every registry together, and the mask from before the first.
int gHolds = 0;
sigset_t gBefore;

// What any slot of ours looks like; POSIX keeps no paths.
constexpr std::size_t kHeld = 0;

}  // namespace

PendingFiles::PendingFiles() {
  // Past a file-size limit, a write fails with EFBIG and the run says so.
  // For the rest of the process: a run ends with its registry.
  static const bool ignored = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGXFSZ, &ignore, nullptr) == 0;
  }();
  (void)ignored;
}

PendingFiles::~PendingFiles() {
  while (holds_ > 0) letGo();
}

std::size_t PendingFiles::add(const std::string&) noexcept {
  hold();
  return kHeld;
}

void PendingFiles::release(std::size_t slot) noexcept {
  if (slot != kNoSlot) letGo();
}

void PendingFiles::hold() noexcept {
  ++holds_;
  if (gHolds++ == 0) ::sigprocmask(SIG_BLOCK, &endingSignals(), &gBefore);
}

void PendingFiles::letGo() noexcept {
  if (holds_ == 0) return;
  --holds_;
  // A signal that came meanwhile is delivered before this returns.
  if (--gHolds == 0) ::sigprocmask(SIG_SETMASK, &gBefore, nullptr);
}

}  // namespace textio
