#pragma once

#include "random_source.hpp"
#include "seq_file.hpp"
#include "world_map.hpp"

namespace kazsetup {

inline constexpr const char* kRegionFileName = "REGIONS.DAT";

// Writes REGIONS.DAT (or the one file that matches it ignoring case) into
// `files`, which puts it in place with the rest of the world: 40 records of
// 21 lines in table order, taking three draws per region (region k takes
// draws 3k-2 to 3k). Throws TextIoError.
void writeRegionFile(RandomSource& random, textio::FileSet& files);

// The 16 lines of home region `number`'s attribute block.
void writeHomeBlock(textio::SeqFile& file, int number, RandomSource& random);

// The 16 lines of an unowned region's attribute block.
void writeUnownedBlock(textio::SeqFile& file, RandomSource& random);

// The region's four adjacency lines: numbers, then "NONE" for empty slots.
void writeAdjacencyLines(textio::SeqFile& file, const RegionDef& region);

}  // namespace kazsetup
