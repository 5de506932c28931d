/*
 * Runs a program under test in a child process and brings back its output, its error text and how
 * it ended, within a deadline. A test builds its command with programCommand, which environment
 * variables can point at a chroot, an emulator or a Windows build; runProgram then makes the
 * command reachable for nobody, runProgramAsIs forks it on a pseudo-terminal or on pipes, and
 * drainAndCollect reads and reaps it. runAtSeconds adds a chosen second of the minute, by a frozen
 * clock or by waiting for the real one. inChild stands apart: it forks a C++ function instead of a
 * program.
 */
#include "process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Ends a child that could not start the program, saying why.
[[noreturn]] void die(int status, const std::string& what) {
  // Standard error is already the pipe or terminal that the parent reads, so this line reaches the
  // test in the result. _exit then leaves without running the exit handlers copied from the test
  // process.
  const std::string line = "runProgram: " + what + ": " + std::strerror(errno) + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
  }
  ::_exit(status);
}

[[noreturn]] void execIn(const std::string& folder, const std::vector<std::string>& argv,
                         User user) {
  // A group of its own, so that a wrapper (strace, time, faketime) and
  // whatever it runs are killed together. (A pseudo-terminal's child leads
  // a session, and so a group, already.)
  ::setpgid(0, 0);
  // The order matters: once setuid has given up root, the groups can no longer be changed. Without
  // root to begin with, the child stays the user it is.
  if (user == User::nobody && ::getuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
    die(125, "cannot become nobody");
  }
  // Entered after the change of user, so the folder must be open to nobody as well.
  if (::chdir(folder.c_str()) != 0) die(126, "cannot enter " + folder);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  // Reached only when execvp fails, since on success it does not return.
  die(127, "cannot run " + argv[0]);
}

