#pragma once

#include "console.hpp"
#include "folder.hpp"

namespace tolvek {

inline constexpr int kFailureBeepCount = 20;

// The whole run of tolvek: banner, conversion of DOOR.SYS, then the success
// and credits screen. On any TextIoError from the conversion it shows
// "DOOR.SYS NOT FOUND" and 20 beeps instead, and then lets the error pass
// out, with DOOR.SYS as it was.
void runConverter(textio::Console& console, textio::Folder& folder);

}  // namespace tolvek
