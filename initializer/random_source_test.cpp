/*
 * Checks the scaling of a uniform value to a whole number, and then the generator behind it. Known
 * inputs test the scaling at its edges. Pairs of sources with equal seeds must agree, pinned
 * values hold the sequence fixed, and a sweep over the seeds 0 to 59 checks the ranges.
 */
#include "random_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kazsetup {
namespace {

TEST(ScaleToRangeTest, DropsTheFractionAtTheEdges) {
  // The largest float below 1 is 1 - 2^-24; with span 10000, u * span + 1 is about 10000.9994,
  // which must still give 10000.
  const float belowOne = std::nextafter(1.0f, 0.0f);
  struct Case {
    float u;
    int span;
    int expected;
  };
  const Case cases[] = {
      {0.0f, 20, 1},       {0.0f, 10000, 1},    {belowOne, 20, 20}, {belowOne, 10000, 10000},
      {0.03125f, 20, 1},    // x = 1.625
      {0.984375f, 20, 20},  // x = 20.6875
      {0.5f, 20, 11},      {0.5f, 10000, 5001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.u << " span " << c.span);
    EXPECT_EQ(scaleToRange(c.u, c.span), c.expected);
  }
}

TEST(RandomSourceTest, TheSameSeedGivesTheSameDraws) {
  RandomSource a;
  RandomSource b;
  a.seed(7);
  b.seed(7);
  // 123 is as many draws as the region file (40 * 3) and the world file (3) take together.
  for (int i = 0; i < 123; ++i) ASSERT_EQ(a.rollRange(10000), b.rollRange(10000));
}

TEST(RandomSourceTest, SeedsFromTheClockSecondsOnly) {
  RandomSource fromClock([] { return 42; });
  RandomSource direct;
  fromClock.seedFromClockSeconds();
  direct.seed(42);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(fromClock.nextUniform(), direct.nextUniform());
}

// The sequence must not change between builds, compilers or platforms:
// every existing world was drawn from it.
TEST(RandomSourceTest, PinnedSequenceForSeedsZeroAndFiftyNine) {
  RandomSource zero;
  zero.seed(0);
  EXPECT_EQ(zero.nextUniform(), 0x1.18fe14p-1f);
  EXPECT_EQ(zero.rollRange(20), 12);
  RandomSource last;
  last.seed(59);
  EXPECT_EQ(last.rollRange(10000), 9241);
}

TEST(RandomSourceTest, DrawsStayWithinTheSpan) {
  RandomSource random;
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
    // Seeding again replaces the generator, so one object can start a new sequence for each seed.
    random.seed(seed);
    for (int i = 0; i < 2000; ++i) {
      const float u = random.nextUniform();
      ASSERT_GE(u, 0.0f);
      ASSERT_LT(u, 1.0f);
      const int draw = random.rollRange(20);
      ASSERT_GE(draw, 1);
      ASSERT_LE(draw, 20);
    }
  }
}

}  // namespace
}  // namespace kazsetup
