/*
 * Builds the region file in one pass over kRegionTable. Each record is the name, a 16-line
 * attribute block chosen by the region's number, and four adjacency lines. Both blocks take three
 * draws from the one generator, so a draw added to or dropped from either would change the numbers
 * in every later record.
 */
#include "region_file.hpp"

#include <string>

#include "number_forms.hpp"

namespace kazsetup {

void writeRegionFile(RandomSource& random, textio::FileSet& files) {
  textio::SeqFile file(files);
  file.openOutput(files.folder().existingName(kRegionFileName, "cannot create"));
  for (const RegionDef& region : kRegionTable) {
    file.writeLine(region.name);
    if (isHomeRegion(region.number)) {
      writeHomeBlock(file, region.number, random);
    } else {
      writeUnownedBlock(file, random);
    }
    writeAdjacencyLines(file, region);
  }
  file.close();
}

void writeHomeBlock(textio::SeqFile& file, int number, RandomSource& random) {
  file.writeLine(std::to_string(number));
  for (const char* value : {"20000", "0", "0", "100", "1", "0", ".99", ".02", ".02", "0", "4"}) {
    file.writeLine(value);
  }
  for (int draw = 0; draw < 3; ++draw) {
    // Draws of 1 to 20 become 11 to 30 here, and 6 to 25 in an unowned block, which also uses
    // another number form.
    file.writeLine(textio::formatNumberText(random.rollRange(20) + 10));
  }
  file.writeLine("N");
}

void writeUnownedBlock(textio::SeqFile& file, RandomSource& random) {
  // Line 7 is the capital letter O, as the game reads it.
  for (const char* value : {"0", "10000", "0", "0", "0", "0", "O", ".99", ".00", ".03", "0", "1"}) {
    file.writeLine(value);
  }
  for (int draw = 0; draw < 3; ++draw) {
    file.writePrintedNumber(random.rollRange(20) + 5);
  }
  file.writeLine("N");
}

void writeAdjacencyLines(textio::SeqFile& file, const RegionDef& region) {
  for (const int neighbour : region.adjacent) {
    // Numbers and NONE both go out as text, one line per slot, so a record keeps its length
    // however few neighbours it has.
    file.writeLine(neighbour == kNoRegion ? std::string("NONE") : std::to_string(neighbour));
  }
}

}  // namespace kazsetup
