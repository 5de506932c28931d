#include "world_file.hpp"

#include <array>

#include "seq_file.hpp"

namespace kazsetup {

void writeWorldFile(RandomSource& random, textio::FileSystem& fileSystem) {
  textio::SeqFile file(fileSystem);
  file.openOutput(textio::findExistingName(fileSystem, kWorldFileName));
  WorldRecord world;
  world.value1 = random.rollRange(10000);
  world.value2 = random.rollRange(10000);
  world.value3 = random.rollRange(10000);
  const std::array<std::int32_t, 4> line = {world.value1, world.value2, world.value3, world.value3};
  file.writeCommaList(line);
  file.close();
}

}  // namespace kazsetup
