#pragma once

// The two programs under test, as commands for runProgram, and the files
// they are run on.
#include "process.hpp"
#include "program_texts.hpp"

namespace testing_support {

// The fixture files' folder, with its slash.
inline const std::string kFixtures = KAZ_FIXTURES "/";

// The files kazsetup writes.
inline const std::vector<std::string> kWorldFiles = {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"};

inline std::vector<std::string> kazsetupCommand() {
  return programCommand(KAZSETUP_PATH, "kazsetup");
}

inline std::vector<std::string> tolvekCommand() { return programCommand(TOLVEK_PATH, "tolvek"); }

}  // namespace testing_support
