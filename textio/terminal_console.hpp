#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console.hpp"

namespace textio {

// The console on standard output, one at a time in a program. Whether that
// is a terminal is decided once at construction. On a terminal each call is
// written before it returns, a line in one write, and colours are shown.
// Otherwise (a log, a pipe) setColor writes nothing, so the text is plain,
// and the text is kept and written in one go, as a C program's output is:
// when flushed or destroyed, once it passes kKeptBytes, and before
// printErrorLine writes anything, so that a log of both outputs has them in
// the order they came. A failed write loses its text, never the run. If a
// colour was set, the terminal's default attributes come back when the
// console is destroyed, so the operator's prompt is not left coloured.
class TerminalConsole final : public Console {
 public:
  static constexpr std::size_t kKeptBytes = 4096;

  TerminalConsole();
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void printLine(std::string_view text) override;
  void setColor(int foreground, int background) override;
  void beep() override;

  // Writes the text kept so far.
  void flush() noexcept override;

  bool showsColor() const noexcept { return isTerminal_; }

 private:
  enum class Stream { output, error };

  // Keeps the text and its end after what is kept, or, when they would not
  // fit, writes it all at once; on a terminal, writes it now.
  void put(std::string_view text, std::string_view end = {}) noexcept;

  // The platform's own: writes the parts in order, in one call where the
  // system has one for them.
  static void writeParts(Stream stream, std::string_view first, std::string_view second = {},
                         std::string_view third = {}) noexcept;

  static const std::string_view kLineEnd;
  // The one whose text goes out before an error line.
  static TerminalConsole* live_;
  friend void printErrorLine(std::string_view first, std::string_view second) noexcept;

  bool isTerminal_ = false;
  bool colorSet_ = false;
  std::size_t keptSize_ = 0;
  std::array<char, kKeptBytes> kept_;
};

// The ANSI SGR sequence that selects PC palette colours, e.g. 4 on 0 gives
// "\x1b[31;40m". A number outside 0-15 is left out; with both out, "".
std::string ansiColorSequence(int foreground, int background);

// A Windows console's text attributes with the PC palette colours set: the
// console's own order is the PC palette's, foreground in bits 0-3 and
// background in bits 4-7. A number outside 0-15 keeps that half of
// `current`.
std::uint16_t consoleAttributes(std::uint16_t current, int foreground, int background);

// Writes one line to standard error, for a program's failure report, after
// the text the console has kept: `first` and then `second`. It needs no
// memory, so that a run that has none left can still say why it failed.
void printErrorLine(std::string_view first, std::string_view second = {}) noexcept;

// Memory held back for a run's failure report, from before the run needs
// any. The first allocation by operator new that fails lets it go and
// throws std::bad_alloc, so that the exception and its reason find the
// memory they need even where the address space is full and the runtime
// could not set aside its own for exceptions when the program started.
// One at a time in a program; a later failure throws as usual. held() is
// false when even the reserve could not be had: the run must then fail
// before it starts, without throwing.
class MemoryReserve {
 public:
  static constexpr std::size_t kBytes = 16 * 1024;

  MemoryReserve() noexcept;
  ~MemoryReserve();
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;

  bool held() const noexcept { return held_; }

 private:
  bool held_ = false;
};

}  // namespace textio
