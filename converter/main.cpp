#include <cerrno>
#include <cstring>
#include <new>

#include "command_line.hpp"
#include "converter_run.hpp"
#include "drop_file.hpp"
#include "platform.hpp"
#include "spaced_beep_console.hpp"
#include "system_platform.hpp"
#include "terminal_console.hpp"
#include "text_io_error.hpp"

namespace {

constexpr const char* kUsage[] = {
    "Usage: tolvek",
    "Rewrites the board's drop file DOOR.SYS in the current folder into the",
    "41-line layout the KAZMORAN game reads: its first 30 lines, then 11 fixed ones.",
    "Run it in the game's folder; it asks nothing. Other arguments are ignored,",
    "but an unknown one beginning with -- stops it before it touches a file.",
    "",
    "  --help, -h, -?, /?   show this help; no file is read or written",
    "  --version, -v, -V    show the version; no file is read or written",
    "",
    "Exit status: 0 when DOOR.SYS is converted; 1 when it could not be (no",
    "DOOR.SYS, fewer than 30 lines, or it could not be written), with the",
    "reason on standard error, and DOOR.SYS is then as it was; 2 for an",
    "unknown option.",
};

constexpr const char* kCannotConvert = "tolvek: cannot convert DOOR.SYS: ";

}  // namespace

// Arguments other than help and version are ignored. The failure screen is
// the board's caller's report of a conversion, and the reason goes to
// standard error for the board's log and the sysop; exit status 1 lets a
// board's batch file tell the two outcomes apart. Running out of memory
// anywhere is such a failure: the reason line needs no memory.
int main(int argc, char** argv) {
  textio::secureStandardDescriptors();
  // Redirected, its text goes out before an error line and at every return.
  textio::TerminalConsole terminal;
  const textio::MemoryReserve reserve;
  try {
    if (const auto status = textio::answerCommandLine(argc, argv, "tolvek", kUsage, terminal)) {
      return *status;
    }
    // Twenty bells at once sound as one; off a terminal nobody hears them.
    textio::SpacedBeepConsole spaced(terminal);
    textio::Console& console =
        terminal.showsColor() ? static_cast<textio::Console&>(spaced) : terminal;
    if (!reserve.held()) {
      tolvek::showRunWithoutMemory(console);
      textio::printErrorLine(kCannotConvert, std::strerror(ENOMEM));
      return 1;
    }
    textio::SystemPlatform platform;
    tolvek::runConverter(console, platform);
  } catch (const textio::TextIoError& error) {
    textio::printErrorLine("tolvek: ", error.what());
    return 1;
  } catch (const std::bad_alloc&) {
    textio::printErrorLine(kCannotConvert, std::strerror(ENOMEM));
    return 1;
  } catch (const std::exception& error) {
    textio::printErrorLine(kCannotConvert, error.what());
    return 1;
  }
  return 0;
}
