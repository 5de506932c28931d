#pragma once

#include <string_view>

namespace textio {

// What the operator asked of a program on its command line. Both programs
// do their one job whatever they are given, as batch files written for the
// old tools expect, except when asked for help or the version: those
// change nothing.
enum class Request { run, help, version };

// The first of --help, -h, -?, /? (help) and --version among the
// arguments; Request::run when there is none.
Request requestOf(int argc, const char* const* argv);

// What --version shows: "<program> (kazmoran-tools) <version>".
std::string_view toolsVersion();

}  // namespace textio
