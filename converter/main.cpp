#include "file_system.hpp"
#include "converter_run.hpp"
#include "terminal_console.hpp"
#include "text_io_error.hpp"

// Arguments are ignored. The failure screen is the whole report: exit
// status 1 lets a board's batch file tell the two outcomes apart.
int main() {
  textio::secureStandardDescriptors();
  textio::TerminalConsole console;
  try {
    tolvek::runConverter(console);
  } catch (const textio::TextIoError&) {
    return 1;
  }
  return 0;
}
