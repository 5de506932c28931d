#include "converter_run.hpp"
#include "file_system.hpp"
#include "spaced_beep_console.hpp"
#include "terminal_console.hpp"
#include "text_io_error.hpp"

// Arguments are ignored. The failure screen is the whole report: exit
// status 1 lets a board's batch file tell the two outcomes apart.
int main() {
  textio::secureStandardDescriptors();
  textio::TerminalConsole terminal;
  // Twenty bells at once sound as one; off a terminal nobody hears them.
  textio::SpacedBeepConsole spaced(terminal);
  textio::Console& console = terminal.showsColor() ? static_cast<textio::Console&>(spaced)
                                                   : terminal;
  try {
    tolvek::runConverter(console);
  } catch (const textio::TextIoError&) {
    return 1;
  }
  return 0;
}
