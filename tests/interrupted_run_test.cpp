// A Ctrl-C while kazsetup writes its world, on every build (the Windows
// build under Wine, which turns the signal into the console's Ctrl-C
// event): the three files are one world, so the run ends only once all
// three are written, and with a status that a batch file's
// `if errorlevel 1` or a shell's `||` catches. strace slows each sync, so
// that the signal comes while the later files are still to be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "line_rules.hpp"
#include "process.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"

namespace {

using testing_support::crlfLines;
using testing_support::inodeOf;
using testing_support::kazsetupCommand;
using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::testingWindowsBuild;
using testing_support::writeBytes;
using Names = std::vector<std::string>;

// The process that strace (`tracer`) runs: its one child, the program
// itself once the launchers (Wine's) have run.
pid_t childOf(pid_t tracer) {
  std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                         "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

// Starts `argv` in `folder` in a process group of its own, its screen on
// /dev/null.
pid_t start(const std::vector<std::string>& argv, const std::string& folder) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (::chdir(folder.c_str()) != 0) ::_exit(126);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// Waits for `pid`, its whole group killed past the deadline; the wait
// status, or -1 where it hung.
int finish(pid_t pid) {
  int status = 0;
  for (auto waited = std::chrono::milliseconds(0); waited < testing_support::kHangTime;
       waited += std::chrono::milliseconds(20)) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(InterruptedRunTest, ACtrlCWhileTheWorldIsWrittenWaitsForAllThreeFilesAndFails) {
  if (testing_support::testedPlatform() == testing_support::TestedPlatform::chroot) {
    GTEST_SKIP() << "the interrupt would reach the empty root's launcher, not the program";
  }
  if (!testing_support::onPath("strace")) FAIL() << "needs strace (Debian package strace)";
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  if (testing_support::runProgram({"strace", "-o", "/dev/null", "true"}, folder.path()).exitCode !=
      0) {
    GTEST_SKIP() << "strace cannot trace here (no ptrace in this container)";
  }
  const Names world = {"NATIONS.DAT", "REGIONS.DAT", "WORLD.DAT"};
  for (const std::string& name : world) writeBytes(folder.file(name), "old\r\n");
  const ino_t before = inodeOf(folder.file("REGIONS.DAT"));

  std::vector<std::string> argv = {"strace",
                                   "-f",
                                   "-qq",
                                   "-o",
                                   "/dev/null",
                                   "-e",
                                   "trace=fsync,fdatasync",
                                   "-e",
                                   "inject=fsync,fdatasync:delay_exit=500000"};
  for (const std::string& word : kazsetupCommand()) argv.push_back(word);
  const pid_t tracer = start(argv, folder.path());
  // Once the first new file is being written, none has its name yet.
  bool writing = false;
  for (int waited = 0; !writing && waited < 60000; waited += 10) {
    writing = !testing_support::temporaryFiles(folder.path()).empty();
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const pid_t program = childOf(tracer);
  if (writing && program > 0) ::kill(program, SIGINT);
  const int status = finish(tracer);
  ASSERT_TRUE(writing) << "no new file was ever written";
  ASSERT_GT(program, 0);
  EXPECT_NE(inodeOf(folder.file("REGIONS.DAT")), before);

  // Ended by the signal (as 130 on Windows, which has no signals to end
  // by), once the world was whole.
  if (testingWindowsBuild()) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << "wait status " << status;
  } else {
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT))
        << "wait status " << status;
  }
  EXPECT_EQ(listFolder(folder.path()), (Names{"NATIONS.BAK", "NATIONS.DAT", "REGIONS.BAK",
                                              "REGIONS.DAT", "WORLD.BAK", "WORLD.DAT"}));
  for (const char* name : {"REGIONS.BAK", "NATIONS.BAK", "WORLD.BAK"}) {
    EXPECT_EQ(readBytes(folder.file(name)), "old\r\n") << name;
  }
  EXPECT_EQ(crlfLines(readBytes(folder.file("REGIONS.DAT"))).size(), 840u);
  EXPECT_EQ(crlfLines(readBytes(folder.file("NATIONS.DAT"))).size(), 440u);
  EXPECT_EQ(crlfLines(readBytes(folder.file("WORLD.DAT"))).size(), 1u);
  EXPECT_NE(readBytes(folder.file("WORLD.DAT")), "old\r\n");
}

}  // namespace
