#pragma once

#include "console.hpp"
#include "platform.hpp"
#include "random_source.hpp"

namespace kazsetup {

inline constexpr const char* kRegionBackupName = "REGIONS.BAK";
inline constexpr const char* kNationBackupName = "NATIONS.BAK";
inline constexpr const char* kWorldBackupName = "WORLD.BAK";

// The whole run of kazsetup: seeds from the clock, shows the banner, holds
// the current folder, writes REGIONS.DAT, NATIONS.DAT and WORLD.DAT in that
// order as one set (replaceFiles), the old ones kept as REGIONS.BAK,
// NATIONS.BAK and WORLD.BAK, then shows the closing lines in red on black.
// The first TextIoError stops the run and passes out, the closing lines not
// shown: until the new files take their names, the old world is as it was.
void runInitializer(textio::Console& console, ClockSeconds clock, textio::FilePlatform& platform);

}  // namespace kazsetup
