#include "command_line.hpp"

namespace textio {

Request requestOf(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "/?") {
      return Request::help;
    }
    if (argument == "--version") return Request::version;
  }
  return Request::run;
}

std::string_view toolsVersion() { return KAZ_VERSION; }

}  // namespace textio
