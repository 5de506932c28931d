#pragma once

#include <cstddef>
#include <string>

namespace textio {

// The temporary files that a run has made and not yet renamed or removed,
// and the stretches in which a file must not be cut short. One belongs to
// each run: its `main` makes it before any file.
//
// On POSIX, while anything is held (a pending file, or a hold), the signals
// that end a run from outside (a Ctrl-C, a kill, a dropped carrier, a timer
// or a limit) wait; once the last hold goes, the file is whole (renamed
// into place or removed) and a signal that came meanwhile ends the run as
// it would have ended it then. An ignored or blocked signal stays so, and a
// caller's own handler runs. A file-size limit becomes a failed write
// instead of a kill. On Windows, Ctrl-C, Ctrl-Break or closing the console
// remove the pending files first, then end the run as they would have;
// holds do nothing there.
class PendingFiles {
 public:
  // Not registered: nothing to release.
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

  PendingFiles();
  // Lets go of whatever this registry still holds.
  ~PendingFiles();
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;

  // Registers `path` and holds; gives the slot to release. On Windows it
  // gives kNoSlot where the path is too long or every slot is taken (the
  // file is then not removed on Ctrl-C, and nothing else changes); on POSIX
  // it never does.
  std::size_t add(const std::string& path) noexcept;
  // The file is renamed or removed: lets go of what `add` held.
  void release(std::size_t slot) noexcept;

  // Holds around a change that a signal must not cut half-way, such as a
  // file rewritten in place. Holds and added files count together, each
  // `letGo` matching one `hold`; only the last one lets the signals in.
  void hold() noexcept;
  void letGo() noexcept;

 private:
  int holds_ = 0;  // this registry's own, for its destructor (POSIX)
};

}  // namespace textio
