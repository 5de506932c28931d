#include "initializer_run.hpp"

#include <cerrno>
#include <new>

#include "folder.hpp"
#include "nation_file.hpp"
#include "region_file.hpp"
#include "replace.hpp"
#include "text_io_error.hpp"
#include "world_file.hpp"

namespace kazsetup {
namespace {

// The three files are one world, and the world they replace is kept: a
// game that ran for months must survive a run by mistake.
void writeWorld(RandomSource& random, textio::FilePlatform& platform) {
  textio::Folder folder(platform, {kRegionFileName, kNationFileName, kWorldFileName},
                        {kRegionBackupName, kNationBackupName, kWorldBackupName});
  textio::FileSet world(folder, {{kRegionFileName, kRegionBackupName},
                                 {kNationFileName, kNationBackupName},
                                 {kWorldFileName, kWorldBackupName}});
  writeRegionFile(random, world);
  writeNationFile(world);
  writeWorldFile(random, world);
  world.replace();
}

}  // namespace

void runInitializer(textio::Console& console, ClockSeconds clock, textio::FilePlatform& platform) {
  RandomSource random(clock);
  random.seedFromClockSeconds();
  console.printLine("RUNNING KAZMORAN INIT PROGRAM");
  console.printLine("COMPILED 04/05/90");
  // Shown before the folder is waited for or a file is touched.
  console.flush();
  try {
    writeWorld(random, platform);
  } catch (const std::bad_alloc&) {
    throw textio::TextIoError::system("cannot write", "the world", ENOMEM);
  }
  console.setColor(4, 0);
  console.printLine("INIT PROGRAM FINISHED. KAZMORAN IS READY TO PLAY!");
  console.printLine("IF THIS ISN'T THE FIRST TIME THIS HAS BEEN RUN YOU");
  console.printLine("MAY WANT TO DELETE THE NEWS.TXT FILE AND THE MSG*.*");
  console.printLine(" FILES, IF THEY EXIST");
}

}  // namespace kazsetup
