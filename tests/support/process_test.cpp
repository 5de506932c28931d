// The runner the end-to-end tests use: a program that hangs, and whatever
// it started, must never hang the suite.
#include "process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.hpp"

namespace testing_support {
namespace {

// Reads the third field of /proc/<pid>/stat, the state. A missing file fails the stream and counts
// as dead, and so does a zombie (Z), killed but not yet reaped by its new parent. Splitting at
// blanks needs a command name without any, such as sleep.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 3 && stat >> field; ++i) {
  }
  return stat && field != "Z";
}

TEST(RunProgramTest, AHungProgramIsKilledWithEverythingItStarted) {
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  for (const Screen screen : {Screen::pipe, Screen::terminal}) {
    SCOPED_TRACE(screen == Screen::pipe ? "pipe" : "terminal");
    const auto started = std::chrono::steady_clock::now();
    // The shell prints the background pid, then exec makes the child itself the hung sleep, so the
    // SIGKILL shows in its own wait status. Both sleeps hold the output open, so only the deadline
    // ends the draining.
    const ProgramResult result =
        runProgram({"sh", "-c", "sleep 600 & echo $!; exec sleep 600"}, folder.path(), screen,
                   User::current, std::chrono::milliseconds(500));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(result.signal, SIGKILL);
    const pid_t background = static_cast<pid_t>(std::stol(result.output));
    // SIGKILL takes effect asynchronously, so allow up to 100 x 10 ms, one second.
    for (int i = 0; i < 100 && alive(background); ++i) ::usleep(10'000);
    EXPECT_FALSE(alive(background)) << "the program's own child outlived it";
  }
}

TEST(RunProgramTest, WhatAProgramLeavesRunningIsKilledWhenItEnds) {
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  // With the sleep's output sent to /dev/null, the pipes close when the shell exits. The run ends
  // normally, and the group kill after waitpid must catch the sleep.
  const ProgramResult result =
      runProgram({"sh", "-c", "sleep 600 >/dev/null 2>&1 & echo $!"}, folder.path());
  EXPECT_EQ(result.exitCode, 0);
  const pid_t background = static_cast<pid_t>(std::stol(result.output));
  for (int i = 0; i < 100 && alive(background); ++i) ::usleep(10'000);
  EXPECT_FALSE(alive(background));
}

// A clone under /root (mode 0700) holds programs that nobody cannot reach.
TEST(RunProgramTest, AProgramNobodyCannotReachRunsFromACopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as nobody";
  ScopedTempDir privateFolder(ScopedTempDir::Enter::no);
  const std::string program = privateFolder.file("id");
  std::filesystem::copy_file("/usr/bin/id", program);
  // The child enters this folder after giving up root, and would exit with 126 if nobody could
  // not.
  ScopedTempDir folder(ScopedTempDir::Enter::no, ScopedTempDir::Reach::otherUsers);
  ::chmod(folder.path().c_str(), 0755);
  const ProgramResult result =
      runProgram({program, "-u"}, folder.path(), Screen::pipe, User::nobody);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "65534\n");
}

}  // namespace
}  // namespace testing_support
