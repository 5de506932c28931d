/*
 * Spawns a program as the leader of its own process group, then reaps it and collects what it
 * wrote to two files. The constructor starts it, running() polls it without blocking, and wait()
 * repeats that poll until the program ends or until_ passes. They share pid_, status_ and ended_:
 * once ended_ is set the process has been reaped, so later calls neither wait for it nor signal it
 * again.
 */
#include "background.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace testing_support {

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::string& folder, std::chrono::milliseconds deadline)
    : until_(std::chrono::steady_clock::now() + deadline) {
  const std::string output = logs_.file("output");
  const std::string errors = logs_.file("errors");
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  // The pointers borrow the strings of argv, which outlive the spawn call. The list must end in a
  // null pointer.
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  // A pid of -1 marks a failed start: running() then gives false, and wait() reports the failure.
  if (::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ) != 0) {
    pid_ = -1;
  }
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ > 0 && !ended_) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
}

bool BackgroundProgram::running() {
  if (pid_ < 0 || ended_) return false;
  // With WNOHANG waitpid gives 0 while the program runs, and its pid once it has been reaped. That
  // one call fills status_, which wait() decodes.
  if (::waitpid(pid_, &status_, WNOHANG) != pid_) return true;
  ended_ = true;
  ::kill(-pid_, SIGKILL);  // nothing the program started may outlive it
  return false;
}

ProgramResult BackgroundProgram::wait() {
  ProgramResult result;
  if (pid_ < 0) {
    result.errors = "cannot start the program";
    return result;
  }
  while (running()) {
    // The deadline counts from construction, so time the test spends before calling wait() uses it
    // up too.
    if (std::chrono::steady_clock::now() >= until_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      ended_ = true;
      killed_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  result.output = readBytes(logs_.file("output"));
  result.errors = readBytes(logs_.file("errors"));
  if (killed_) result.errors += "\n(killed: still running at its deadline)\n";
  return result;
}

}  // namespace testing_support
