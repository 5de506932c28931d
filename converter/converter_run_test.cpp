#include "converter_run.hpp"

#include <gtest/gtest.h>

#include "line_rules.hpp"
#include "program_texts.hpp"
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

using testing_support::operator+;

TEST(ConverterRunTest, SuccessScreenWithTheCredits) {
  ScopedTempDir folder;
  testing_support::SystemFolder run({"DOOR.SYS"});
  writeBytes("DOOR.SYS", testing_support::numberedLines(30));
  textio::RecordingConsole console;
  runConverter(console, run);
  EXPECT_EQ(console.transcript(),
            testing_support::kConverterBannerScreen + testing_support::kConverterSuccessScreen);
  EXPECT_EQ(console.transcript().back().size(), 5u + 32u) << "the telephone line is 32 wide";
  EXPECT_EQ(readBytes("DOOR.SYS"),
            testing_support::numberedLines(30) + testing_support::kDropFileTail);
}

TEST(ConverterRunTest, FailureScreenThenTwentyBeepsAndTheErrorPassesOut) {
  ScopedTempDir folder;
  testing_support::SystemFolder run({"DOOR.SYS"});
  textio::RecordingConsole console;
  EXPECT_THROW(runConverter(console, run), textio::TextIoError);
  EXPECT_EQ(console.transcript(),
            testing_support::kConverterBannerScreen + testing_support::kConverterFailureScreen);
  EXPECT_FALSE(exists("DOOR.SYS"));
}

}  // namespace
}  // namespace tolvek
