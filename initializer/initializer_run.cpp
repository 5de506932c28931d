#include "initializer_run.hpp"

#include "nation_file.hpp"
#include "region_file.hpp"
#include "signal_hold.hpp"
#include "world_file.hpp"

namespace kazsetup {
namespace {

// The three files are one world: a signal that would end the run waits
// until all three are written (or the run has failed), so that it never
// leaves some of them new and the others old.
void writeWorld(RandomSource& random, textio::Folder& folder) {
  const textio::SignalHold held;
  writeRegionFile(random, folder);
  writeNationFile(folder);
  writeWorldFile(random, folder);
}

}  // namespace

void runInitializer(textio::Console& console, ClockSeconds clock, textio::Folder& folder) {
  RandomSource random(clock);
  random.seedFromClockSeconds();
  console.printLine("RUNNING KAZMORAN INIT PROGRAM");
  console.printLine("COMPILED 04/05/90");
  writeWorld(random, folder);
  console.setColor(4, 0);
  console.printLine("INIT PROGRAM FINISHED. KAZMORAN IS READY TO PLAY!");
  console.printLine("IF THIS ISN'T THE FIRST TIME THIS HAS BEEN RUN YOU");
  console.printLine("MAY WANT TO DELETE THE NEWS.TXT FILE AND THE MSG*.*");
  console.printLine(" FILES, IF THEY EXIST");
}

}  // namespace kazsetup
