#include "command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace textio
