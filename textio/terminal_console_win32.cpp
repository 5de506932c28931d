#include <windows.h>

#include <string>

#include "terminal_console.hpp"

namespace textio {
namespace {

constexpr std::string_view kResetAttributes = "\x1b[0m";

HANDLE standardOutput() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

// Where the console takes escape sequences (Windows 10 and later) it gets
// the same ones as a terminal elsewhere; an older console gets the palette
// number as its own text attribute.
enum class ColorMode { none, sequences, attributes };

ColorMode colorMode = ColorMode::none;
WORD originalAttributes = 0;
DWORD originalMode = 0;

}  // namespace

// Text lines on Windows end in CR LF, in a console and in a log alike.
const std::string_view TerminalConsole::kLineEnd = "\r\n";

TerminalConsole::TerminalConsole() {
  live_ = this;
  isTerminal_ = ::GetConsoleMode(standardOutput(), &originalMode) != 0;
  if (!isTerminal_) return;
  if (::SetConsoleMode(standardOutput(), originalMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    colorMode = ColorMode::sequences;
    return;
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(standardOutput(), &info)) {
    originalAttributes = info.wAttributes;
    colorMode = ColorMode::attributes;
  }
}

// The console is the operator's, shared with the shell: its mode and
// colours go back as they were.
TerminalConsole::~TerminalConsole() {
  if (colorMode == ColorMode::sequences) {
    if (colorSet_) put(kResetAttributes);
    ::SetConsoleMode(standardOutput(), originalMode);
  } else if (colorMode == ColorMode::attributes && colorSet_) {
    ::SetConsoleTextAttribute(standardOutput(), originalAttributes);
  }
  flush();
  if (live_ == this) live_ = nullptr;
}

void TerminalConsole::setColor(int foreground, int background) {
  if (colorMode == ColorMode::sequences) {
    const std::string sequence = ansiColorSequence(foreground, background);
    if (sequence.empty()) return;
    put(sequence);
    colorSet_ = true;
  } else if (colorMode == ColorMode::attributes) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(standardOutput(), &info)) return;
    const WORD attributes = consoleAttributes(info.wAttributes, foreground, background);
    if (attributes == info.wAttributes) return;
    ::SetConsoleTextAttribute(standardOutput(), attributes);
    colorSet_ = true;
  }
}

// The console reports no failures: a closed or full output loses text, not
// the run. A pipe or a console takes one buffer a call; more than one part
// comes only with text longer than what is kept.
void TerminalConsole::writeParts(Stream stream, std::string_view first, std::string_view second,
                                 std::string_view third) noexcept {
  const HANDLE handle =
      ::GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  for (std::string_view bytes : {first, second, third}) {
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
          written == 0) {
        return;
      }
      bytes.remove_prefix(written);
    }
  }
}

}  // namespace textio
