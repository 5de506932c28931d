#pragma once

#include <cstdint>

#include "random_source.hpp"
#include "replace.hpp"

namespace kazsetup {

inline constexpr const char* kWorldFileName = "WORLD.DAT";

struct WorldRecord {
  std::int32_t value1 = 0;
  std::int32_t value2 = 0;
  std::int32_t value3 = 0;
};

// Writes WORLD.DAT (or the one file that matches it ignoring case) into
// `files`: one
// comma-list line of three draws (span 10000), the
// third repeated: "65,830,10000,10000". The draws come after the file is
// open. Throws TextIoError.
void writeWorldFile(RandomSource& random, textio::FileSet& files);

}  // namespace kazsetup
