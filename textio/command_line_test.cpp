#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_console.hpp"

namespace textio {
namespace {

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
      {{"DOOR.SYS", "--force", "/y", "-v", "--HELP", "help", "/h", "-version"}, Request::run},
      {{"DOOR.SYS", "/?"}, Request::help},
      {{"--version", "--help"}, Request::version},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"tolvek"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(argument) + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(requestOf(static_cast<int>(argv.size()), argv.data()), c.request);
  }
}

// Help ends by naming the manual that exists where the program runs: there
// are no manual pages on Windows, only the README.txt in the zip.
TEST(AnswerHelpOrVersionTest, HelpShowsTheUsageAndThenWhereTheManualIs) {
  const char* const usage[] = {"Usage: tolvek", ""};
  const char* const argv[] = {"tolvek", "/?"};
  RecordingConsole console;
  EXPECT_TRUE(answerHelpOrVersion(2, argv, "tolvek", usage, console));
#ifdef _WIN32
  const std::string manual = "line:Manual: README.txt, beside tolvek.exe";
#else
  const std::string manual = "line:Manual: man tolvek";
#endif
  EXPECT_EQ(console.transcript(),
            (std::vector<std::string>{"line:Usage: tolvek", "line:", manual}));
}

TEST(AnswerHelpOrVersionTest, VersionIsOneLineAndARunShowsNothing) {
  const char* const usage[] = {"Usage: kazsetup"};
  const char* const version[] = {"kazsetup", "--version"};
  RecordingConsole console;
  EXPECT_TRUE(answerHelpOrVersion(2, version, "kazsetup", usage, console));
  EXPECT_EQ(console.transcript(), std::vector<std::string>{"line:kazsetup (kazmoran-tools) " +
                                                           std::string(toolsVersion())});
  const char* const run[] = {"kazsetup", "DOOR.SYS"};
  RecordingConsole quiet;
  EXPECT_FALSE(answerHelpOrVersion(2, run, "kazsetup", usage, quiet));
  EXPECT_TRUE(quiet.transcript().empty());
}

}  // namespace
}  // namespace textio
