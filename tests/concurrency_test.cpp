// The built programs when runs meet in one folder: many at once, the board
// writing a new DOOR.SYS while tolvek works, a run holding the folder,
// leftovers that are not a run's own, and one folder seen through two
// mounts. A run is held at a chosen moment by strace, which delays its
// first sync: by then its temporary file is written in full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "process.hpp"
#include "programs.hpp"
#include "sweep_cases.hpp"
#include "temp_dir.hpp"

namespace {

using namespace testing_support;
using Names = std::vector<std::string>;
using Command = std::vector<std::string>;

// Long enough for any run, short enough that a hung one is soon seen.
constexpr std::chrono::milliseconds kDeadline{30'000};
// How long strace holds a run in its first sync.
constexpr const char* kHoldMicroseconds = "2000000";
constexpr const char* kStaticClock =
    "two runs must draw known worlds, and faketime cannot set a static program's clock";

ProgramResult runIn(const Command& command, const std::string& folder) {
  return runProgram(command, folder, Screen::pipe, User::current, kDeadline);
}

// A program started in the background, in a process group of its own, its
// standard output and error in one file; at its deadline the whole group is
// killed. Started with posix_spawn, which runs nothing of this process in
// the child: a fork of a process whose threads may hold the allocator's lock
// (as a sanitizer's runtime does) could hang before the program starts.
class Background {
 public:
  Background(const Command& command, const std::string& folder)
      : log_(logs_.file("output")), until_(std::chrono::steady_clock::now() + kDeadline) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() { wait(); }
  // What it has written so far.
  std::string output() const { return readBytes(log_); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  ProgramResult wait() {
    if (pid_ < 0) {
      if (!waited_) result_.errors = "cannot start the program";
      waited_ = true;
      return result_;
    }
    int status = 0;
    bool killed = false;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until_) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid_, SIGKILL);  // nothing the program started may outlive it
    pid_ = -1;
    waited_ = true;
    if (WIFEXITED(status)) result_.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    result_.output = readBytes(log_);
    if (killed) result_.output += "\n(killed: still running at its deadline)\n";
    return result_;
  }

 private:
  ScopedTempDir logs_{ScopedTempDir::Enter::no};
  std::string log_;
  std::chrono::steady_clock::time_point until_;
  pid_t pid_ = -1;
  bool waited_ = false;
  ProgramResult result_;
};

// Starts every command at once and hands back their results in order.
std::vector<ProgramResult> runTogether(const std::vector<Command>& commands,
                                       const std::string& folder) {
  std::vector<std::unique_ptr<Background>> runs;
  for (const Command& command : commands) {
    runs.push_back(std::make_unique<Background>(command, folder));
  }
  std::vector<ProgramResult> results;
  for (auto& run : runs) results.push_back(run->wait());
  return results;
}

// The command with the clock frozen at `seconds` past the minute; the
// monotonic clock left running, so that a run waiting for another can
// still count its time.
Command atSeconds(int seconds, const Command& command) {
  return Command{"env", "FAKETIME_DONT_FAKE_MONOTONIC=1"} + frozenClock(seconds) + command;
}

// The command held for a while in its first sync of a file.
Command heldInItsFirstSync(const Command& command) {
#ifdef KAZ_SANITIZED
  // The leak check cannot run under a tracer, and would fail the run.
  const char* options = std::getenv("ASAN_OPTIONS");
  const Command withoutLeakCheck = {
      "env", std::string("ASAN_OPTIONS=") + (options ? options : "") + ":detect_leaks=0"};
#else
  const Command withoutLeakCheck;
#endif
  return Command{
             "strace",
             "-f",
             "-qq",
             "-o",
             "/dev/null",
             "-e",
             "trace=fsync,fdatasync",
             "-e",
             std::string("inject=fsync,fdatasync:delay_enter=") + kHoldMicroseconds + ":when=1"} +
         withoutLeakCheck + command;
}

// Waits until `folder` holds a temporary file of `name` with `size` bytes:
// the run is then in its sync, or past it. Gives its name, or "" when none
// came within a few seconds.
std::string waitForTemporary(const std::string& folder, const std::string& name, std::size_t size) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    for (const std::string& entry : listFolder(folder)) {
      struct stat status {};
      if (entry.rfind(name + ".tmp-", 0) == 0 &&
          ::stat((folder + "/" + entry).c_str(), &status) == 0 &&
          static_cast<std::size_t>(status.st_size) == size) {
        return entry;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "";
}

std::string both(const ProgramResult& result) { return result.output + result.errors; }

constexpr const char* kHeldOff = "another run holds the folder";

// Each run converts, or gives up cleanly when the others held the folder
// for longer than a run waits (many runs on a slow machine); one at least
// converts.
void expectEachDoneOrHeldOff(const std::vector<ProgramResult>& results) {
  bool anyDone = false;
  for (const ProgramResult& result : results) {
    anyDone = anyDone || result.exitCode == 0;
    EXPECT_TRUE(result.exitCode == 0 ||
                (result.exitCode == 1 && both(result).find(kHeldOff) != std::string::npos))
        << "exit " << result.exitCode << ": " << both(result);
  }
  EXPECT_TRUE(anyDone) << "no run converted";
}

// What tolvek makes of `drop` when it runs alone.
std::string convertedAlone(const std::string& drop) {
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  writeBytes(folder.file("DOOR.SYS"), drop);
  const ProgramResult result = runIn(tolvekCommand(), folder.path());
  EXPECT_EQ(result.exitCode, 0) << both(result);
  return readBytes(folder.file("DOOR.SYS"));
}

// The three files kazsetup writes at `seconds` when it runs alone.
std::map<std::string, std::string> worldAlone(int seconds) {
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  const ProgramResult result = runIn(atSeconds(seconds, kazsetupCommand()), folder.path());
  EXPECT_EQ(result.exitCode, 0) << both(result);
  std::map<std::string, std::string> files;
  for (const char* name : {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"}) {
    files[name] = readBytes(folder.file(name));
  }
  return files;
}

// A drop file whose lines are long enough that no run writes or reads it in
// one call, with LF line ends that the conversion turns into CR LF: a run
// that reads another's half-written file converts other lines.
std::string longLinedDropFile() {
  std::string drop = "COM1:\n0\n8N1\n";
  for (int line = 4; line <= 30; ++line) {
    drop += "line " + std::to_string(line);
    if (line % 5 == 0) drop += std::string(20000, 'x');
    drop += "\n";
  }
  return drop + "after line 30\n";
}

// The folder locked as a run locks it: flock on a descriptor of the folder.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~FolderLock() { release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool locked() const { return locked_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool locked_ = false;
};

class ConcurrencyTest : public testing::Test {
 protected:
  void SetUp() override {
    if (testedPlatform() != TestedPlatform::native) {
      GTEST_SKIP() << "runs meeting in a folder are tested with this build's own programs, which "
                      "strace, faketime and flock reach";
    }
  }

  static void requireTools(const std::vector<std::pair<std::string, std::string>>& tools) {
    for (const auto& [tool, package] : tools) {
      if (!onPath(tool)) FAIL() << "needs " << tool << " (Debian package " << package << ")";
    }
  }
};

TEST_F(ConcurrencyTest, TenRunsOnADropFileWithTwoNamesLeaveTheConvertedBytes) {
  const std::string drop = longLinedDropFile();
  const std::string converted = convertedAlone(drop);
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  for (int round = 1; round <= 30 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ::unlink(folder.file("DOOR.SYS").c_str());
    ::unlink(folder.file("LINKED.SYS").c_str());
    writeBytes(folder.file("DOOR.SYS"), drop);
    ASSERT_EQ(::link(folder.file("DOOR.SYS").c_str(), folder.file("LINKED.SYS").c_str()), 0);
    const ino_t inode = inodeOf(folder.file("DOOR.SYS"));
    expectEachDoneOrHeldOff(runTogether(std::vector<Command>(10, tolvekCommand()), folder.path()));
    EXPECT_TRUE(readBytes(folder.file("DOOR.SYS")) == converted) << "stray bytes in DOOR.SYS";
    EXPECT_TRUE(readBytes(folder.file("LINKED.SYS")) == converted);
    EXPECT_EQ(inodeOf(folder.file("DOOR.SYS")), inode) << "rewritten in place, the one file";
    EXPECT_EQ(listFolder(folder.path()), (Names{"DOOR.SYS", "LINKED.SYS"}));
  }
}

TEST_F(ConcurrencyTest, TwentyTolvekRunsAtOnceNeverFailSpuriously) {
  const std::string drop = readBytes(kFixtures + "01-openolms.sys");
  const std::string converted = readBytes(kFixtures + "01-openolms.converted");
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  for (int round = 1; round <= 40 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeBytes(folder.file("DOOR.SYS"), drop);
    expectEachDoneOrHeldOff(runTogether(std::vector<Command>(20, tolvekCommand()), folder.path()));
    EXPECT_EQ(readBytes(folder.file("DOOR.SYS")), converted);
    EXPECT_EQ(listFolder(folder.path()), Names{"DOOR.SYS"});
  }
}

// Runs in different seconds draw different worlds; REGIONS.DAT of one and
// WORLD.DAT of the other would be a world neither drew.
TEST_F(ConcurrencyTest, TwoKazsetupRunsAtOnceLeaveOneRunsWorld) {
  requireTools({{"faketime", "faketime"}});
  if (!faketimeReaches(kazsetupCommand())) GTEST_SKIP() << kStaticClock;
  const auto seven = worldAlone(7);
  const auto thirtyFour = worldAlone(34);
  ASSERT_NE(seven.at("WORLD.DAT"), thirtyFour.at("WORLD.DAT"));
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  for (int round = 1; round <= 40 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto results = runTogether(
        {atSeconds(7, kazsetupCommand()), atSeconds(34, kazsetupCommand())}, folder.path());
    for (const ProgramResult& result : results) EXPECT_EQ(result.exitCode, 0) << both(result);
    std::map<std::string, std::string> found;
    for (const auto& [name, bytes] : seven) found[name] = readBytes(folder.file(name));
    EXPECT_TRUE(found == seven || found == thirtyFour)
        << "REGIONS.DAT of seconds "
        << (found.at("REGIONS.DAT") == seven.at("REGIONS.DAT") ? 7 : 34)
        << ", WORLD.DAT of seconds " << (found.at("WORLD.DAT") == seven.at("WORLD.DAT") ? 7 : 34);
    // The run that went second kept the first one's world.
    std::map<std::string, std::string> kept;
    for (const auto& [name, bytes] : seven) {
      kept[name] = readBytes(folder.file(name.substr(0, name.size() - 3) + "BAK"));
    }
    EXPECT_TRUE(found == seven ? kept == thirtyFour : kept == seven) << "the backups";
    EXPECT_EQ(listFolder(folder.path()), (Names{"NATIONS.BAK", "NATIONS.DAT", "REGIONS.BAK",
                                                "REGIONS.DAT", "WORLD.BAK", "WORLD.DAT"}));
  }
}

// The board writes DOOR.SYS for the next caller while tolvek still
// converts the last one's.
TEST_F(ConcurrencyTest, TheBoardsNewDropFileIsNeverReplaced) {
  requireTools({{"strace", "strace"}});
  const std::string old = readBytes(kFixtures + "01-openolms.sys");
  std::string sameSize = old;
  sameSize.replace(sameSize.find("COM0:"), 5, "COM2:");
  struct BoardCase {
    const char* name;
    std::string next;
    bool renamed;  // a new file renamed over DOOR.SYS, or the file rewritten
  };
  const BoardCase cases[] = {
      {"a new file renamed over it", readBytes(kFixtures + "04-opendoors-gap31.sys"), true},
      {"rewritten, another size", readBytes(kFixtures + "04-opendoors-gap31.sys"), false},
      {"rewritten, the same size", sameSize, false},
  };
  const std::size_t convertedSize = readBytes(kFixtures + "01-openolms.converted").size();
  for (const BoardCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    writeBytes(folder.file("DOOR.SYS"), old);
    Background run(heldInItsFirstSync(tolvekCommand()), folder.path());
    EXPECT_NE(waitForTemporary(folder.path(), "DOOR.SYS", convertedSize), "")
        << "tolvek never wrote its temporary file";
    if (c.renamed) {
      writeBytes(folder.file("NEXT.SYS"), c.next);
      EXPECT_EQ(::rename(folder.file("NEXT.SYS").c_str(), folder.file("DOOR.SYS").c_str()), 0);
    } else {
      writeBytes(folder.file("DOOR.SYS"), c.next);
    }
    const ProgramResult result = run.wait();
    EXPECT_EQ(result.exitCode, 1) << both(result);
    EXPECT_TRUE(readBytes(folder.file("DOOR.SYS")) == c.next) << "the board's new DOOR.SYS lost";
    EXPECT_EQ(listFolder(folder.path()), Names{"DOOR.SYS"});
  }
}

TEST_F(ConcurrencyTest, ARunWaitsForTheFolderAndThenGivesUp) {
  const std::string drop = readBytes(kFixtures + "01-openolms.sys");

  // Held for a moment: the run waits, then converts.
  {
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    writeBytes(folder.file("DOOR.SYS"), drop);
    FolderLock lock(folder.path());
    ASSERT_TRUE(lock.locked()) << std::strerror(errno);
    Background run(tolvekCommand(), folder.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const bool untouchedWhileHeld =
        readBytes(folder.file("DOOR.SYS")) == drop && temporaryFiles(folder.path()).empty();
    // A board relaying the door's output to its caller shows the banner
    // while the run waits, not once it is over.
    const std::string shownWhileHeld = run.output();
    lock.release();
    const ProgramResult result = run.wait();
    EXPECT_TRUE(untouchedWhileHeld) << "tolvek went on while another held the folder";
    EXPECT_EQ(shownWhileHeld, kConverterBanner);
    EXPECT_EQ(result.exitCode, 0) << both(result);
    EXPECT_EQ(readBytes(folder.file("DOOR.SYS")), readBytes(kFixtures + "01-openolms.converted"));
    EXPECT_EQ(listFolder(folder.path()), Names{"DOOR.SYS"});
  }

  // Held throughout: the run gives up, saying why, and touches nothing.
  // tolvek's failure is the failure screen, like any other.
  struct HeldCase {
    const char* name;
    Command command;
    bool withDropFile;
    std::string screen;
  };
  const HeldCase cases[] = {
      {"tolvek", tolvekCommand(), true, kConverterBanner + kConverterFailure},
      {"kazsetup", kazsetupCommand(), false, kInitBanner},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    if (c.withDropFile) writeBytes(folder.file("DOOR.SYS"), drop);
    const std::string before = snapshot(folder.path());
    FolderLock lock(folder.path());
    ASSERT_TRUE(lock.locked()) << std::strerror(errno);
    const ProgramResult result = runIn(c.command, folder.path());
    EXPECT_EQ(result.exitCode, 1) << both(result);
    EXPECT_EQ(result.output, c.screen);
    EXPECT_EQ(result.errors,
              std::string(c.name) + ": cannot lock the current folder: " + kHeldOff + "\n");
    EXPECT_TRUE(snapshot(folder.path()) == before) << "the folder changed";
  }
}

// Only a run's own leftovers go: a file of another user in a shared
// folder, one with another name, one a live run may still be writing
// (through another mount its lock is not seen), and whatever is no regular
// file stay, and none of them is opened.
TEST_F(ConcurrencyTest, TheSweepRemovesOnlyTheRunsOwnOldLeftovers) {
  using Kind = SweepCase::Kind;
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to make a file of another user and a device node";
  }
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  writeBytes(folder.file("DOOR.SYS"), readBytes(kFixtures + "01-openolms.sys"));
  writeBytes(folder.file("KEEP.DAT"), "keep\r\n");
  Names stay = {"DOOR.SYS", "KEEP.DAT"};
  std::vector<int> held;
  // Opening a device may do anything; opening a FIFO may wait for ever.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  for (const SweepCase& row : sweepCases()) {
    const std::string path = folder.file(row.name);
    switch (row.kind) {
      case Kind::file:
        writeBytes(path, std::string("left by ") + row.name + "\r\n");
        break;
      case Kind::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Kind::device:
        ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
        break;
      case Kind::link:
        ASSERT_EQ(::symlink("KEEP.DAT", path.c_str()), 0);
        break;
    }
    if (row.othersOwner) {
      ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
    }
    if (row.secondName) {
      ASSERT_EQ(::link(path.c_str(), folder.file("SECOND.NAM").c_str()), 0);
      stay.push_back("SECOND.NAM");
    }
    if (!row.young) ageByTwoHours(path);
    if (row.locked) {
      held.push_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
    }
    if (row.kind == Kind::fifo || row.kind == Kind::device) {
      ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0) << row.name;
    }
    if (!row.removed) stay.push_back(row.name);
  }
  std::sort(stay.begin(), stay.end());

