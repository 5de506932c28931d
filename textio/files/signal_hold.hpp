#pragma once

#include <string>

namespace textio {

// While one lives, the signals that would end the run from outside (a
// Ctrl-C, a kill, a dropped carrier, a timer or a limit) wait; once the
// last one goes, a signal that came meanwhile ends the run as it would
// have then. Holds nest and count together. An ignored or blocked signal
// stays so. Past a file-size limit a write fails instead of killing the
// run. On POSIX the signals are masked; on Windows a Ctrl-C, Ctrl-Break or
// closing the console waits in the control handler, which then removes the
// temporary files the holds name, and ends the run with a failing status.
class SignalHold {
 public:
  SignalHold() noexcept;
  // Also names a temporary file that must not outlive an ended run.
  explicit SignalHold(const std::string& temporary) noexcept;
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  // The temporary file is renamed or removed: it is no longer this hold's.
  void forget() noexcept;

 private:
  int slot_ = -1;
};

}  // namespace textio
