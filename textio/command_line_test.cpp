/*
 * Checks how arguments are sorted into a request, and what is shown for that request. A table of
 * argument lists goes through requestOf; answerCommandLine then writes to a RecordingConsole,
 * whose whole transcript is compared. Its result is 0 once help or version has been shown, and an
 * empty optional when the run should go on.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_console.hpp"

namespace textio {
namespace {

// The first help or version option decides, so "-v", "-h" gives version. An unknown double-dash
// word counts only if neither is present: "--force", "-h" still gives help. Unknown words with a
// single dash or slash, such as "-vv", leave it a run.
TEST(RequestOfTest, HelpAndVersionOnlyWhenAskedEverythingElseRuns) {
  struct Case {
    std::vector<const char*> arguments;
    Request request;
  };
  const Case cases[] = {
      {{}, Request::run},
      {{"--help"}, Request::help},
      {{"-h"}, Request::help},
      {{"-?"}, Request::help},
      {{"/?"}, Request::help},
      {{"--version"}, Request::version},
      {{"-v"}, Request::version},
      {{"-V"}, Request::version},
      {{"DOOR.SYS", "/y", "-vv", "/v", "-n", "help", "/h", "-version", "-"}, Request::run},
      {{"DOOR.SYS", "/?"}, Request::help},
      {{"WORLD.DAT", "-V"}, Request::version},
      {{"--version", "--help"}, Request::version},
      {{"-v", "-h"}, Request::version},
      {{"-h", "-V"}, Request::help},
      // Old batch files never passed one; a mistyped one must not run.
      {{"--verison"}, Request::unknownOption},
      {{"DOOR.SYS", "--HELP"}, Request::unknownOption},
      {{"--"}, Request::unknownOption},
      {{"--force", "-h"}, Request::help},
      {{"--verbose", "-v"}, Request::version},
  };
  for (const Case& c : cases) {
    // The program's name takes the first place, so the case without arguments passes a count of 1.
    std::vector<const char*> argv = {"tolvek"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(argument) + " ";
    // All cases share one expectation; the trace tells which arguments failed.
    SCOPED_TRACE(shown);
    EXPECT_EQ(requestOf(static_cast<int>(argv.size()), argv.data()), c.request);
  }
}

// Help ends by naming the manual that exists where the program runs: there
// are no manual pages on Windows, only the README.txt in the zip.
TEST(AnswerCommandLineTest, HelpShowsTheUsageAndThenWhereTheManualIs) {
  const char* const usage[] = {"Usage: tolvek", ""};
  const char* const argv[] = {"tolvek", "/?"};
  RecordingConsole console;
  EXPECT_EQ(answerCommandLine(2, argv, "tolvek", usage, console), 0);
#ifdef _WIN32
  const std::string manual = "line:Manual: README.txt, beside tolvek.exe";
#else
  const std::string manual = "line:Manual: man tolvek";
#endif
  // Comparing the whole transcript also catches extra or reordered lines.
  EXPECT_EQ(console.transcript(),
            (std::vector<std::string>{"line:Usage: tolvek", "line:", manual}));
}

TEST(AnswerCommandLineTest, VersionIsOneLineAndARunShowsNothing) {
  const char* const usage[] = {"Usage: kazsetup"};
  const char* const version[] = {"kazsetup", "--version"};
  RecordingConsole console;
  EXPECT_EQ(answerCommandLine(2, version, "kazsetup", usage, console), 0);
  EXPECT_EQ(console.transcript(), std::vector<std::string>{"line:kazsetup (kazmoran-tools) " +
                                                           std::string(toolsVersion())});
  const char* const run[] = {"kazsetup", "DOOR.SYS"};
  // A fresh console, as the first already holds the version line.
  RecordingConsole quiet;
  EXPECT_EQ(answerCommandLine(2, run, "kazsetup", usage, quiet), std::nullopt);
  EXPECT_TRUE(quiet.transcript().empty());
}

}  // namespace
}  // namespace textio
