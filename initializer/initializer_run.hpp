#pragma once

#include "console.hpp"
#include "folder.hpp"
#include "random_source.hpp"

namespace kazsetup {

// The whole run of kazsetup: seeds from the clock, shows the banner, writes
// REGIONS.DAT, NATIONS.DAT and WORLD.DAT in that order, then shows the
// closing lines in red on black. The first TextIoError stops the run and
// passes out: files finished before it stay, later ones are not touched,
// and the closing lines do not appear.
void runInitializer(textio::Console& console, ClockSeconds clock, textio::Folder& folder);

}  // namespace kazsetup
