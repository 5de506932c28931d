// On Windows a Ctrl-C, a Ctrl-Break or a closed console calls the
// control handler on a thread of its own while the run goes on. The
// handler waits for the holds, as a blocked signal waits on POSIX, then
// removes what they still name and ends the run.
#include <windows.h>

#include "platform_win32.hpp"
#include "signal_hold.hpp"

namespace textio {
namespace {

constexpr int kSlots = 8;
constexpr DWORD kMaxPath = 32768;
// Windows ends the process this long after a closed console, a log-off or
// a shut-down, handler or not: the handler stops waiting a little sooner,
// to remove the temporary files while it still can.
constexpr DWORD kClosingWaitMilliseconds = 4000;

// The temporary files the holds name, by full path: the handler may run
// after the current folder changed.
struct Slot {
  bool inUse = false;
  wchar_t path[kMaxPath];
};

SRWLOCK gGuard = SRWLOCK_INIT;
CONDITION_VARIABLE gHoldsGone = CONDITION_VARIABLE_INIT;
int gHolds = 0;
bool gEnding = false;
Slot gSlots[kSlots];

}  // namespace

BOOL WINAPI win32::endRunOnControl(DWORD event) {
  const bool closing = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
  ::AcquireSRWLockExclusive(&gGuard);
  gEnding = true;
  const DWORD started = ::GetTickCount();
  while (gHolds > 0) {
    const DWORD waited = ::GetTickCount() - started;
    if (closing && waited >= kClosingWaitMilliseconds) break;
    ::SleepConditionVariableSRW(&gHoldsGone, &gGuard,
                                closing ? kClosingWaitMilliseconds - waited : INFINITE, 0);
  }
  for (Slot& slot : gSlots) {
    if (slot.inUse) win32::removeName(slot.path);
  }
  // Not ExitProcess: the run's own thread must not go on to anything more,
  // and nothing is buffered that the end would flush.
  ::TerminateProcess(::GetCurrentProcess(), win32::kInterruptedStatus);
  ::ReleaseSRWLockExclusive(&gGuard);
  return TRUE;
}

void win32::handleConsoleControl() noexcept {
  static const bool installed = ::SetConsoleCtrlHandler(win32::endRunOnControl, TRUE) != 0;
  (void)installed;
}

SignalHold::SignalHold() noexcept {
  win32::handleConsoleControl();
  ::AcquireSRWLockExclusive(&gGuard);
  // Once the handler waits, nothing new begins; a hold within one that
  // lives goes on, for the outer one to end.
  while (gEnding && gHolds == 0) ::SleepConditionVariableSRW(&gHoldsGone, &gGuard, INFINITE, 0);
  ++gHolds;
  ::ReleaseSRWLockExclusive(&gGuard);
}

SignalHold::SignalHold(const std::string& temporary) noexcept : SignalHold() {
  const std::wstring full = [&]() -> std::wstring {
    try {
      return win32::fullPath(win32::wide(temporary));
    } catch (...) {
      return {};
    }
  }();
  // Past the slots or the length, the file is left behind by an ended
  // run, for a later run's sweep, and nothing else changes.
  if (full.empty() || full.size() >= kMaxPath) return;
  ::AcquireSRWLockExclusive(&gGuard);
  for (int index = 0; index < kSlots; ++index) {
    Slot& slot = gSlots[index];
    if (slot.inUse) continue;
    full.copy(slot.path, full.size());
    slot.path[full.size()] = L'\0';
    slot.inUse = true;
    slot_ = index;
    break;
  }
  ::ReleaseSRWLockExclusive(&gGuard);
}

SignalHold::~SignalHold() {
  ::AcquireSRWLockExclusive(&gGuard);
  if (slot_ >= 0) gSlots[slot_].inUse = false;
  if (--gHolds == 0) ::WakeAllConditionVariable(&gHoldsGone);
  // As a signal let in on POSIX, the event ends the run here: nothing
  // after the hold runs.
  while (gEnding && gHolds == 0) ::SleepConditionVariableSRW(&gHoldsGone, &gGuard, INFINITE, 0);
  ::ReleaseSRWLockExclusive(&gGuard);
}

void SignalHold::forget() noexcept {
  if (slot_ < 0) return;
  ::AcquireSRWLockExclusive(&gGuard);
  gSlots[slot_].inUse = false;
  ::ReleaseSRWLockExclusive(&gGuard);
  slot_ = -1;
}

}  // namespace textio
