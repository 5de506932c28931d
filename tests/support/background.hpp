#pragma once

// A program run in the background while a test acts beside it.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "process.hpp"
#include "temp_dir.hpp"

namespace testing_support {

// Started as runProgram starts one, in `folder` with no standard input and
// in a process group of its own, but not waited for: its standard output
// and error go to files until wait() collects them. Started with
// posix_spawn, which runs nothing of this process in the child: a fork of a
// process whose threads may hold the allocator's lock (as a sanitizer's
// runtime does) could hang before the program starts. At its deadline, or
// when the object goes, its whole group is killed.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::string& folder,
                    std::chrono::milliseconds deadline = kHangTime);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Whether it is still running.
  bool running();
  // Waits for it to end, and what it showed.
  ProgramResult wait();

 private:
  ScopedTempDir logs_{ScopedTempDir::Enter::no};
  std::chrono::steady_clock::time_point until_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
  bool killed_ = false;
};

}  // namespace testing_support
