#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console.hpp"

namespace textio {

// A console that keeps a transcript instead of showing anything, for tests.
// Each call becomes one entry: "line:<text>", "color:<fg>,<bg>" or "beep".
class RecordingConsole final : public Console {
 public:
  void printLine(std::string_view text) override;
  void setColor(int foreground, int background) override;
  void beep() override;

  const std::vector<std::string>& transcript() const noexcept { return transcript_; }

 private:
  std::vector<std::string> transcript_;
};

}  // namespace textio
