#pragma once

#include "console.hpp"
#include "platform.hpp"

namespace tolvek {

inline constexpr int kFailureBeepCount = 20;

// The whole run of tolvek: banner, then, holding the current folder, the
// conversion of DOOR.SYS, then the success and credits screen. On any
// TextIoError from the conversion, the lock's wait among them, or on
// running out of memory, it lets the folder go, shows "DOOR.SYS NOT FOUND"
// and 20 beeps instead, and then lets the error pass out, with DOOR.SYS as
// it was.
void runConverter(textio::Console& console, textio::FilePlatform& platform);

// What a run shows when there is too little memory even to begin it, so
// little that a failure could not be reported once it had begun: the banner
// and the failure screen, DOOR.SYS untouched. It needs no memory.
void showRunWithoutMemory(textio::Console& console);

}  // namespace tolvek
