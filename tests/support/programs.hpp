#pragma once

// The two programs under test, as commands for runProgram.
#include "process.hpp"

namespace testing_support {

inline std::vector<std::string> kazsetupCommand() {
  return programCommand(KAZSETUP_PATH, "kazsetup.exe");
}

inline std::vector<std::string> tolvekCommand() {
  return programCommand(TOLVEK_PATH, "tolvek.exe");
}

// Appends `more` to `command`.
inline std::vector<std::string> operator+(std::vector<std::string> command,
                                          const std::vector<std::string>& more) {
  command.insert(command.end(), more.begin(), more.end());
  return command;
}

}  // namespace testing_support
