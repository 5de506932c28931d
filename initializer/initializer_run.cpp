#include "initializer_run.hpp"

#include "nation_file.hpp"
#include "region_file.hpp"
#include "world_file.hpp"

namespace kazsetup {

void runInitializer(textio::Console& console, ClockSeconds clock, textio::FileSystem& fileSystem) {
  RandomSource random(clock);
  random.seedFromClockSeconds();
  console.printLine("RUNNING KAZMORAN INIT PROGRAM");
  console.printLine("COMPILED 04/05/90");
  writeRegionFile(random, fileSystem);
  writeNationFile(fileSystem);
  writeWorldFile(random, fileSystem);
  console.setColor(4, 0);
  console.printLine("INIT PROGRAM FINISHED. KAZMORAN IS READY TO PLAY!");
  console.printLine("IF THIS ISN'T THE FIRST TIME THIS HAS BEEN RUN YOU");
  console.printLine("MAY WANT TO DELETE THE NEWS.TXT FILE AND THE MSG*.*");
  console.printLine(" FILES, IF THEY EXIST");
}

}  // namespace kazsetup
