/*
 * Opens the world file, takes three draws and writes them as one line, so its bytes depend on
 * where the generator stands when called.
 */
#include "world_file.hpp"

#include <array>

#include "seq_file.hpp"

namespace kazsetup {

void writeWorldFile(RandomSource& random, textio::FileSet& files) {
  textio::SeqFile file(files);
  file.openOutput(files.folder().existingName(kWorldFileName, "cannot create"));
  WorldRecord world;
  // Separate statements fix which draw goes to which value.
  world.value1 = random.rollRange(10000);
  world.value2 = random.rollRange(10000);
  world.value3 = random.rollRange(10000);
  const std::array<std::int32_t, 4> line = {world.value1, world.value2, world.value3, world.value3};
  file.writeCommaList(line);
  file.close();
}

}  // namespace kazsetup
