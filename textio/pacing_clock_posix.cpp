/*
 * Tells the time and sleeps for the paced console through POSIX calls. The clock is monotonic, so
 * setting the system's time does not disturb the pacing.
 */
#include <time.h>

#include <cerrno>

#include "spaced_beep_console.hpp"

namespace textio {
namespace {

class PosixPacingClock final : public PacingClock {
 public:
  std::chrono::nanoseconds now() override {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  }

  void sleepFor(std::chrono::nanoseconds duration) override {
    // Split because nanosleep refuses a nanosecond part of a full second or more: 1.5 s becomes 1
    // s and 500,000,000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec left{static_cast<time_t>(seconds.count()),
                  static_cast<long>((duration - seconds).count())};
    // An interrupted sleep writes the remaining time back into `left`, so the next round sleeps
    // only for the rest.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

PacingClock& systemPacingClock() {
  static PosixPacingClock clock;
  return clock;
}

}  // namespace textio