  const ProgramResult result = runIn(tolvekCommand(), folder.path());
  for (const int fd : held) ::close(fd);
  alignas(inotify_event) char events[4096];
  EXPECT_LE(::read(watch, events, sizeof events), 0) << "a FIFO or a device was opened";
  ::close(watch);
  EXPECT_EQ(result.exitCode, 0) << both(result);
  EXPECT_EQ(readBytes(folder.file("DOOR.SYS")), readBytes(kFixtures + "01-openolms.converted"));
  EXPECT_EQ(listFolder(folder.path()), stay);
  for (const SweepCase& row : sweepCases()) {
    if (row.kind == Kind::file && !row.removed) {
      EXPECT_EQ(readBytes(folder.file(row.name)), std::string("left by ") + row.name + "\r\n");
    }
  }
  EXPECT_EQ(readBytes(folder.file("KEEP.DAT")), "keep\r\n");
}

// Nodes that share a game folder see it through mounts of their own; two
// bindfs views of one folder stand for them. A lock taken through one view
// is not seen through the other.
TEST_F(ConcurrencyTest, ALiveRunsFileSeenThroughAnotherMountStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount the two views";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse on this machine";
  requireTools({{"bindfs", "bindfs"}, {"strace", "strace"}, {"faketime", "faketime"}});
  if (!faketimeReaches(kazsetupCommand())) GTEST_SKIP() << kStaticClock;
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "cannot make a mount namespace of this test's own (" << std::strerror(errno)
                 << ")";
  }
  const auto alone = worldAlone(7);
  ScopedTempDir base(ScopedTempDir::Enter::no);
  const std::string shared = base.file("shared");
  const Names views = {base.file("one"), base.file("two")};
  for (const std::string& folder : Names{shared, views[0], views[1]}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  }
  struct Unmount {
    const Names& views;
    ~Unmount() {
      for (const std::string& view : views) ::umount2(view.c_str(), MNT_DETACH);
    }
  } unmount{views};
  for (const std::string& view : views) {
    const ProgramResult mounted = runIn({"bindfs", shared, view}, base.path());
    ASSERT_EQ(mounted.exitCode, 0) << both(mounted);
  }

  Background live(heldInItsFirstSync(atSeconds(7, kazsetupCommand())), views[0]);
  const std::string temporary =
      waitForTemporary(shared, "REGIONS.DAT", alone.at("REGIONS.DAT").size());
  EXPECT_NE(temporary, "") << "the held run never wrote its temporary file";
  const ProgramResult other = runIn(atSeconds(7, kazsetupCommand()), views[1]);
  EXPECT_EQ(other.exitCode, 0) << both(other);
  EXPECT_TRUE(temporary.empty() || exists(shared + "/" + temporary))
      << "the run through the other view removed the held run's " << temporary;
  const ProgramResult held = live.wait();
  EXPECT_EQ(held.exitCode, 0) << both(held);
  for (const auto& [name, bytes] : alone) {
    EXPECT_TRUE(readBytes(shared + "/" + name) == bytes) << name;
  }
  EXPECT_EQ(listFolder(shared), (Names{"NATIONS.DAT", "REGIONS.DAT", "WORLD.DAT"}));
}

}  // namespace
