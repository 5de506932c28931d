#include "converter_run.hpp"

#include <cerrno>
#include <new>

#include "drop_file.hpp"
#include "folder.hpp"
#include "text_io_error.hpp"

namespace tolvek {
namespace {

constexpr int kBlack = 0;
constexpr int kGreen = 2;
constexpr int kRed = 4;
constexpr int kLightBlue = 9;
constexpr int kLightCyan = 11;

void showBanner(textio::Console& console) {
  console.setColor(kRed, kBlack);
  console.printLine("                    Running  TOLVEK");
  console.setColor(kGreen, kBlack);
  console.printLine("Reading door.sys");
  console.printLine("");
}

void showSuccess(textio::Console& console) {
  console.printLine(" ");
  console.printLine(" ");
  console.printLine("Door.sys converted to new format");
  // The lines above still print in the green that runConverter set for the banner.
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

// The folder is held for the file work only: a failing run's beeps must
// not keep the next caller's run waiting.
void convert(textio::FilePlatform& platform) {
  try {
    textio::Folder folder(platform, {kDropFileName});
    textio::SeqFile dropFile(folder);
    convertDropFile(dropFile);
  } catch (const std::bad_alloc&) {
    throw textio::TextIoError::system("cannot convert", kDropFileName, ENOMEM);
  }
}

}  // namespace

void runConverter(textio::Console& console, textio::FilePlatform& platform) {
  showBanner(console);
  // Shown before the folder is waited for or DOOR.SYS is opened.
  console.flush();
  // Whatever the failure: out of memory, even making its reason may fail.
  try {
    convert(platform);
  } catch (...) {
    showFailure(console);
    throw;
  }
  showSuccess(console);
}

void showRunWithoutMemory(textio::Console& console) {
  showBanner(console);
  showFailure(console);
}

}  // namespace tolvek
