#include "file_system.hpp"
#include "initializer_run.hpp"
#include "terminal_console.hpp"
#include "text_io_error.hpp"

// Arguments are ignored: the world is always the same shape.
int main() {
  textio::secureStandardDescriptors();
  textio::TerminalConsole console;
  try {
    kazsetup::runInitializer(console);
  } catch (const textio::TextIoError& error) {
    textio::printErrorLine(std::string("kazsetup: ") + error.what());
    return 1;
  }
  return 0;
}