// Drains the given descriptors until all reach their end, then waits for
// the child; past the deadline the child's whole group is killed.
void drainAndCollect(std::vector<std::pair<int, std::string*>> sources, pid_t child,
                     std::chrono::milliseconds allowed, ProgramResult& result) {
  const auto deadline = Clock::now() + allowed;
  const auto millisecondsLeft = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Never below 0, because poll takes a negative timeout as "wait for ever".
    return static_cast<int>(std::max<long long>(0, left.count()));
  };
  bool killed = false;
  const auto killGroup = [&] {
    // A negative number signals the whole group, which bears the child's number because the child
    // leads it.
    if (!killed) ::kill(-child, SIGKILL);
    killed = true;
  };
  while (!sources.empty()) {
    std::vector<pollfd> polls;
    for (const auto& source : sources) polls.push_back({source.first, POLLIN, 0});
    // After the kill, up to a second is allowed for output still in the pipes. If a signal
    // interrupts poll, each revents is still 0, so the loop below does nothing and poll is called
    // again.
    const int ready = ::poll(polls.data(), polls.size(), killed ? 1000 : millisecondsLeft());
    if (ready == 0) {
      if (killed) break;  // something of the group still holds the output
      killGroup();
      continue;
    }
    // Backwards, so that erasing source i leaves the indexes below it, still to be visited, in
    // step with polls.
    for (std::size_t i = polls.size(); i-- > 0;) {
      // A hang-up is reported here although only POLLIN was asked for, so the read below gets to
      // see the end.
      if (polls[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t count = ::read(polls[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        sources[i].second->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        ::close(polls[i].fd);  // a pty master reads EIO once the child ends
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // Sources are left only when the loop gave up after the kill.
  for (const auto& source : sources) ::close(source.first);

  int status = 0;
  for (;;) {
    // A program can close its output and go on running, so the deadline holds here too: until the
    // kill the child is polled every 10 ms, after it the wait may block.
    const pid_t done = ::waitpid(child, &status, killed ? 0 : WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (done == 0) {
      if (millisecondsLeft() == 0) {
        killGroup();
      } else {
        ::poll(nullptr, 0, 10);
      }
    }
  }
  // Nothing the program started may outlive it.
  ::kill(-child, SIGKILL);
  // Just one of the two is set: a program that a signal ended has no exit code.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (killed) {
    result.errors += "\n(killed: still running after " + std::to_string(allowed.count()) + " ms)\n";
  }
}

// Drops a CR only when an LF follows it at once: "a\r\r\nb" becomes "a\r\nb", and a lone CR stays.
std::string withoutCarriageReturns(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

ProgramResult runProgramAsIs(const std::vector<std::string>& argv, const std::string& folder,
                             Screen screen, User user, std::chrono::milliseconds deadline) {
  ProgramResult result;
  // On a terminal, standard output and standard error are the same device, so both land in
  // result.output. Raw mode keeps the terminal from turning each LF into CR LF.
  if (screen == Screen::terminal) {
    termios mode{};
    ::cfmakeraw(&mode);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, &mode, &size);
    if (child < 0) throw std::runtime_error("forkpty failed");
    if (child == 0) execIn(folder, argv, user);
    drainAndCollect({{master, &result.output}}, child, deadline, result);
    return result;
  }

  int out[2];
  int err[2];
  // Close-on-exec leaves the program only the descriptors that dup2 makes below, which do not
  // inherit the flag. A stray write end in it would keep the parent from seeing the end of the
  // output.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int unread[2] = {-1, -1};
  // With the reading end closed before the fork, no process holds it, and the program's first
  // write to standard output fails with EPIPE or raises SIGPIPE.
  if (screen == Screen::brokenPipe) {
    if (::pipe2(unread, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::close(unread[0]);
  }
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Standard input is at its end from the start, so a program that reads it does not wait.
    const int none = ::open("/dev/null", O_RDONLY);
    ::dup2(none, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // In both cases below the child's last hold on the out pipe goes at exec, so the parent reads
    // its end early and result.output stays empty.
    if (screen == Screen::closed) ::close(STDOUT_FILENO);
    if (screen == Screen::brokenPipe) ::dup2(unread[1], STDOUT_FILENO);
    execIn(folder, argv, user);
  }
  ::setpgid(child, child);  // before anything can be killed; the child does the same
  if (unread[1] >= 0) ::close(unread[1]);
  ::close(out[1]);
  ::close(err[1]);
  drainAndCollect({{out[0], &result.output}, {err[0], &result.errors}}, child, deadline, result);
  return result;
}

}  // namespace

// Only words that are absolute paths to something executable, and that others cannot reach, are
// replaced by copies; options and plain names pass unchanged.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& folder,
                         Screen screen, User user, std::chrono::milliseconds deadline) {
  // A build in a folder others cannot reach (a clone under /root): the
  // programs run as nobody from a copy that nobody can reach.
  std::vector<std::string> command = argv;
  // Declared outside the loop: one folder serves all the copies, and it must last until the
  // program has ended.
  std::optional<ScopedTempDir> copies;
  if (user == User::nobody && ::getuid() == 0) {
    for (std::string& word : command) {
      if (word.empty() || word[0] != '/' || ::access(word.c_str(), X_OK) != 0 ||
          othersMayReach(word)) {
        continue;
      }
      if (!copies) {
        copies.emplace(ScopedTempDir::Enter::no, ScopedTempDir::Reach::otherUsers);
        ::chmod(copies->path().c_str(), 0755);
      }
      // The word's index keeps equal file names apart: "/root/a/run" and "/root/b/run" as words 0
      // and 1 become "0-run" and "1-run".
      const std::string copy = copies->file(std::to_string(&word - command.data()) + "-" +
                                            word.substr(word.rfind('/') + 1));
      std::filesystem::copy_file(word, copy);
      ::chmod(copy.c_str(), 0755);
      word = copy;
    }
  }
  ProgramResult result = runProgramAsIs(command, folder, screen, user, deadline);
  // A Windows build ends its lines with CR LF; without the CRs the same expected text serves each
  // platform.
  if (testingWindowsBuild()) {
    result.output = withoutCarriageReturns(result.output);
    result.errors = withoutCarriageReturns(result.errors);
  }
  return result;
}

namespace {

// An unset variable and an empty one count as the same.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

}  // namespace

// The variables are tried in the same order as in testedPlatform, which must agree with this: the
// chroot wins, and without KAZ_TEST_PROGRAMS the built program runs directly.
std::vector<std::string> programCommand(const std::string& builtPath, const std::string& name) {
  if (const std::string chroot = environment("KAZ_TEST_CHROOT"); !chroot.empty()) {
    return {KAZ_CHROOT_LAUNCHER, chroot + "/" + name};
  }
  const std::string folder = environment("KAZ_TEST_PROGRAMS");
  if (folder.empty()) return {builtPath};
  std::vector<std::string> command;
  std::istringstream words(environment("KAZ_TEST_LAUNCHER"));
  // Split at white space with no quoting, so "env A=1" gives two words and a launcher path cannot
  // hold a space.
  for (std::string word; words >> word;) command.push_back(word);
  command.push_back(folder + "/" + name + (testingWindowsBuild() ? ".exe" : ""));
  return command;
}

TestedPlatform testedPlatform() {
  if (!environment("KAZ_TEST_CHROOT").empty()) return TestedPlatform::chroot;
  if (environment("KAZ_TEST_PROGRAMS").empty()) return TestedPlatform::native;
  // Any other value, or none, means Windows once KAZ_TEST_PROGRAMS is set.
  if (environment("KAZ_TEST_PLATFORM") == "emulated") return TestedPlatform::emulated;
  return TestedPlatform::windows;
}

// Returns nothing when the tests can switch users, else the reason they cannot. The platform is
// asked first, as being root does not help on those two.
std::optional<std::string> whyNotAsAnotherUser() {
  switch (testedPlatform()) {
    case TestedPlatform::windows:
      return "Wine maps no Unix users or permissions";
    case TestedPlatform::chroot:
      return "only root may make the empty root the programs run in";
    default:
      break;
  }
  if (::geteuid() != 0) return "needs root, to run as another user";
  return std::nullopt;
}

bool testingWindowsBuild() { return testedPlatform() == TestedPlatform::windows; }

namespace {

// Where the program is: the name itself when it holds a folder, else the
// first folder of the PATH that has it.
std::optional<std::string> findOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? std::optional(program) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Whether the file is an ELF executable with a program interpreter (a
// dynamic loader); nothing when it is no ELF file at all.
std::optional<bool> hasInterpreter(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char ident[16] = {};
  if (!file.read(reinterpret_cast<char*>(ident), sizeof ident) || std::memcmp(ident,
                                                                              "\x7f"
                                                                              "ELF",
                                                                              4) != 0) {
    return std::nullopt;
  }
  const bool wide = ident[4] == 2;
  // Reads a little-endian number of the given size: the bytes 38 00 (hexadecimal) give 56.
  const auto field = [&](std::streamoff at, int bytes) {
    file.seekg(at);
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= static_cast<std::uint64_t>(file.get() & 0xff) << (8 * i);
    return value;
  };
  // The place, entry size and entry count of the program header table, which lie at other offsets
  // in 64-bit files than in 32-bit ones.
  const std::uint64_t table = wide ? field(32, 8) : field(28, 4);
  const std::uint64_t entrySize = wide ? field(54, 2) : field(42, 2);
  const std::uint64_t entries = wide ? field(56, 2) : field(44, 2);
  constexpr std::uint64_t kInterpreter = 3;
  for (std::uint64_t i = 0; i < entries; ++i) {
    // An entry begins with its 4-byte type. With the table at 64 and entries of 56 bytes, the type
    // of entry 2 is read at 176.
    if (field(static_cast<std::streamoff>(table + i * entrySize), 4) == kInterpreter) return true;
  }
  return false;
}

// The seconds of the local time, and how far into that second it is.
std::pair<int, long> secondsNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return {local.tm_sec, now.tv_nsec};
}

}  // namespace

// The first ELF executable of the command reads the clock: the program, or
// the emulator (qemu) that runs it; a launcher script (Wine's, a chroot's)
// passes it on.
bool faketimeReaches(const std::vector<std::string>& command) {
  for (const std::string& word : command) {
    // The condition asks whether there is an answer, not whether it is true: scripts and plain
    // arguments give none and are passed over, while a static executable answers false and ends
    // the search. Libfaketime is loaded by the dynamic loader, so a static program would keep the
    // real time.
    if (const auto dynamic = hasInterpreter(findOnPath(word).value_or(word))) return *dynamic;
  }
  return true;
}

std::vector<std::string> frozenClock(int seconds) {
  return {KAZ_FROZEN_CLOCK, std::to_string(seconds)};
}

namespace {

// The process number that libfaketime put in an entry's name, if it is one.
std::optional<std::string> faketimeOwner(const std::string& entry) {
  // "faketime_shm_4711" gives "4711"; "faketime_shm_" and "faketime_shm_47a" give nothing.
  for (const std::string prefix : {"sem.faketime_sem_", "faketime_shm_"}) {
    if (entry.rfind(prefix, 0) == 0 && entry.size() > prefix.size() &&
        entry.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
      return entry.substr(prefix.size());
    }
  }
  return std::nullopt;
}

std::vector<std::string> faketimeEntries() {
  std::vector<std::string> entries;
  std::error_code error;
  // If the folder cannot be opened, the error code makes this an empty range instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    const std::string name = entry.path().filename().string();
    if (faketimeOwner(name)) entries.push_back(name);
  }
  // The destructor's binary_search relies on this order.
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

FrozenClockLeftovers::FrozenClockLeftovers() : before_(faketimeEntries()) {}

// Removes an entry only if it appeared during this object's life and its process is gone, so that
// tests running at the same time keep theirs.
FrozenClockLeftovers::~FrozenClockLeftovers() {
  for (const std::string& entry : faketimeEntries()) {
    if (std::binary_search(before_.begin(), before_.end(), entry)) continue;
    if (std::filesystem::exists("/proc/" + *faketimeOwner(entry))) continue;
    std::error_code ignored;
    std::filesystem::remove("/dev/shm/" + entry, ignored);
  }
}

// With a real clock the command may run several times, so it must bear repetition, and it has to
// finish inside the chosen second, of which the margin leaves 950 ms.
ProgramResult runAtSeconds(int seconds, const std::vector<std::string>& command,
                           const std::string& folder, Screen screen, User user) {
  if (faketimeReaches(command)) {
    // Frozen, not started there: a loaded machine could tick into the next
    // second.
    std::vector<std::string> argv = frozenClock(seconds);
    argv.insert(argv.end(), command.begin(), command.end());
    return runProgram(argv, folder, screen, user);
  }
  // A little into the second: time() reads a coarse clock that may lag the
  // precise one by a tick.
  constexpr long kMargin = 50'000'000;
  for (;;) {
    while (secondsNow().first != seconds || secondsNow().second < kMargin) {
      ::poll(nullptr, 0, 5);
    }
    ProgramResult result = runProgram(command, folder, screen, user);
    // If the second passed during the run, the program may have read a later time; the result is
    // dropped and the next minute tried.
    if (secondsNow().first == seconds) return result;
  }
}

bool onPath(const std::string& program) { return findOnPath(program).has_value(); }

// Returns the raw wait status, for exitedWith, or -1 after a hang. The child exits with 0 when the
// body returns, 1 when it throws TextIoError and 2 when it cannot become nobody.
int inChild(const std::function<void()>& body, bool asNobody, int seconds) {
  // Empties the stdio buffers, or the child would inherit pending text and could write it a second
  // time.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    if (asNobody && runningAsRoot() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(2);
    }
    try {
      body();
    } catch (const textio::TextIoError& error) {
      std::fprintf(stderr, "%s\n", error.what());
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::setpgid(child, child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  // With WNOHANG, 0 means that the child is still running.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the child hung";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

// False for a child ended by a signal, whatever the code, and for the -1 of a hang.
bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace testing_support
