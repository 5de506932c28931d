#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "console.hpp"

namespace textio {

// A steady clock that can wait, for pacing what reaches the screen.
class PacingClock {
 public:
  virtual ~PacingClock() = default;
  // Steady time from any origin.
  virtual std::chrono::nanoseconds now() = 0;
  virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
};

// The machine's own steady clock.
PacingClock& systemPacingClock();

// A console whose beeps are spaced so that each is heard: terminals merge
// bells that come faster than a few a second, so twenty in a row would
// sound as one. Lines and colours pass straight through; a beep waits until
// kBeepSpacing has passed since the one before.
class SpacedBeepConsole final : public Console {
 public:
  static constexpr std::chrono::milliseconds kBeepSpacing{250};

  explicit SpacedBeepConsole(Console& inner, PacingClock& clock = systemPacingClock())
      : inner_(inner), clock_(clock) {}

  void printLine(std::string_view text) override { inner_.printLine(text); }
  void setColor(int foreground, int background) override {
    inner_.setColor(foreground, background);
  }
  void beep() override;
  void flush() noexcept override { inner_.flush(); }

 private:
  Console& inner_;
  PacingClock& clock_;
  std::optional<std::chrono::nanoseconds> lastBeep_;
};

}  // namespace textio
