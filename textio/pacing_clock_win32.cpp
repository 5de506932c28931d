/*
 * Tells the time since the system started and sleeps for the paced console, both in whole
 * milliseconds.
 */
#include <windows.h>

#include "spaced_beep_console.hpp"

namespace textio {
namespace {

class Win32PacingClock final : public PacingClock {
 public:
  std::chrono::nanoseconds now() override { return std::chrono::milliseconds(::GetTickCount64()); }

  // Rounds up, so 1.2 ms asks for 2; rounding down would cut waits short and turn one below a
  // millisecond into none.
  void sleepFor(std::chrono::nanoseconds duration) override {
    ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(duration).count()));
  }
};

}  // namespace

PacingClock& systemPacingClock() {
  static Win32PacingClock clock;
  return clock;
}

}  // namespace textio
