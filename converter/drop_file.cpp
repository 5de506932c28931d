#include "drop_file.hpp"

#include <array>
#include <string>

namespace tolvek {
namespace {

// Slot n holds line n of the new layout; slot 0 is unused.
using DropLineTable = std::array<std::string, kDropLineCount + 1>;

struct FixedLine {
  std::size_t slot;
  const char* text;
};

// Slots 35-37 are never set and stay empty lines.
constexpr FixedLine kFixedLines[] = {
    {31, "01/01/90"},
    {32, "C:\\GAP\\MAIN"},
    {33, "C:\\GAP\\GEN"},
    {34, "BORIK"},
    {38, " "},
    {39, " "},
    {40, " "},
    {41, " "},
};

void fillFixedLines(DropLineTable& slots) {
  for (const FixedLine& line : kFixedLines) slots[line.slot] = std::string(line.text);
}

}  // namespace

void convertDropFile(textio::SeqFile& dropFile) {
  // Boards on Linux often write the name in lower case.
  const std::string name = textio::findExistingName(dropFile.fileSystem(), kDropFileName);
  DropLineTable slots;
  dropFile.openInput(name);
  for (std::size_t slot = 1; slot <= kKeptLineCount; ++slot) {
    slots[slot] = dropFile.readLine();
  }
  fillFixedLines(slots);
  dropFile.close();

  dropFile.openOutput(name);
  for (std::size_t slot = 1; slot <= kDropLineCount; ++slot) {
    dropFile.writeLine(slots[slot]);
  }
  // The success screen follows; it must never stand over a file that is
  // not yet on disk.
  dropFile.commit();
}

}  // namespace tolvek
