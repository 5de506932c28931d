/*
 * Checks the two map tables for the rules the rest of the code leans on. Rows must sit at their
 * own number, filled slots must come before empty ones, and names must fit between the tables.
 * Totals and exact sets of one-way links and isolated regions are pinned too, so a changed link
 * shows up even when its row is still well formed.
 */
#include "world_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

namespace kazsetup {
namespace {

bool lists(const RegionDef& row, int number) {
  return std::find(row.adjacent.begin(), row.adjacent.end(), number) != row.adjacent.end();
}

// Takes 1 to 40; kNoRegion would become an index far outside the table.
const RegionDef& region(int number) { return kRegionTable[static_cast<std::size_t>(number - 1)]; }

TEST(WorldMapTest, RowsAreNumberedByTheirPlace) {
  for (int k = 1; k <= kRegionCount; ++k) EXPECT_EQ(region(k).number, k);
  for (int k = 1; k <= kNationCount; ++k) {
    EXPECT_EQ(kNationTable[static_cast<std::size_t>(k - 1)].number, k);
  }
}

TEST(WorldMapTest, SlotCountsAndShapeOfEveryRow) {
  int filled = 0;
  int empty = 0;
  for (const RegionDef& row : kRegionTable) {
    SCOPED_TRACE(row.number);
    bool seenEmpty = false;
    std::set<int> seen;
    for (const int slot : row.adjacent) {
      if (slot == kNoRegion) {
        ++empty;
        seenEmpty = true;
        continue;
      }
      ++filled;
      // A row such as {0, 5, 0, 0} fails here, at the 5.
      EXPECT_FALSE(seenEmpty) << "a filled slot after an empty one";
      EXPECT_NE(slot, row.number);
      EXPECT_GE(slot, 1);
      EXPECT_LE(slot, kRegionCount);
      EXPECT_TRUE(seen.insert(slot).second) << "listed twice: " << slot;
    }
  }
  // 103 filled and 57 empty slots make 40 * 4 = 160; the 103 are 49 mutual pairs counted twice
  // plus 5 one-way links.
  EXPECT_EQ(filled, 103);
  EXPECT_EQ(empty, 57);
}

TEST(WorldMapTest, ExactlyFiveLinksAreOneWay) {
  std::set<std::pair<int, int>> oneWay;
  int mutualPairs = 0;
  for (const RegionDef& row : kRegionTable) {
    for (const int slot : row.adjacent) {
      if (slot == kNoRegion) continue;
      if (lists(region(slot), row.number)) {
        // Both rows of a mutual pair come past here, so it is counted only from the lower number.
        if (row.number < slot) ++mutualPairs;
      } else {
        oneWay.insert({row.number, slot});
      }
    }
  }
  EXPECT_EQ(mutualPairs, 49);
  EXPECT_EQ(oneWay, (std::set<std::pair<int, int>>{{3, 35}, {4, 23}, {35, 39}, {37, 3}, {40, 35}}));
  EXPECT_EQ(region(4).adjacent[1], 23);
}

TEST(WorldMapTest, SixHomeRegionsStandAlone) {
  std::set<int> isolated;
  for (const RegionDef& row : kRegionTable) {
    const bool listedAnywhere =
        std::any_of(kRegionTable.begin(), kRegionTable.end(),
                    [&](const RegionDef& other) { return lists(other, row.number); });
    // Filled slots come first, so an empty first slot means an empty row. That is not enough to
    // stand alone, since another row could still list the region one way.
    if (row.adjacent[0] == kNoRegion && !listedAnywhere) isolated.insert(row.number);
  }
  EXPECT_EQ(isolated, (std::set<int>{9, 12, 13, 15, 17, 19}));
  // Regions 7 and 27 come close, with a single link each.
  EXPECT_EQ(region(7).adjacent, (std::array<int, 4>{36, 0, 0, 0}));
  EXPECT_EQ(region(27).adjacent, (std::array<int, 4>{2, 0, 0, 0}));
}

TEST(WorldMapTest, NamesMatchTheirNationsButOne) {
  for (int k = 1; k <= kNationCount; ++k) {
    SCOPED_TRACE(k);
    const auto nation = kNationTable[static_cast<std::size_t>(k - 1)].name;
    if (k == 15) {
      EXPECT_EQ(region(k).name, "Australia");
      EXPECT_EQ(nation, "East Australia");
    } else {
      EXPECT_EQ(region(k).name, nation);
    }
  }
  std::set<std::string_view> regionNames;
  for (const RegionDef& row : kRegionTable) {
    regionNames.insert(row.name);
    EXPECT_GE(row.name.size(), 4u);
    EXPECT_LE(row.name.size(), 14u);
  }
  // A set drops repeats, so 40 entries mean that no two regions share a name.
  EXPECT_EQ(regionNames.size(), 40u);
}

// The game's data, spelled as the game spells it.
TEST(WorldMapTest, KeepsTheGamesSpellings) {
  EXPECT_EQ(region(7).name, "Yakustk");
  EXPECT_EQ(region(13).name, "Britian");
  EXPECT_EQ(region(29).name, "Scandanavia");
  EXPECT_EQ(region(21).name, "Western Canada");
  EXPECT_EQ(region(40).name, "Kola");
}

}  // namespace
}  // namespace kazsetup
