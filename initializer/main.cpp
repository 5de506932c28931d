#include <cerrno>
#include <cstring>
#include <new>

#include "command_line.hpp"
#include "initializer_run.hpp"
#include "platform.hpp"
#include "system_platform.hpp"
#include "terminal_console.hpp"
#include "text_io_error.hpp"

namespace {

constexpr const char* kUsage[] = {
    "Usage: kazsetup",
    "Writes the KAZMORAN game's starting world into the current folder:",
    "REGIONS.DAT, NATIONS.DAT and WORLD.DAT, replacing any earlier ones, which",
    "it keeps as REGIONS.BAK, NATIONS.BAK and WORLD.BAK.",
    "Run it in the game's folder; it asks nothing. Other arguments are ignored,",
    "but an unknown one beginning with -- stops it before it touches a file.",
    "",
    "  --help, -h, -?, /?   show this help; no file is read or written",
    "  --version, -v, -V    show the version; no file is read or written",
    "",
    "Exit status: 0 when all three files are written; 1 when one could not be,",
    "with the reason on standard error, and the old world is then as it was;",
    "2 for an unknown option.",
};

constexpr const char* kCannotWrite = "kazsetup: cannot write the world: ";

}  // namespace

// Arguments other than help and version are ignored: the world is always
// the same shape. A failure, running out of memory anywhere included, is
// told on one line, which needs no memory, and the old world is as it was.
int main(int argc, char** argv) {
  textio::secureStandardDescriptors();
  // Redirected, its text goes out before an error line and at every return.
  textio::TerminalConsole console;
  const textio::MemoryReserve reserve;
  try {
    if (const auto status = textio::answerCommandLine(argc, argv, "kazsetup", kUsage, console)) {
      return *status;
    }
    // Too little memory to be sure of reporting a failure: no file is
    // touched.
    if (!reserve.held()) {
      textio::printErrorLine(kCannotWrite, std::strerror(ENOMEM));
      return 1;
    }
    textio::SystemPlatform platform;
    kazsetup::runInitializer(console, kazsetup::localClockSeconds, platform);
  } catch (const textio::TextIoError& error) {
    textio::printErrorLine("kazsetup: ", error.what());
    return 1;
  } catch (const std::bad_alloc&) {
    textio::printErrorLine(kCannotWrite, std::strerror(ENOMEM));
    return 1;
  } catch (const std::exception& error) {
    textio::printErrorLine(kCannotWrite, error.what());
    return 1;
  }
  return 0;
}
