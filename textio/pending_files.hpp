#pragma once

#include <cstddef>
#include <string>

namespace textio {

// The temporary files that a run has made and not yet renamed or removed.
// A signal that ends the run (on Windows, Ctrl-C, Ctrl-Break or closing the
// console) removes them first, then ends the run as it would have ended;
// so a killed run leaves none behind. One belongs to each run: its `main`
// makes it before any file, and it is the one the handlers see until it is
// destroyed. A file-size limit becomes a failed write instead of a kill.
class PendingFiles {
 public:
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

  PendingFiles();
  ~PendingFiles();
  PendingFiles(const PendingFiles&) = delete;
  PendingFiles& operator=(const PendingFiles&) = delete;

  // Registers `path`; gives the slot to release, or kNoSlot where the path
  // is too long or every slot is taken (the file is then not removed on a
  // signal, and nothing else changes).
  std::size_t add(const std::string& path) noexcept;
  // The file is renamed or removed: a signal no longer touches it.
  void release(std::size_t slot) noexcept;
};

}  // namespace textio
