#pragma once

#include <cstddef>

#include "seq_file.hpp"

namespace tolvek {

inline constexpr const char* kDropFileName = "DOOR.SYS";
inline constexpr std::size_t kKeptLineCount = 30;

// Rewrites DOOR.SYS in the current folder (or the one file whose name
// matches it ignoring case): its first 30 lines, then the 11 fixed lines.
// Lines after the 30th are never read. On return the new file is on disk
// and `dropFile` is still open for output. A TextIoError from any step
// passes out, and DOOR.SYS (or its absence) is then as it was.
void convertDropFile(textio::SeqFile& dropFile);

}  // namespace tolvek
