#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console.hpp"

namespace textio {

// What the operator asked of a program on its command line. Both programs
// do their one job whatever they are given, as batch files written for the
// old tools expect, except when asked for help or the version, or given an
// option of the long form that they do not know (a mistyped --version must
// not replace a game's files): those change nothing.
enum class Request { run, help, version, unknownOption };

// The first of --help, -h, -?, /? (help) and --version, -v, -V (version)
// among the arguments; otherwise Request::unknownOption where an argument
// begins with "--"; Request::run when there is none. The short version
// forms are the ones a sysop types by habit: taken for a run, they would
// replace the world being played.
Request requestOf(int argc, const char* const* argv);

// What --version shows after the program's name: "(kazmoran-tools) 1.0.0".
std::string_view toolsVersion();

// Where the program's manual is: its manual page on Linux, the README.txt
// that the zip holds beside the .exe on Windows.
std::string manualLine(std::string_view program);

// Shows `usage` and then manualLine(program) for help, or
// "<program> (kazmoran-tools) <version>" for the version, and gives the
// exit status 0; for an unknown option, writes "<program>: unknown option
// <it>", the usage and the manual line to standard error and gives 2;
// gives nothing, showing nothing, for a run.
std::optional<int> answerCommandLine(int argc, const char* const* argv, std::string_view program,
                                     std::span<const char* const> usage, Console& console);

}  // namespace textio
