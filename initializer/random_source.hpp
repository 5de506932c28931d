#pragma once

#include <cstdint>
#include <optional>
#include <random>

namespace kazsetup {

// Gives the seconds (0-59) of the current local time of day.
using ClockSeconds = int (*)();

// The machine's clock.
int localClockSeconds();

// The initializer's only source of chance. The sequence depends on the seed
// alone and is the same on every platform: std::mt19937 seeded with the
// seconds, each uniform value (next output >> 8) * 2^-24. One per run; never
// copied, since a copy would hand out the same values twice.
class RandomSource {
 public:
  explicit RandomSource(ClockSeconds clock = localClockSeconds);
  RandomSource(const RandomSource&) = delete;
  RandomSource& operator=(const RandomSource&) = delete;

  // Reads the clock once and seeds with its seconds.
  void seedFromClockSeconds();
  void seed(std::uint32_t seconds);

  // The next u with 0 <= u < 1, in single precision.
  float nextUniform();

  // A whole number from 1 to span (span >= 1), from one uniform value.
  int rollRange(int span);

 private:
  ClockSeconds clock_;
  // Made by the first seed, not before it, so that a run seeds it once (a
  // seed is 624 steps). Draws before any seed use the generator's default.
  std::optional<std::mt19937> generator_;
};

// The whole-number part of u * span + 1, computed in double precision, where
// the product is exact: the fraction is dropped, never rounded.
int scaleToRange(float u, int span);

}  // namespace kazsetup
