/*
 * Writes each nation's name from kNationTable, then a fixed block of 21 lines: 20 * 22 = 440 lines
 * in all.
 */
#include "nation_file.hpp"

#include "world_map.hpp"

namespace kazsetup {

void writeNationFile(textio::FileSet& files) {
  textio::SeqFile file(files);
  file.openOutput(files.folder().existingName(kNationFileName, "cannot create"));
  for (const NationDef& nation : kNationTable) {
    file.writeLine(nation.name);
    writeNationBlock(file);
  }
  file.close();
}

void writeNationBlock(textio::SeqFile& file) {
  // These are strings, not numbers, so .35 keeps its spelling without a leading zero.
  for (const char* value : {"NONE", "N", "10", "N", "2", "N",   "30", "5", "5", "0", "1",
                            "N",    "N", "N",  "N", "N", ".35", "0",  "0", "0", "0"}) {
    file.writeLine(value);
  }
}

}  // namespace kazsetup
