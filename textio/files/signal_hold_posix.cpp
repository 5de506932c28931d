// On POSIX the ending signals are blocked while anything is held, so none
// needs a handler or a temporary file's path: once the last hold goes, a
// signal that came meanwhile does what it would have done.
#include <signal.h>

#include "signal_hold.hpp"

namespace textio {
namespace {

// Every standard signal whose default ends the process and that arrives
// from outside: a Ctrl-C or Ctrl-\, a kill, a dropped carrier, a timer or
// a limit. Faults (SIGSEGV and the like) stay as they are, and so does
// SIGPIPE, which the console ignores so that a closed screen pipe does not
// stop the run: no file write raises it. The real-time signals are sent
// only to programs that ask for them.
sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF}) {
    sigaddset(&set, signal);
  }
#ifdef __linux__
  sigaddset(&set, SIGIO);
  sigaddset(&set, SIGPWR);
#ifdef SIGSTKFLT
  sigaddset(&set, SIGSTKFLT);
#endif
#endif
  return set;
}

// The signal mask is the process's, so the count of holds is too.
int gHolds = 0;
sigset_t gBefore;

}  // namespace

SignalHold::SignalHold() noexcept {
  if (gHolds++ > 0) return;
  // Past a file-size limit, a write fails with EFBIG and the run says so.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  const sigset_t ending = endingSignals();
  ::sigprocmask(SIG_BLOCK, &ending, &gBefore);
}

SignalHold::SignalHold(const std::string&) noexcept : SignalHold() {}

// A signal that came meanwhile is delivered before this returns.
SignalHold::~SignalHold() {
  if (--gHolds == 0) ::sigprocmask(SIG_SETMASK, &gBefore, nullptr);
}

void SignalHold::forget() noexcept { slot_ = -1; }

}  // namespace textio
