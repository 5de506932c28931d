#pragma once

#include "seq_file.hpp"

namespace kazsetup {

inline constexpr const char* kNationFileName = "NATIONS.DAT";

// Writes NATIONS.DAT (or the one file that matches it ignoring case) into
// `files`: 20 records of 22 lines in table order. It takes no draws, so it is the same
// on every run. Throws TextIoError.
void writeNationFile(textio::FileSet& files);

// The 21 lines that follow each nation's name, the same for every nation.
void writeNationBlock(textio::SeqFile& file);

}  // namespace kazsetup
