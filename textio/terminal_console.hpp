#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console.hpp"

namespace textio {

// The console on standard output. Colours are shown only when standard
// output is a terminal, decided once at construction; otherwise setColor
// writes nothing, so a log or a pipe gets plain text. If a colour was set,
// the terminal's default attributes come back when the console is destroyed,
// so the operator's prompt is not left coloured.
class TerminalConsole final : public Console {
 public:
  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void printLine(std::string_view text) override;
  void setColor(int foreground, int background) override;
  void beep() override;

  bool showsColor() const noexcept { return isTerminal_; }

 private:
  bool isTerminal_ = false;
  bool colorSet_ = false;
};

// The ANSI SGR sequence that selects PC palette colours, e.g. 4 on 0 gives
// "\x1b[31;40m". A number outside 0-15 is left out; with both out, "".
std::string ansiColorSequence(int foreground, int background);

// A Windows console's text attributes with the PC palette colours set: the
// console's own order is the PC palette's, foreground in bits 0-3 and
// background in bits 4-7. A number outside 0-15 keeps that half of
// `current`.
std::uint16_t consoleAttributes(std::uint16_t current, int foreground, int background);

// Writes one line to standard error, for a program's failure report.
void printErrorLine(std::string_view text);

}  // namespace textio
