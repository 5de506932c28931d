#include "random_source.hpp"

namespace kazsetup {

RandomSource::RandomSource(ClockSeconds clock) : clock_(clock) {}

void RandomSource::seedFromClockSeconds() { seed(static_cast<std::uint32_t>(clock_())); }

void RandomSource::seed(std::uint32_t seconds) { generator_.emplace(seconds); }

float RandomSource::nextUniform() {
  if (!generator_) [[unlikely]]
    generator_.emplace();
  // 24 bits fill a float's mantissa exactly, so u never rounds up to 1.
  return static_cast<float>((*generator_)() >> 8) * 0x1p-24f;
}

int RandomSource::rollRange(int span) { return scaleToRange(nextUniform(), span); }

int scaleToRange(float u, int span) {
  return static_cast<int>(static_cast<double>(u) * span + 1.0);
}

}  // namespace kazsetup
