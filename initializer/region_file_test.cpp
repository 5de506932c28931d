/*
 * Checks the region file by chosen lines, by replaying its draws with a second generator, and byte
 * for byte against a stored fixture. Fixed seeds stand in for the clock, so a test sees the same
 * file on every run. The shared helper writes and reads by bare file name, so a test makes its
 * temporary folder before calling it.
 */
#include "region_file.hpp"

#include <gtest/gtest.h>

#include "number_forms.hpp"
#include "temp_dir.hpp"

namespace kazsetup {
namespace {

using testing_support::crlfLines;
using testing_support::readBytes;
using testing_support::ScopedTempDir;

std::vector<std::string> regionLinesForSeed(std::uint32_t seed) {
  RandomSource random;
  random.seed(seed);
  testing_support::SystemFolder run({kRegionFileName});
  textio::FileSet files(run);
  writeRegionFile(random, files);
  files.replace();
  return crlfLines(readBytes(kRegionFileName));
}

// Line n of the file, counted from 1 as the game counts.
struct Anchor {
  std::size_t line;
  const char* text;
};

TEST(RegionFileTest, AnchoredLinesOfTheLayout) {
  ScopedTempDir folder;
  const auto lines = regionLinesForSeed(7);
  ASSERT_EQ(lines.size(), 840u);
  // A line number is 21 * (region - 1) plus the line within the record: 421 is 21 * 20 + 1, the
  // name of region 21, the first unowned one, and 186 to 189 are region 9's four empty adjacency
  // slots.
  const Anchor anchors[] = {
      {1, "Eastern US"}, {2, "1"},       {3, "20000"},
      {17, "N"},         {18, "23"},     {19, "22"},
      {20, "NONE"},      {21, "NONE"},   {22, "Germany"},
      {23, "2"},         {144, "36"},    {145, "NONE"},
      {186, "NONE"},     {187, "NONE"},  {188, "NONE"},
      {189, "NONE"},     {191, "10"},    {421, "Western Canada"},
      {422, "0"},        {423, "10000"}, {428, "O"},
      {429, ".99"},      {430, ".00"},   {431, ".03"},
      {433, "1"},        {437, "N"},     {820, "Kola"},
      {821, "0"},        {837, "8"},     {838, "35"},
      {839, "5"},        {840, "36"},
  };
  for (const Anchor& a : anchors) {
    EXPECT_EQ(lines[a.line - 1], a.text) << "line " << a.line;
  }
}

TEST(RegionFileTest, RegionKTakesDraws3kMinus2To3k) {
  ScopedTempDir folder;
  const auto lines = regionLinesForSeed(31);
  ASSERT_EQ(lines.size(), 840u);
  // Rolled in step with the file's lines, so a missing or extra draw in the writer would shift the
  // values after it.
  RandomSource expected;
  expected.seed(31);
  for (int k = 1; k <= kRegionCount; ++k) {
    SCOPED_TRACE(k);
    const std::size_t record = static_cast<std::size_t>(21 * (k - 1));
    for (std::size_t line = 14; line <= 16; ++line) {
      const int draw = expected.rollRange(20);
      // A roll of 1 to 20 becomes 11 to 30 in a home region, 6 to 25 in an unowned one.
      const std::string wanted =
          isHomeRegion(k) ? textio::formatNumberText(draw + 10) : textio::formatPrinted(draw + 5);
      EXPECT_EQ(lines[record + line - 1], wanted);
    }
  }
}

TEST(RegionFileTest, SeedsDifferOnlyInTheDrawnLines) {
  ScopedTempDir folder;
  const auto a = regionLinesForSeed(0);
  const auto b = regionLinesForSeed(59);
  ASSERT_EQ(a.size(), 840u);
  ASSERT_EQ(b.size(), 840u);
  // Two seeds may agree on single draws by chance, so one difference anywhere is enough.
  bool anyDiffers = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Index 433 gives 433 % 21 + 1 = 14, region 21's first drawn line.
    const std::size_t recordLine = i % 21 + 1;
    if (recordLine >= 14 && recordLine <= 16) {
      anyDiffers = anyDiffers || a[i] != b[i];
    } else {
      EXPECT_EQ(a[i], b[i]) << "line " << i + 1;
    }
  }
  EXPECT_TRUE(anyDiffers);
}

TEST(RegionFileTest, WholeFileForSeedSeven) {
  ScopedTempDir folder;
  RandomSource random;
  random.seed(7);
  testing_support::SystemFolder run({kRegionFileName});
  textio::FileSet files(run);
  writeRegionFile(random, files);
  files.replace();
  EXPECT_EQ(readBytes(kRegionFileName), readBytes(KAZ_FIXTURES "/REGIONS-seed07.DAT"));
}

}  // namespace
}  // namespace kazsetup
