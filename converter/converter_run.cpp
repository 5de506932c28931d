#include "converter_run.hpp"

#include "drop_file.hpp"
#include "text_io_error.hpp"

namespace tolvek {
namespace {

constexpr int kBlack = 0;
constexpr int kGreen = 2;
constexpr int kRed = 4;
constexpr int kLightBlue = 9;
constexpr int kLightCyan = 11;

void showSuccess(textio::Console& console) {
  console.printLine(" ");
  console.printLine(" ");
  console.printLine("Door.sys converted to new format");
  console.setColor(kRed, kBlack);
  console.printLine(" ");
  console.printLine("                   A Halvex Utility");
  console.printLine("               written by Deverin Marlowick");
  console.printLine("                      Sysop of");
  console.setColor(kLightCyan, kBlack);
  console.printLine("                 The Ombrel BBS");
  console.setColor(kLightBlue, kBlack);
  console.printLine("                   (555)555-0100");
}

void showFailure(textio::Console& console) {
  console.printLine("DOOR.SYS NOT FOUND");
  for (int count = 1; count <= kFailureBeepCount; ++count) console.beep();
}

}  // namespace

void runConverter(textio::Console& console, textio::Folder& folder) {
  textio::SeqFile dropFile(folder);
  console.setColor(kRed, kBlack);
  console.printLine("                    Running  TOLVEK");
  console.setColor(kGreen, kBlack);
  console.printLine("Reading door.sys");
  console.printLine("");
  try {
    convertDropFile(dropFile);
  } catch (const textio::TextIoError&) {
    showFailure(console);
    throw;
  }
  showSuccess(console);
}

}  // namespace tolvek
