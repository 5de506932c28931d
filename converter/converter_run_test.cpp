#include "converter_run.hpp"

#include <gtest/gtest.h>

#include "recording_console.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace tolvek {
namespace {

using testing_support::exists;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::writeBytes;
using Lines = std::vector<std::string>;

const Lines kBanner = {"color:4,0", "line:                    Running  TOLVEK",
                       "color:2,0", "line:Reading door.sys", "line:"};

TEST(ConverterRunTest, SuccessScreenWithTheCredits) {
  ScopedTempDir folder;
  std::string lines;
  for (int n = 1; n <= 30; ++n) lines += "x\r\n";
  writeBytes("DOOR.SYS", lines);
  textio::RecordingConsole console;
  runConverter(console);
  Lines expected = kBanner;
  expected.insert(expected.end(), {
                                      "line: ",
                                      "line: ",
                                      "line:Door.sys converted to new format",
                                      "color:4,0",
                                      "line: ",
                                      "line:                   A Halvex Utility",
                                      "line:               written by Deverin Marlowick",
                                      "line:                      Sysop of",
                                      "color:11,0",
                                      "line:                 The Ombrel BBS",
                                      "color:9,0",
                                      "line:                   (555)555-0100",
                                  });
  EXPECT_EQ(console.transcript(), expected);
  EXPECT_EQ(expected.back().size(), 5u + 32u) << "the telephone line is 32 wide";
  EXPECT_EQ(readBytes("DOOR.SYS").size(), 30u * 3 + 60);
}

TEST(ConverterRunTest, FailureScreenThenTwentyBeepsAndTheErrorPassesOut) {
  ScopedTempDir folder;
  textio::RecordingConsole console;
  EXPECT_THROW(runConverter(console), textio::TextIoError);
  Lines expected = kBanner;
  expected.push_back("line:DOOR.SYS NOT FOUND");
  expected.insert(expected.end(), kFailureBeepCount, "beep");
  EXPECT_EQ(console.transcript(), expected);
  EXPECT_FALSE(exists("DOOR.SYS"));
}

}  // namespace
}  // namespace tolvek
