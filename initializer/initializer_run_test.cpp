#include "initializer_run.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"
#include "program_texts.hpp"
#include "recording_console.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace kazsetup {
namespace {

using testing_support::crlfLines;
using testing_support::exists;
using testing_support::FakePlatform;
using testing_support::listFolder;
using testing_support::Primitive;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::SystemFolder;
using testing_support::writeBytes;
using Lines = std::vector<std::string>;

using testing_support::operator+;
const Lines& kBanner = testing_support::kInitBannerScreen;

int sevenSeconds() { return 7; }

TEST(InitializerRunTest, WritesTheWorldAndShowsTheSixLines) {
  ScopedTempDir scratch;
  SystemFolder folder;
  textio::RecordingConsole console;
  runInitializer(console, sevenSeconds, folder);
  EXPECT_EQ(console.transcript(), kBanner + testing_support::kInitClosingScreen);
  EXPECT_EQ(listFolder("."), (Lines{"NATIONS.DAT", "REGIONS.DAT", "WORLD.DAT"}));
  EXPECT_EQ(crlfLines(readBytes("NATIONS.DAT")).size(), 440u);
  EXPECT_EQ(readBytes("REGIONS.DAT"), readBytes(KAZ_FIXTURES "/REGIONS-seed07.DAT"));

  // The world values are draws 121-123, after the region file's 120.
  EXPECT_EQ(readBytes("WORLD.DAT"), "9555,4895,6830,6830\r\n");
}

// A folder unpacked from a DOS archive, or kept by a board on Linux, may
// hold the files in lower case; a second, upper-case set beside them would
// leave the game to read either.
TEST(InitializerRunTest, ReplacesFilesFoundInAnotherCaseUnderTheirOwnNames) {
  ScopedTempDir scratch;
  for (const char* name : {"regions.dat", "Nations.Dat", "world.DAT"}) writeBytes(name, "old\r\n");
  SystemFolder folder({"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"});
  textio::RecordingConsole console;
  runInitializer(console, sevenSeconds, folder);
  EXPECT_EQ(listFolder("."), (Lines{"Nations.Dat", "regions.dat", "world.DAT"}));
  EXPECT_EQ(readBytes("regions.dat"), readBytes(KAZ_FIXTURES "/REGIONS-seed07.DAT"));
  EXPECT_EQ(crlfLines(readBytes("Nations.Dat")).size(), 440u);
  EXPECT_EQ(crlfLines(readBytes("world.DAT")).size(), 1u);
}

struct FaultCase {
  Primitive call;
  int nth;        // which call of that kind fails: 1 for REGIONS.DAT ...
  int filesDone;  // how many of the three are new afterwards
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << testing_support::primitiveName(c.call) << " #" << c.nth;
}

// Every file step of the run failing in turn: the files before it are new,
// the one it was writing and those after it are as they were, and the
// closing lines never appear.
TEST(InitializerRunTest, AFailingFileStepStopsTheRunWithTheFilesBeforeItComplete) {
  using Call = Primitive;
  const FaultCase cases[] = {
      {Call::create, 1, 0}, {Call::writeAt, 1, 0}, {Call::rename, 1, 0},
      {Call::create, 2, 1}, {Call::writeAt, 2, 1}, {Call::rename, 2, 1},
      {Call::create, 3, 2}, {Call::writeAt, 3, 2}, {Call::rename, 3, 2},
  };
  const Lines names = {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"};
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    FakePlatform fake;
    for (const std::string& name : names) fake.addFile(name, "old\r\n");
    fake.failAt(c.call, c.nth);
    textio::Folder folder(fake, {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"});
    textio::RecordingConsole console;
    EXPECT_THROW(runInitializer(console, sevenSeconds, folder), textio::TextIoError);
    EXPECT_EQ(console.transcript(), kBanner);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool done = static_cast<int>(i) < c.filesDone;
      EXPECT_EQ(fake.bytesOf(names[i]) == "old\r\n", !done) << names[i];
    }
    EXPECT_EQ(fake.namesIn("."), (Lines{"NATIONS.DAT", "REGIONS.DAT", "WORLD.DAT"}));
  }
}

}  // namespace
}  // namespace kazsetup
