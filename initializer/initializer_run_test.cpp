#include "initializer_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "recording_console.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace kazsetup {
namespace {

using testing_support::crlfLines;
using testing_support::exists;
using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using Lines = std::vector<std::string>;

const Lines kBanner = {"line:RUNNING KAZMORAN INIT PROGRAM",
                       "line:COMPILED 04/05/90"};

int sevenSeconds() { return 7; }

TEST(InitializerRunTest, WritesTheWorldAndShowsTheSixLines) {
  ScopedTempDir folder;
  textio::RecordingConsole console;
  runInitializer(console, sevenSeconds);
  Lines expected = kBanner;
  expected.insert(expected.end(),
                  {"color:4,0",
                   "line:INIT PROGRAM FINISHED. KAZMORAN IS READY TO PLAY!",
                   "line:IF THIS ISN'T THE FIRST TIME THIS HAS BEEN RUN YOU",
                   "line:MAY WANT TO DELETE THE NEWS.TXT FILE AND THE MSG*.*",
                   "line: FILES, IF THEY EXIST"});
  EXPECT_EQ(console.transcript(), expected);
  EXPECT_EQ(listFolder("."), (Lines{"NATIONS.DAT", "REGIONS.DAT", "WORLD.DAT"}));
  EXPECT_EQ(crlfLines(readBytes("NATIONS.DAT")).size(), 440u);
  EXPECT_EQ(readBytes("REGIONS.DAT"), readBytes(KAZ_FIXTURES "/REGIONS-seed07.DAT"));

  // The world values are draws 121-123, after the region file's 120.
  RandomSource random;
  random.seed(7);
  for (int i = 0; i < 120; ++i) random.rollRange(20);
  const int v1 = random.rollRange(10000);
  const int v2 = random.rollRange(10000);
  const int v3 = random.rollRange(10000);
  EXPECT_EQ(readBytes("WORLD.DAT"), std::to_string(v1) + "," + std::to_string(v2) +
                                        "," + std::to_string(v3) + "," +
                                        std::to_string(v3) + "\r\n");
}

TEST(InitializerRunTest, NoRegionFileMeansNoFileAtAll) {
  ScopedTempDir folder;
  ASSERT_TRUE(std::filesystem::create_directory("REGIONS.DAT"));
  textio::RecordingConsole console;
  EXPECT_THROW(runInitializer(console, sevenSeconds), textio::TextIoError);
  EXPECT_EQ(console.transcript(), kBanner);
  EXPECT_EQ(listFolder("."), Lines{"REGIONS.DAT"});
}

TEST(InitializerRunTest, NoWorldFileLeavesTheFirstTwoComplete) {
  ScopedTempDir folder;
  ASSERT_TRUE(std::filesystem::create_directory("WORLD.DAT"));
  textio::RecordingConsole console;
  EXPECT_THROW(runInitializer(console, sevenSeconds), textio::TextIoError);
  EXPECT_EQ(console.transcript(), kBanner);
  EXPECT_EQ(crlfLines(readBytes("REGIONS.DAT")).size(), 840u);
  EXPECT_EQ(crlfLines(readBytes("NATIONS.DAT")).size(), 440u);
  EXPECT_EQ(listFolder("."), (Lines{"NATIONS.DAT", "REGIONS.DAT", "WORLD.DAT"}));
}

}  // namespace
}  // namespace kazsetup
