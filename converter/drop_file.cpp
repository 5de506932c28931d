#include "drop_file.hpp"

#include <array>
#include <string>
#include <string_view>

namespace tolvek {
namespace {

// Lines 31 to 41 of the new layout; 35 to 37 are empty.
constexpr std::string_view kFixedLines[] = {
    "01/01/90", "C:\\GAP\\MAIN", "C:\\GAP\\GEN", "BORIK", "", "", "", " ", " ", " ", " ",
};

}  // namespace

void convertDropFile(textio::SeqFile& dropFile) {
  // Boards on Linux often write the name in lower case.
  const std::string name = dropFile.folder().existingName(kDropFileName, "cannot open");
  std::array<std::string, kKeptLineCount> keptLines;
  dropFile.openInput(name);
  for (std::string& line : keptLines) line = dropFile.readLine();
  dropFile.close();

  dropFile.openOutput(name);
  for (const std::string& line : keptLines) dropFile.writeLine(line);
  for (const std::string_view line : kFixedLines) dropFile.writeLine(line);
  // The success screen follows; it must never stand over a file that is
  // not yet on disk.
  dropFile.commit();
}

}  // namespace tolvek
