#include "converter_run.hpp"

#include <gtest/gtest.h>

#include "fake_platform.hpp"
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
  textio::SystemPlatform platform;
  writeBytes("DOOR.SYS", testing_support::numberedLines(30));
  textio::RecordingConsole console;
  runConverter(console, platform);
  EXPECT_EQ(console.transcript(),
            testing_support::kConverterBannerScreen + testing_support::kConverterSuccessScreen);
  EXPECT_EQ(console.transcript().back().size(), 5u + 32u) << "the telephone line is 32 wide";
  EXPECT_EQ(readBytes("DOOR.SYS"),
            testing_support::numberedLines(30) + testing_support::kDropFileTail);
}

TEST(ConverterRunTest, FailureScreenThenTwentyBeepsAndTheErrorPassesOut) {
  ScopedTempDir folder;
  textio::SystemPlatform platform;
  textio::RecordingConsole console;
  EXPECT_THROW(runConverter(console, platform), textio::TextIoError);
  EXPECT_EQ(console.transcript(),
            testing_support::kConverterBannerScreen + testing_support::kConverterFailureScreen);
  EXPECT_FALSE(exists("DOOR.SYS"));
}

// A console that notes, at each call, whether the run holds its folder.
class WatchingConsole final : public textio::Console {
 public:
  explicit WatchingConsole(testing_support::FakePlatform& fake) : fake_(fake) {}
  void printLine(std::string_view text) override { note("line:" + std::string(text)); }
  void setColor(int, int) override {}
  void beep() override { note("beep"); }
  void flush() noexcept override { note("flush"); }

  Lines calls;

 private:
  void note(const std::string& call) {
    const bool held = fake_.find(".")->lockHolder != nullptr;
    calls.push_back(call + (held ? " (held)" : ""));
  }
  testing_support::FakePlatform& fake_;
};

// What is shown before the folder is waited for goes out before the wait,
// and a failing run lets the folder go before its beeps, which take
// seconds: a caller queued behind it must not fail for them.
TEST(ConverterRunTest, TheFolderIsHeldForTheFileWorkOnly) {
  for (const bool good : {true, false}) {
    SCOPED_TRACE(good ? "converted" : "29 lines");
    testing_support::FakePlatform fake;
    fake.addFile("DOOR.SYS", testing_support::numberedLines(good ? 30 : 29));
    WatchingConsole console(fake);
    if (good) {
      runConverter(console, fake);
    } else {
      EXPECT_THROW(runConverter(console, fake), textio::TextIoError);
    }
    ASSERT_GE(console.calls.size(), 5u);
    EXPECT_EQ(console.calls[3], "flush");
    for (const std::string& call : console.calls) EXPECT_EQ(call.find("(held)"), std::string::npos);
    EXPECT_GT(fake.calls(testing_support::Primitive::tryLock), 0);
  }
}

// Another run holding the folder past the wait is a failure like any
// other: the failure screen, and DOOR.SYS untouched.
TEST(ConverterRunTest, AFolderHeldByAnotherRunTakesTheFailurePath) {
  testing_support::FakePlatform fake;
  fake.addFile("DOOR.SYS", testing_support::numberedLines(30));
  fake.find(".")->heldElsewhereUntil = testing_support::FakePlatform::kForever;
  textio::RecordingConsole console;
  EXPECT_THROW(runConverter(console, fake), textio::TextIoError);
  EXPECT_EQ(console.transcript(),
            testing_support::kConverterBannerScreen + testing_support::kConverterFailureScreen);
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), testing_support::numberedLines(30));
}

}  // namespace
}  // namespace tolvek
