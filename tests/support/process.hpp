#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// nobody, the unprivileged user (and group) that permission checks run as.
inline constexpr uid_t kNobody = 65534;

// Root passes every permission check: such checks need another user.
inline bool runningAsRoot() { return ::geteuid() == 0; }

// The file's inode number, or 0 if there is none.
inline ino_t inodeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

struct ProgramResult {
  int exitCode = -1;   // the exit status, or -1 if the program died
  int signal = 0;      // the signal that ended it, if any
  std::string output;  // standard output (and, on a terminal, errors too)
  std::string errors;  // standard error, when not on a terminal
};

// Where the program's standard output goes: a pipe, a pseudo-terminal,
// nowhere (closed, as `>&-` leaves it), or a pipe that nobody reads any more
// (as `| head -1` leaves it once head has gone). Standard error stays a pipe.
enum class Screen { pipe, terminal, closed, brokenPipe };

// Who runs it: the tests' own user, or an unprivileged one (nobody), for
// whom permission bits hold even when the tests run as root.
enum class User { current, nobody };

// Runs `body` in a forked child, in a process group of its own, as nobody
// when `asNobody` and the tests run as root (root passes every permission
// check, so such checks run as another user). Gives the child's wait
// status: the body ends it with exit 0, or 1 on a TextIoError (2: it could
// not become nobody). A child still running after `seconds` is killed with
// its group, the case fails, and it gives -1.
int inChild(const std::function<void()>& body, bool asNobody = false, int seconds = 60);

// Whether a wait status is an exit with `code`.
bool exitedWith(int status, int code);

// How long a program may run before it counts as hung.
inline constexpr std::chrono::milliseconds kHangTime{120'000};

// Runs a program in `folder` as an operator would, with no standard input.
// With Screen::terminal its standard output and error are a pseudo-terminal
// that passes bytes through untranslated. `argv[0]` is the program's path.
// It runs in a process group of its own; at the deadline the whole group is
// killed (and the errors end with a line that says so), and so is whatever
// of the group is left when the program ends.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& folder,
                         Screen screen = Screen::pipe, User user = User::current,
                         std::chrono::milliseconds deadline = kHangTime);

// The command that runs a program under test: `builtPath`, the one this
// build made; or, when KAZ_TEST_PROGRAMS names a folder, the program `name`
// in it (`name`.exe for the Windows build), run by the command in
// KAZ_TEST_LAUNCHER, split at blanks (Wine, or qemu for another machine).
std::vector<std::string> programCommand(const std::string& builtPath, const std::string& name);

// Which programs are under test: this build's, or another build's through
// KAZ_TEST_LAUNCHER: the Windows build under Wine (KAZ_TEST_PLATFORM unset
// or "windows") or another machine's Linux build under qemu ("emulated");
// or, with KAZ_TEST_CHROOT naming their folder, a static build's in an
// empty root of its own (tests/chroot_launcher).
enum class TestedPlatform { native, windows, emulated, chroot };
TestedPlatform testedPlatform();

// Why the programs under test cannot run as another user, or nothing when
// they can.
std::optional<std::string> whyNotAsAnotherUser();

// Whether the programs under test are the Windows build. Their output is
// then handed back with CR LF line ends turned into LF, as elsewhere.
bool testingWindowsBuild();

// Whether a program of that name is on the PATH.
bool onPath(const std::string& program);

// Runs `command` (a program under test and its arguments, as programCommand
// gives it) with the local time of day at `seconds` past the minute: under
// faketime's frozen clock where its preloaded library reaches the process
// that reads the clock (the program itself, or the Wine or qemu that runs
// it); otherwise, for a static program, at the real clock: it waits for
// that second, reads the clock before and after the run, and runs again a
// minute later when the second changed meanwhile.
ProgramResult runAtSeconds(int seconds, const std::vector<std::string>& command,
                           const std::string& folder, Screen screen = Screen::pipe,
                           User user = User::current);

// Whether faketime's library reaches the process of `command` that reads
// the clock: false for a static executable, which loads no library.
bool faketimeReaches(const std::vector<std::string>& command);

// The command that runs the command after it with the local clock frozen at
// `seconds` past the minute (tests/frozen_clock), the monotonic clock too
// unless it is told to leave that running. It keeps nothing in /dev/shm
// that another process's leftovers could refuse.
std::vector<std::string> frozenClock(int seconds);

// libfaketime keeps its state in /dev/shm under names of the process and
// removes them as the process exits: a run that a signal ends leaves them.
// Made before such runs, this removes, when it goes, those that runs which
// have ended left meanwhile.
class FrozenClockLeftovers {
 public:
  FrozenClockLeftovers();
  ~FrozenClockLeftovers();
  FrozenClockLeftovers(const FrozenClockLeftovers&) = delete;
  FrozenClockLeftovers& operator=(const FrozenClockLeftovers&) = delete;

 private:
  std::vector<std::string> before_;
};

}  // namespace testing_support
