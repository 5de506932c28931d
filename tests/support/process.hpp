#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int exitCode = -1;      // the exit status, or -1 if the program died
  int signal = 0;         // the signal that ended it, if any
  std::string output;     // standard output (and, on a terminal, errors too)
  std::string errors;     // standard error, when not on a terminal
};

enum class Screen { pipe, terminal };

// Who runs it: the tests' own user, or an unprivileged one (nobody), for
// whom permission bits hold even when the tests run as root.
enum class User { current, nobody };

// Runs a program in `folder` as an operator would, with no standard input.
// With Screen::terminal its standard output and error are a pseudo-terminal
// that passes bytes through untranslated. `argv[0]` is the program's path.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::string& folder,
                         Screen screen = Screen::pipe,
                         User user = User::current);

// Whether a program of that name is on the PATH.
bool onPath(const std::string& program);

}  // namespace testing_support
