#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "terminal_console.hpp"

namespace textio {
namespace {

constexpr std::string_view kResetAttributes = "\x1b[0m";

}  // namespace

const std::string_view TerminalConsole::kLineEnd = "\n";

TerminalConsole::TerminalConsole() : isTerminal_(::isatty(STDOUT_FILENO) == 1) {
  // Output that nobody reads any more (`kazsetup | head -1`) must not stop
  // the program between two of its files.
  std::signal(SIGPIPE, SIG_IGN);
  live_ = this;
}

TerminalConsole::~TerminalConsole() {
  if (colorSet_) put(kResetAttributes);
  flush();
  if (live_ == this) live_ = nullptr;
}

void TerminalConsole::setColor(int foreground, int background) {
  if (!isTerminal_) return;
  const std::string sequence = ansiColorSequence(foreground, background);
  if (sequence.empty()) return;
  put(sequence);
  colorSet_ = true;
}

// The console reports no failures: a closed or full output loses text, not
// the run.
void TerminalConsole::writeParts(Stream stream, std::string_view first, std::string_view second,
                                 std::string_view third) noexcept {
  const int fd = stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
  iovec parts[3];
  int count = 0;
  for (const std::string_view part : {first, second, third}) {
    if (!part.empty()) parts[count++] = {const_cast<char*>(part.data()), part.size()};
  }
  // One part goes by write(2), the call a C program's output makes.
  iovec* next = parts;
  while (count > 0) {
    const ssize_t written =
        count == 1 ? ::write(fd, next->iov_base, next->iov_len) : ::writev(fd, next, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    auto left = static_cast<std::size_t>(written);
    for (; count > 0 && left >= next->iov_len; --count, ++next) left -= next->iov_len;
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

}  // namespace textio
