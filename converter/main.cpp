#include "command_line.hpp"
#include "converter_run.hpp"
#include "file_system.hpp"
#include "spaced_beep_console.hpp"
#include "terminal_console.hpp"
#include "text_io_error.hpp"

namespace {

constexpr const char* kUsage[] = {
    "Usage: tolvek",
    "Rewrites the board's drop file DOOR.SYS in the current folder into the",
    "41-line layout the KAZMORAN game reads: its first 30 lines, then 11 fixed ones.",
    "Run it in the game's folder; it asks nothing, and other arguments are ignored.",
    "",
    "  --help, -h, -?, /?   show this help; no file is read or written",
    "  --version            show the version; no file is read or written",
    "",
    "Exit status: 0 when DOOR.SYS is converted; 1 when it could not be (no",
    "DOOR.SYS, fewer than 30 lines, or it could not be written), and DOOR.SYS",
    "is then as it was.",
    "Manual: man tolvek",
};

}  // namespace

// Arguments other than help and version are ignored. The failure screen is
// the whole report: exit status 1 lets a board's batch file tell the two
// outcomes apart.
int main(int argc, char** argv) {
  textio::secureStandardDescriptors();
  textio::TerminalConsole terminal;
  if (textio::answerHelpOrVersion(argc, argv, "tolvek", kUsage, terminal)) return 0;
  // Twenty bells at once sound as one; off a terminal nobody hears them.
  textio::SpacedBeepConsole spaced(terminal);
  textio::Console& console =
      terminal.showsColor() ? static_cast<textio::Console&>(spaced) : terminal;
  try {
    tolvek::runConverter(console);
  } catch (const textio::TextIoError&) {
    return 1;
  }
  return 0;
}
