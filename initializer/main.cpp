#include "command_line.hpp"
#include "folder.hpp"
#include "initializer_run.hpp"
#include "nation_file.hpp"
#include "platform.hpp"
#include "region_file.hpp"
#include "system_platform.hpp"
#include "terminal_console.hpp"
#include "text_io_error.hpp"
#include "world_file.hpp"

namespace {

constexpr const char* kUsage[] = {
    "Usage: kazsetup",
    "Writes the KAZMORAN game's starting world into the current folder:",
    "REGIONS.DAT, NATIONS.DAT and WORLD.DAT, replacing any earlier ones.",
    "Run it in the game's folder; it asks nothing, and other arguments are ignored.",
    "",
    "  --help, -h, -?, /?   show this help; no file is read or written",
    "  --version            show the version; no file is read or written",
    "",
    "Exit status: 0 when all three files are written; 1 when one could not be,",
    "with the reason on standard error.",
};

}  // namespace

// Arguments other than help and version are ignored: the world is always
// the same shape. The run holds its folder throughout, so that two runs
// never mix their worlds.
int main(int argc, char** argv) {
  textio::secureStandardDescriptors();
  // Redirected, its text goes out before an error line and at every return.
  textio::TerminalConsole console;
  if (textio::answerHelpOrVersion(argc, argv, "kazsetup", kUsage, console)) return 0;
  textio::SystemPlatform platform;
  try {
    textio::Folder folder(
        platform, {kazsetup::kRegionFileName, kazsetup::kNationFileName, kazsetup::kWorldFileName});
    kazsetup::runInitializer(console, kazsetup::localClockSeconds, folder);
  } catch (const textio::TextIoError& error) {
    textio::printErrorLine(std::string("kazsetup: ") + error.what());
    return 1;
  }
  return 0;
}
