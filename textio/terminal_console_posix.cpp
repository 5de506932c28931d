#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "terminal_console.hpp"

namespace textio {
namespace {

constexpr std::string_view kResetAttributes = "\x1b[0m";

// The console reports no failures: a closed or full output loses text, not
// the run.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

}  // namespace

TerminalConsole::TerminalConsole() : isTerminal_(::isatty(STDOUT_FILENO) == 1) {
  // Output that nobody reads any more (`kazsetup | head -1`) must not stop
  // the program between two of its files.
  std::signal(SIGPIPE, SIG_IGN);
}

TerminalConsole::~TerminalConsole() {
  if (colorSet_) writeAll(STDOUT_FILENO, kResetAttributes);
}

void TerminalConsole::printLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  writeAll(STDOUT_FILENO, line);
}

void TerminalConsole::setColor(int foreground, int background) {
  if (!isTerminal_) return;
  const std::string sequence = ansiColorSequence(foreground, background);
  if (sequence.empty()) return;
  writeAll(STDOUT_FILENO, sequence);
  colorSet_ = true;
}

void TerminalConsole::beep() { writeAll(STDOUT_FILENO, "\a"); }

void printErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeAll(STDERR_FILENO, line);
}

}  // namespace textio
