#pragma once

#include <array>
#include <string_view>

namespace kazsetup {

constexpr int kRegionCount = 40;
constexpr int kNationCount = 20;

// An empty adjacency slot.
constexpr int kNoRegion = 0;

struct RegionDef {
  int number;
  std::string_view name;
  // Filled slots first, in the order the game reads them; kNoRegion after.
  std::array<int, 4> adjacent;
};

struct NationDef {
  int number;
  std::string_view name;
};

// The starting world, in file order. Adjacency is as the game has it: not
// mirrored, with a few links listed in one row only. The odd spellings are
// the game's own names.
extern const std::array<RegionDef, kRegionCount> kRegionTable;
extern const std::array<NationDef, kNationCount> kNationTable;

// Regions 1-20 are the nations' home regions; the rest start unowned.
constexpr bool isHomeRegion(int number) { return number <= kNationCount; }

}  // namespace kazsetup
