#pragma once

// The two programs under test, as commands for runProgram.
#include "process.hpp"
#include "program_texts.hpp"

namespace testing_support {

inline std::vector<std::string> kazsetupCommand() {
  return programCommand(KAZSETUP_PATH, "kazsetup");
}

inline std::vector<std::string> tolvekCommand() { return programCommand(TOLVEK_PATH, "tolvek"); }

}  // namespace testing_support
