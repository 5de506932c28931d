/*
 * Sorts a program's arguments into one request and answers those that need no run:
 * answerCommandLine asks requestOf, prints, and returns an exit status, or no value when the
 * caller is to go on.
 */
#include "command_line.hpp"

#include "terminal_console.hpp"

namespace textio {

Request requestOf(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h" || argument == "-?" || argument == "/?") {
      return Request::help;
    }
    if (argument == "--version" || argument == "-v" || argument == "-V") return Request::version;
  }
  // A second pass, so that help or version wins wherever it stands: "--bogus -h" gives help. A
  // bare "--" counts as unknown, while "-x" leads to a run.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--")) return Request::unknownOption;
  }
  return Request::run;
}

std::string_view toolsVersion() { return KAZ_VERSION; }

std::string manualLine(std::string_view program) {
#ifdef _WIN32
  return "Manual: README.txt, beside " + std::string(program) + ".exe";
#else
  return "Manual: man " + std::string(program);
#endif
}

std::optional<int> answerCommandLine(int argc, const char* const* argv, std::string_view program,
                                     std::span<const char* const> usage, Console& console) {
  switch (requestOf(argc, argv)) {
    case Request::help:
      for (const char* line : usage) console.printLine(line);
      console.printLine(manualLine(program));
      return 0;
    case Request::version:
      console.printLine(std::string(program) + " (kazmoran-tools) " + std::string(toolsVersion()));
      return 0;
    case Request::unknownOption:
      // requestOf gives only the kind, so the option is searched for again; the first "--"
      // argument is an unknown one, as --help or --version would have won.
      for (int i = 1; i < argc; ++i) {
        if (!std::string_view(argv[i]).starts_with("--")) continue;
        printErrorLine(std::string(program) + ": unknown option " + argv[i]);
        break;
      }
      for (const char* line : usage) printErrorLine(line);
      printErrorLine(manualLine(program));
      return 2;
    case Request::run:
      break;
  }
  // Empty rather than 0, which is the status of an answered help or version.
  return std::nullopt;
}

}  // namespace textio
