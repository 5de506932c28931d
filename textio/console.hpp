#pragma once

#include <string_view>

namespace textio {

// The program's text screen. Colour numbers are those of the 16-colour PC
// text palette (0 black, 2 green, 4 red, 9 light blue, 11 light cyan, ...).
// On a terminal each call has taken effect before it returns; on a
// redirected output (a log, a pipe) its text may be kept and written later,
// at the latest when the console is flushed or destroyed, and before any
// error line. None reports a failure.
class Console {
 public:
  virtual ~Console() = default;

  // Shows the text, leading blanks and all, then moves to the next line.
  virtual void printLine(std::string_view text) = 0;

  // Colours for the text shown from now on; earlier text keeps its colours.
  // A number outside 0-15 leaves that colour as it was.
  virtual void setColor(int foreground, int background) = 0;

  // One short beep; nothing is shown.
  virtual void beep() = 0;

  // Writes out what is kept, before a step that may take a while; a
  // console that keeps nothing has nothing to do.
  virtual void flush() noexcept {}
};

}  // namespace textio
