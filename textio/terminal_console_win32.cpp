#include <windows.h>

#include <string>

#include "terminal_console.hpp"

namespace textio {
namespace {

constexpr std::string_view kResetAttributes = "\x1b[0m";

// The console reports no failures: a closed or full output loses text, not
// the run.
void writeAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

HANDLE standardOutput() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

// Where the console takes escape sequences (Windows 10 and later) it gets
// the same ones as a terminal elsewhere; an older console gets the palette
// number as its own text attribute.
enum class ColorMode { none, sequences, attributes };

ColorMode colorMode = ColorMode::none;
WORD originalAttributes = 0;
DWORD originalMode = 0;

}  // namespace

TerminalConsole::TerminalConsole() {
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
    if (colorSet_) writeAll(standardOutput(), kResetAttributes);
    ::SetConsoleMode(standardOutput(), originalMode);
  } else if (colorMode == ColorMode::attributes && colorSet_) {
    ::SetConsoleTextAttribute(standardOutput(), originalAttributes);
  }
}

void TerminalConsole::printLine(std::string_view text) {
  // Text lines on Windows end in CR LF, in a console and in a log alike.
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line += "\r\n";
  writeAll(standardOutput(), line);
}

void TerminalConsole::setColor(int foreground, int background) {
  if (colorMode == ColorMode::sequences) {
    const std::string sequence = ansiColorSequence(foreground, background);
    if (sequence.empty()) return;
    writeAll(standardOutput(), sequence);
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

void TerminalConsole::beep() { writeAll(standardOutput(), "\a"); }

void printErrorLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  writeAll(::GetStdHandle(STD_ERROR_HANDLE), line);
}

}  // namespace textio
