// Linux's primitives on real files: what each call answers, what it
// refuses.
#include "platform_linux.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "file_flags.hpp"
#include "process.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::exitedWith;
using testing_support::inChild;
using testing_support::kNobody;
using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::runningAsRoot;
using testing_support::ScopedTempDir;
using testing_support::setFileFlag;
using testing_support::writeBytes;
using Kind = FileStatus::Kind;
using Result = Outcome::Kind;
using Access = FilePlatform::Access;
using Protection = FilePlatform::Protection;
using Names = std::vector<std::string>;

// The platform holds no state, so one serves the tests and their children.
LinuxPlatform& platform() {
  // Built on first use, so the helpers and the forked children reach the same object without
  // depending on any initialisation order.
  static LinuxPlatform instance;
  return instance;
}

// Uses lstat, so a symbolic link gives its own entry. A failed call is recorded as a test failure,
// yet the zeroed struct is still returned and later comparisons run against zeros.
struct stat statOf(const std::string& path) {
  struct stat entry {};
  EXPECT_EQ(::lstat(path.c_str(), &entry), 0) << path;
  return entry;
}

// Returns whatever open handed over, which is null after a refusal. EXPECT is used because
// GoogleTest's ASSERT macros need a function returning void; a test that must stop on null asserts
// that itself. A TextIoError passes straight through to the test.
std::unique_ptr<PlatformFile> openOrFail(const std::string& path, Access access) {
  std::unique_ptr<PlatformFile> file;
  const Outcome outcome = platform().open(path, access, file);
  EXPECT_EQ(outcome.kind, Result::done) << path << ": " << outcome.reason;
  return file;
}

// The name must not exist yet: an existing one gives Result::taken, which counts as a failure
// here.
std::unique_ptr<PlatformFile> createOrFail(const std::string& path,
                                           Protection protection = Protection::usual) {
  std::unique_ptr<PlatformFile> file;
  const Outcome outcome = platform().create(path, protection, file);
  EXPECT_EQ(outcome.kind, Result::done) << path << ": " << outcome.reason;
  return file;
}

// Sorted because the order of directory entries is up to the file system. Expected lists are
// therefore written in byte order, upper case before lower. Each name is copied into its own
// string, so nothing depends on the view outliving the callback.
Names listed(PlatformFile& folder) {
  Names names;
  folder.list([&names](std::string_view name) { names.emplace_back(name); });
  std::sort(names.begin(), names.end());
  return names;
}

std::string attribute(const std::string& path, const char* name) {
  char value[1024];
  const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(size));
}

// Runs a tool; false when it failed or is missing.
bool run(const std::string& command) {
  // A shell that cannot find the tool exits with 127, so the one comparison with 0 covers both a
  // missing tool and a failing one.
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// A copy of sleep, running from the test folder until the object goes.
class RunningProgram {
 public:
  // Works on a copy because the test later replaces the program file by a rename. A constructor
  // has no result to return, so any failure leaves running_ false and the test asserts on that.
  RunningProgram() {
    if (::system("cp /bin/sleep PROGRAM && chmod 0755 PROGRAM") != 0) return;
    pid_ = ::fork();
    // If exec fails, the child must leave through _exit; otherwise it would carry on as a second
    // copy of the whole test program.
    if (pid_ == 0) {
      ::execl("./PROGRAM", "PROGRAM", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Running once the kernel refuses its writing.
    for (int tries = 0; tries < 500; ++tries) {
      const int fd = ::open("PROGRAM", O_WRONLY);
      // ETXTBSY is the kernel's answer to a write open of a file being executed, so it shows that
      // the child has got past its exec.
      if (fd < 0 && errno == ETXTBSY) {
        running_ = true;
        return;
      }
      if (fd >= 0) ::close(fd);
      // 500 tries, 10 ms apart, bound the wait at about five seconds; after that running_ stays
      // false.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // pid_ is -1 when the copy or the fork failed, and kill(-1) would signal every process the user
  // may signal, hence the guard. The wait after the kill reaps the child, so no zombie is left
  // behind.
  ~RunningProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Two copies would each kill and wait for the same pid, which after the first wait may belong to
  // another process.
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

// GoogleTest builds a new fixture for each test, so each starts in an empty folder of its own and
// relative names such as DOOR.SYS do not clash between tests.
class LinuxPlatformTest : public ::testing::Test {
 protected:
  // Some cases work in it as nobody.
  ScopedTempDir folder_{ScopedTempDir::Enter::yes, ScopedTempDir::Reach::otherUsers};
};

struct KindCase {
  const char* path;
  Kind kind;
};

TEST_F(LinuxPlatformTest, LookAtTellsTheKindAndNeverFollowsALink) {
  writeBytes("file", "x");
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  ASSERT_EQ(::symlink("folder", "link"), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
  // "file/below" leads through a regular file, which the kernel answers with ENOTDIR instead of
  // ENOENT; both must count as missing. The slash in "link/" makes the kernel resolve the link
  // itself, so that one case gives the folder behind it.
  const KindCase cases[] = {
      {"absent", Kind::missing}, {"file/below", Kind::missing}, {"file", Kind::regular},
      {"folder", Kind::folder},  {"link", Kind::link},          {"dangling", Kind::link},
      {"fifo", Kind::other},     {"link/", Kind::folder},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform().lookAt(c.path).kind, c.kind);
  }
}

TEST_F(LinuxPlatformTest, LookAtAndStatusTellEveryField) {
  writeBytes("DOOR.SYS", "12345");
  // 02741 is set-group-ID over rwxr----x. The high bit shows that all twelve permission bits come
  // through, not just the usual nine.
  ASSERT_EQ(::chmod("DOOR.SYS", 02741), 0);
  ASSERT_EQ(::link("DOOR.SYS", "NODE1.SYS"), 0);
  // A data change time of its own, apart from the status change.
  const timespec times[2] = {{1'000'000'000, 123}, {1'000'000'000, 456}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "DOOR.SYS", times, 0), 0);
  const struct stat entry = statOf("DOOR.SYS");
  // utimensat sets the data times to 2001 while the status change time becomes the present. Were
  // the two equal, a swap of changed and modified would go unnoticed.
  ASSERT_NE(entry.st_ctim.tv_sec, entry.st_mtim.tv_sec);
  const FileStatus looked = platform().lookAt("DOOR.SYS");
  EXPECT_EQ(looked.device, entry.st_dev);
  EXPECT_EQ(looked.inode, entry.st_ino);
  EXPECT_EQ(looked.owner, entry.st_uid);
  EXPECT_EQ(looked.group, entry.st_gid);
  EXPECT_EQ(looked.mode, 02741u);
  EXPECT_EQ(looked.links, 2u);
  EXPECT_EQ(looked.size, 5u);
  EXPECT_EQ(looked.changed, entry.st_ctim.tv_sec * 1'000'000'000LL + entry.st_ctim.tv_nsec);
  // Times are nanoseconds since the epoch: 1'000'000'000 s and 456 ns give
  // 1'000'000'000'000'000'456. An ending of 123 would mean the access time was taken instead.
  EXPECT_EQ(looked.modified, entry.st_mtim.tv_sec * 1'000'000'000LL + entry.st_mtim.tv_nsec);
  // Opened by its second hard link: both names lead to one inode, so the open file must report the
  // same values as the look at the other name.
  const auto file = openOrFail("NODE1.SYS", Access::read);
  const FileStatus opened = file->status();
  EXPECT_EQ(opened.kind, Kind::regular);
  EXPECT_TRUE(opened.sameFile(looked));
  EXPECT_EQ(opened.owner, looked.owner);
  EXPECT_EQ(opened.group, looked.group);
  EXPECT_EQ(opened.mode, looked.mode);
  EXPECT_EQ(opened.links, looked.links);
  EXPECT_EQ(opened.size, looked.size);
  EXPECT_EQ(opened.changed, looked.changed);
  EXPECT_EQ(opened.modified, looked.modified);
}

// Names are never removed from such a folder, so no temporary sibling may
// be made there.
TEST_F(LinuxPlatformTest, AFolderThatKeepsItsNamesIsToldApart) {
  ASSERT_EQ(::mkdir("plain", 0755), 0);
  writeBytes("file", "x");
  EXPECT_FALSE(platform().lookAt("plain").appendOnly);
  EXPECT_FALSE(openOrFail("plain", Access::folder)->status().appendOnly);
  EXPECT_FALSE(platform().lookAt("file").appendOnly);
  // Both flags must show as the one field appendOnly, since existing names can be removed from
  // neither kind of folder. Setting them takes a privilege and a file system that keeps them, so a
  // refusal skips the case instead of failing it.
  const std::pair<const char*, int> flags[] = {{"append-only", FS_APPEND_FL},
                                               {"immutable", FS_IMMUTABLE_FL}};
  for (const auto& [name, flag] : flags) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::mkdir("kept", 0755), 0);
    if (!setFileFlag("kept", flag, true)) {
      std::printf("skipped: cannot make a folder %s here: %s\n", name, std::strerror(errno));
      ::rmdir("kept");
      continue;
    }
    // Both answers are stored, and the flag is cleared, before anything is expected of them: a
    // folder still carrying the flag cannot be removed. A null from openOrFail counts as false for
    // the same reason, so that the clearing is reached.
    const bool looked = platform().lookAt("kept").appendOnly;
    const auto opened = openOrFail("kept", Access::folder);
    const bool openedKeeps = opened != nullptr && opened->status().appendOnly;
    ASSERT_TRUE(setFileFlag("kept", flag, false));
    EXPECT_TRUE(looked);
    EXPECT_TRUE(openedKeeps);
    ASSERT_EQ(::rmdir("kept"), 0);
  }
}

// Linux allows link texts up to 4095 bytes: far past any first buffer.
TEST_F(LinuxPlatformTest, ReadLinkGivesTheWholeText) {
  std::string text;
  while (text.size() < 4095) text += "sub/";
  // The loop stops at 4096, the first multiple of four not below 4095; cutting one byte drops the
  // final slash and leaves the longest text the kernel takes.
  text.resize(4095);
  ASSERT_EQ(::symlink(text.c_str(), "long"), 0);
  ASSERT_EQ(::symlink("DOOR.SYS", "short"), 0);
  EXPECT_EQ(platform().readLink("long"), text);
  EXPECT_EQ(platform().readLink("short"), "DOOR.SYS");
  writeBytes("plain", "x");
  // The kernel refuses to read a regular file as a link, and that must arrive as an exception, not
  // as an empty text a caller could take for a target.
  EXPECT_THROW(platform().readLink("plain"), TextIoError);
}

TEST_F(LinuxPlatformTest, ListNamesEveryEntryButTheDotsFromTheStartEachTime) {
  writeBytes("DOOR.SYS", "x");
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  ASSERT_EQ(::symlink("nowhere", "door.sys"), 0);
  const auto here = openOrFail(".", Access::folder);
  ASSERT_NE(here, nullptr);
  // The whole list is compared, so "." or ".." would show as extra names. A dangling link is
  // listed like any entry, and names that differ only in case both stay.
  EXPECT_EQ(listed(*here), (Names{"DOOR.SYS", "door.sys", "sub"}));
  // An open folder keeps a reading position that the first listing left at the end; without a
  // rewind this call would give nothing.
  EXPECT_EQ(listed(*here), (Names{"DOOR.SYS", "door.sys", "sub"})) << "listed a second time";
  const auto sub = openOrFail("sub", Access::folder);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(listed(*sub), Names{});
  std::unique_ptr<PlatformFile> file;
  // Opening as a folder needs a name that exists and is a folder. Both failures throw and leave
  // the caller's pointer null.
  EXPECT_THROW(platform().open("absent", Access::folder, file), TextIoError);
  EXPECT_THROW(platform().open("DOOR.SYS", Access::folder, file), TextIoError);
  EXPECT_EQ(file, nullptr);
}

struct FailedOpenCase {
  const char* path;
  Access access;
};

TEST_F(LinuxPlatformTest, OpenNeverGoesThroughALinkNorOpensWhatIsNotThere) {
  writeBytes("target", "secret");
  ASSERT_EQ(::symlink("target", "link"), 0);
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  // These failures come as exceptions, unlike the refusals for EACCES, EPERM and ETXTBSY in later
  // tests, which come as Result::refused. Each path fails for its own reason: a link at the end, a
  // missing name, a folder opened for writing, and a regular file used as a folder.
  const FailedOpenCase cases[] = {
      {"link", Access::read},        {"link", Access::readWrite}, {"absent", Access::read},
      {"folder", Access::readWrite}, {"target/x", Access::read},
  };
  for (const FailedOpenCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.access == Access::read ? " read" : " read-write"));
    std::unique_ptr<PlatformFile> file;
    try {
      platform().open(c.path, c.access, file);
      ADD_FAILURE() << "opened";
    } catch (const TextIoError& error) {
      EXPECT_EQ(error.operation(), "cannot open");
      EXPECT_EQ(error.fileName(), c.path);
    }
    EXPECT_EQ(file, nullptr);
  }
  // The link was also tried for reading and writing, so this shows that the attempt did not reach
  // through it and change the target.
  EXPECT_EQ(readBytes("target"), "secret");
}

TEST_F(LinuxPlatformTest, AFifoWithoutAWriterOpensAtOnceAndReadsEmpty) {
  ASSERT_EQ(::mkfifo("fifo", 0666), 0);
  // A plain open of a fifo for reading waits until somebody opens it for writing. The child keeps
  // such a wait out of the test process.
  const int status = inChild(
      [] {
        for (const Access access : {Access::read, Access::readWrite}) {
          std::unique_ptr<PlatformFile> file;
          // GoogleTest failures recorded in a forked child do not reach the parent's results, so
          // the exit status carries the verdict: 3 for an open that was not done, 4 for a read
          // that gave bytes.
          if (!platform().open("fifo", access, file).isDone()) ::_exit(3);
          char buffer[16];
          // A fifo has no offsets, yet readAt must answer 0 instead of throwing. Opened for
          // reading and writing, the fifo has its own opener as a writer, so there "empty" means
          // nothing yet, not end of file; 0 is expected in both cases.
          if (file->readAt(0, buffer, sizeof buffer) != 0) ::_exit(4);
        }
      },
      false, 10);
  EXPECT_TRUE(exitedWith(status, 0)) << status << " (1: the read failed)";
}

struct RefusedOpenCase {
  const char* name;
  mode_t mode;
  Access access;
};

// Root passes every permission check, so these run as nobody.
TEST_F(LinuxPlatformTest, OpenIsRefusedByTheFilesOwnProtectionSayingWhy) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run as nobody on root's files";
  // Nobody needs search permission on the folder to reach the file at all; with it, the EACCES can
  // only come from the file's own mode.
  ASSERT_EQ(::chmod(".", 0755), 0);
  const RefusedOpenCase cases[] = {
      {"a read-only file for writing", 0444, Access::readWrite},
      {"a private file for reading", 0600, Access::read},
  };
  for (const RefusedOpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes("DOOR.SYS", "old");
    ASSERT_EQ(::chmod("DOOR.SYS", c.mode), 0);
    const Access access = c.access;
    const int status = inChild(
        [access] {
          std::unique_ptr<PlatformFile> file;
          const Outcome outcome = platform().open("DOOR.SYS", access, file);
          if (outcome.kind != Result::refused) ::_exit(3);
          if (outcome.reason != systemReason(EACCES)) ::_exit(4);
          if (file != nullptr) ::_exit(5);
        },
        true);
    EXPECT_TRUE(exitedWith(status, 0)) << status << " (4: another reason)";
    ASSERT_EQ(::unlink("DOOR.SYS"), 0);
  }
}

// The kernel refuses writing a program file that is running, which only
// an open for writing tells; it lets a rename replace it.
TEST_F(LinuxPlatformTest, ARunningProgramRefusesAnOpenForWritingNotARename) {
  const RunningProgram program;
  ASSERT_TRUE(program.running()) << "the kernel never refused writing the running program";
  std::unique_ptr<PlatformFile> file;
  const Outcome opened = platform().open("PROGRAM", Access::readWrite, file);
  EXPECT_EQ(opened.kind, Result::refused);
  EXPECT_EQ(opened.reason, systemReason(ETXTBSY));
  EXPECT_EQ(file, nullptr);
  writeBytes("PROGRAM.new", "new");
  // A rename swaps the directory entry and leaves the old inode to the process running from it, so
  // ETXTBSY does not arise. The old program is still running when the new content is read back.
  const Outcome renamed = platform().rename("PROGRAM.new", "PROGRAM");
  EXPECT_EQ(renamed.kind, Result::done) << renamed.reason;
  EXPECT_EQ(readBytes("PROGRAM"), "new");
}

// Opens of `path` while `body` runs, as inotify counts them.
int opensDuring(const std::string& path, const std::function<void()>& body) {
  // Non-blocking, so that the reading loop ends with an error once the queue is empty instead of
  // waiting for another event.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0) << std::strerror(errno);
  EXPECT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0) << std::strerror(errno);
  body();
  int opens = 0;
  // The bytes are read in place as inotify_event structures, so the buffer needs their alignment.
  alignas(inotify_event) char events[4096];
  for (;;) {
    const ssize_t size = ::read(watch, events, sizeof events);
    if (size <= 0) break;
    for (ssize_t at = 0; at < size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      // The kernel merges identical events that follow each other unread, so the count can be too
      // low but is zero only when there was no open. Compare it with zero, not with an exact
      // number.
      if ((event->mask & IN_OPEN) != 0) ++opens;
      // Events vary in length: a fixed header, then len bytes of name. Stepping by the header
      // alone would land inside a name whenever there is one.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  return opens;
}

struct MayWriteCase {
  const char* name;
  mode_t mode;
  bool nobodysOwn;  // the file given to nobody
  bool asNobody;
  Result expected;
};

// The write check asks the kernel once and never opens the file, even one
// that shows as a program (FAT through FUSE shows every file so). Root
// passes every permission check, so the refusals run as nobody.
TEST_F(LinuxPlatformTest, MayWriteAsksWithoutOpeningTheFile) {
  // 0755 gives others r-x, so nobody is refused on another user's file, but gives the owner rwx,
  // so the same mode passes once nobody owns it. 0555 lacks the write bit even for the owner.
  const MayWriteCase cases[] = {
      {"a plain file", 0644, false, false, Result::done},
      {"a file that shows as a program", 0755, false, false, Result::done},
      {"another user's program file", 0755, false, true, Result::refused},
      {"another user's file open to all", 0666, false, true, Result::done},
      {"a program file of one's own", 0755, true, true, Result::done},
      {"a read-only program file of one's own", 0555, true, true, Result::refused},
  };
  ASSERT_EQ(::chmod(".", 0755), 0);
  for (const MayWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the rows that run as nobody need root; the first two are checked under any user.
    if (c.asNobody && !runningAsRoot()) {
      std::printf("skipped: %s needs root, to run as nobody\n", c.name);
      continue;
    }
    writeBytes("GAME.DAT", "old");
    ASSERT_EQ(::chmod("GAME.DAT", c.mode), 0);
    if (c.nobodysOwn) {
      // Giving a file away needs root. The rows that ask for it also run as nobody, so the skip
      // above has already left them out for other users.
      ASSERT_EQ(::chown("GAME.DAT", kNobody, kNobody), 0);
    }
    const Result expected = c.expected;
    int status = -1;
    // The child runs inside the watched stretch, so an open made by mayWrite in that process would
    // be counted. Writing the file and changing its mode happen before the watch starts.
    const int opens = opensDuring("GAME.DAT", [&] {
      status = inChild(
          [expected] {
            const Outcome outcome = platform().mayWrite("GAME.DAT");
            if (outcome.kind != expected) ::_exit(3);
            if (expected == Result::refused && outcome.reason != systemReason(EACCES)) ::_exit(4);
          },
          c.asNobody);
    });
    EXPECT_TRUE(exitedWith(status, 0)) << status << " (3: another answer, 4: another reason)";
    EXPECT_EQ(opens, 0) << "the write check opened the file";
    ASSERT_EQ(::unlink("GAME.DAT"), 0);
  }
}

// An immutable file refuses root too; the write check may leave that to
// the open, which tells.
TEST_F(LinuxPlatformTest, AnImmutableFileIsNeverToldWritable) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root to make a file immutable";
  writeBytes("PLAIN.DAT", "old");
  if (!setFileFlag("PLAIN.DAT", FS_IMMUTABLE_FL, true)) {
    GTEST_SKIP() << "the file system keeps no immutable flag";
  }
  const Outcome checked = platform().mayWrite("PLAIN.DAT");
  std::unique_ptr<PlatformFile> file;
  const Outcome opened = platform().open("PLAIN.DAT", Access::readWrite, file);
  // Cleared before the expectations, and whatever they find, because an immutable file cannot be
  // deleted along with the test folder.
  setFileFlag("PLAIN.DAT", FS_IMMUTABLE_FL, false);
  EXPECT_NE(checked.kind, Result::done);
  EXPECT_EQ(opened.kind, Result::refused);
  // The immutable flag is answered with EPERM, missing permission bits with EACCES; the reason
  // handed on has to keep the two apart.
  EXPECT_EQ(opened.reason, systemReason(EPERM));
  EXPECT_EQ(file, nullptr);
}

TEST_F(LinuxPlatformTest, CreateNeverTakesAnExistingNameNotEvenADanglingLink) {
  writeBytes("DOOR.SYS", "old");
  // The link's target does not exist, so a create that followed the link would succeed and make
  // "planted". The check after the loop looks for exactly that file.
  ASSERT_EQ(::symlink("planted", "link"), 0);
  for (const char* path : {"DOOR.SYS", "link"}) {
    SCOPED_TRACE(path);
    std::unique_ptr<PlatformFile> file;
    EXPECT_EQ(platform().create(path, Protection::usual, file).kind, Result::taken);
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(readBytes("DOOR.SYS"), "old");
  EXPECT_FALSE(testing_support::exists("planted"));
  // A name already in use is an outcome, but a missing parent folder is an error and throws.
  EXPECT_THROW(
      {
        std::unique_ptr<PlatformFile> file;
        platform().create("absent/NEW.DAT", Protection::usual, file);
      },
      TextIoError);
}

TEST_F(LinuxPlatformTest, CreateGivesThePlainModeOrTheOwnersOnly) {
  // A fixed mask makes the result independent of the user's own: with 022, a mode of 0666 comes
  // out as 0644, and 0600 stays 0600. The mask belongs to the whole process, so the old one is put
  // back before the checks.
  const mode_t previous = ::umask(022);
  createOrFail("PLAIN.DAT", Protection::usual);
  createOrFail("PRIVATE.DAT", Protection::ownerOnly);
  ::umask(previous);
  EXPECT_EQ(statOf("PLAIN.DAT").st_mode & 07777, 0644u);
  EXPECT_EQ(statOf("PRIVATE.DAT").st_mode & 07777, 0600u);
}

TEST_F(LinuxPlatformTest, CreateIsRefusedInAFolderThatDoesNotLetUsSayingWhy) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run as nobody in root's folder";
  // With 0755 on root's folder, nobody may enter it but not write to it, and making a new name
  // needs write permission on the folder.
  ASSERT_EQ(::chmod(".", 0755), 0);
  const int status = inChild(
      [] {
        std::unique_ptr<PlatformFile> file;
        const Outcome outcome = platform().create("NEW.DAT", Protection::usual, file);
        if (outcome.kind != Result::refused) ::_exit(3);
        if (outcome.reason != systemReason(EACCES)) ::_exit(4);
      },
      true);
  EXPECT_TRUE(exitedWith(status, 0)) << status << " (4: another reason)";
  // The refusal must leave nothing behind, not even an empty file.
  EXPECT_EQ(listFolder("."), Names{});
}

// The four-byte buffer forces several reads, each starting where the gathered text ends. The last
// five bytes of a file, for example, come as 4, then 1, then the 0 that ends the loop.
std::string readAll(PlatformFile& file, std::uint64_t from = 0) {
  std::string read;
  char buffer[4];
  while (const std::size_t count = file.readAt(from + read.size(), buffer, sizeof buffer)) {
    read.append(buffer, count);
  }
  return read;
}

TEST_F(LinuxPlatformTest, WrittenBytesReadBackAfterTruncateAndSync) {
  auto file = createOrFail("DOOR.SYS");
  const std::string big(100'000, 'x');
  file->writeAt(0, big.data(), big.size());
  file->writeAt(3, "abc", 3);
  file->writeAt(100'005, "end", 3);  // past the end: a hole of NULs
  EXPECT_EQ(file->status().size, 100'008u);
  // The first write ends at 100'000 and the last begins at 100'005, so bytes 100'000 to 100'004
  // are the hole. Reading from 100'003 meets two of its NULs before "end". The explicit length 5
  // is needed because a plain literal would end at its first NUL.
  EXPECT_EQ(readAll(*file, 100'003), std::string("\0\0end", 5));
  file->truncate(10);
  file->sync();
  EXPECT_EQ(file->status().size, 10u);
  file->close();
  // A second close must throw instead of closing the old number again, since another open may have
  // been given it in the meantime.
  EXPECT_THROW(file->close(), TextIoError);
  EXPECT_THROW(file->writeAt(0, "x", 1), TextIoError);
  // Truncating to 10 keeps three x, the "abc" written at offset 3, and four more x.
  EXPECT_EQ(readBytes("DOOR.SYS"), "xxxabcxxxx");
  // The closed file's number is the next open's: destroying the closed
  // one must leave that alone.
  auto next = createOrFail("NEXT.DAT");
  file.reset();
  next->writeAt(0, "x", 1);

  auto again = openOrFail("DOOR.SYS", Access::read);
  EXPECT_EQ(readAll(*again), "xxxabcxxxx");
  EXPECT_EQ(readAll(*again, 6), "xxxx");
  EXPECT_THROW(again->writeAt(0, "x", 1), TextIoError);  // opened for reading only
}

// What a file carries, as the system's own calls tell it and as the
// platform's Metadata holds it.
std::string carriedText(const std::string& path) {
  // The two overloads build the same text in the same order, so the system's view and a Metadata
  // can be compared as strings. The mode is printed in decimal: 0604 reads as 388.
  const struct stat entry = statOf(path);
  return std::to_string(entry.st_uid) + ":" + std::to_string(entry.st_gid) + " " +
         std::to_string(entry.st_mode & 07777) + " " + attribute(path, "user.board") + " " +
         attribute(path, "system.posix_acl_access") + " " + attribute(path, "security.capability");
}

std::string carriedText(const Metadata& metadata) {
  const auto attribute = [&metadata](const char* name) -> std::string {
    for (const auto& [key, value] : metadata.attributes) {
      if (key == name) return value;
    }
    return "<none>";
  };
  return std::to_string(metadata.owner) + ":" + std::to_string(metadata.group) + " " +
         std::to_string(metadata.mode) + " " + attribute("user.board") + " " +
         attribute("system.posix_acl_access") + " " + attribute("security.capability");
}

// What the old file carries, onto a new one as root would make it: each
// part read back both through the platform and by the system's own calls.
struct CarryCase {
  const char* name;
  bool asRoot;
  // Gives OLD.DAT what it carries; false where the file system cannot.
  std::function<bool()> prepare;
};

TEST_F(LinuxPlatformTest, ApplyMetadataMakesTheNewFileCarryExactlyWhatTheOldOneDid) {
  // 01407 is the sticky bit over r-----rwx, a mode no usual default would produce by chance. 06750
  // carries both set-id bits, and a chown made after the chmod would leave only 0750.
  const CarryCase cases[] = {
      {"odd permission bits", false, [] { return ::chmod("OLD.DAT", 01407) == 0; }},
      {"an extended attribute", false,
       [] { return ::setxattr("OLD.DAT", "user.board", "node 3", 6, 0) == 0; }},
      {"an access ACL", false, [] { return run("setfacl -m u:nobody:rw OLD.DAT"); }},
      // chown clears set-id bits, so the mode must come after it.
      {"another owner with set-id bits", true,
       [] { return ::chown("OLD.DAT", kNobody, kNobody) == 0 && ::chmod("OLD.DAT", 06750) == 0; }},
  };
  for (const CarryCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asRoot && !runningAsRoot()) {
      std::printf("skipped: %s needs root\n", c.name);
      continue;
    }
    writeBytes("OLD.DAT", "old");
    // prepare may run a tool through the shell, whose failure need not set errno here. A stale
    // ENOTSUP from earlier would turn a real failure into a skip.
    errno = 0;
    if (!c.prepare()) {
      if (errno == ENOTSUP) {
        std::printf("skipped: this file system refuses %s\n", c.name);
      } else {
        ADD_FAILURE() << "cannot give the file " << c.name << ": " << std::strerror(errno);
      }
      ::unlink("OLD.DAT");
      continue;
    }
    const auto old = openOrFail("OLD.DAT", Access::read);
    const Metadata wanted = old->metadata();
    // Checks the platform's reading against the system's own before it serves as the reference for
    // the new file. The next check asks by path and must agree with the open file.
    EXPECT_EQ(carriedText(wanted), carriedText("OLD.DAT"));
    EXPECT_EQ(platform().metadataAt("OLD.DAT", platform().lookAt("OLD.DAT")), wanted);
    // Starts at 0600, so a mode such as 01407 on the new file can only have come from
    // applyMetadata.
    auto created = createOrFail("NEW.DAT", Protection::ownerOnly);
    created->applyMetadata(wanted);
    // Checked both ways, because a part that the platform neither applied nor read would leave its
    // own two readings equal.
    EXPECT_EQ(created->metadata(), wanted);
    EXPECT_EQ(carriedText("NEW.DAT"), carriedText("OLD.DAT"));
    ASSERT_EQ(::unlink("OLD.DAT"), 0);
    ASSERT_EQ(::unlink("NEW.DAT"), 0);
  }
}

// The metadata of a link is the link's own, never its target's.
TEST_F(LinuxPlatformTest, MetadataAtTellsWhatTheNameItselfCarries) {
  writeBytes("TARGET.DAT", "old");
  ASSERT_EQ(::chmod("TARGET.DAT", 0640), 0);
  if (::setxattr("TARGET.DAT", "user.board", "node 3", 6, 0) != 0) {
    GTEST_SKIP() << "this file system refuses extended attributes: " << std::strerror(errno);
  }
  ASSERT_EQ(::symlink("TARGET.DAT", "LINK.DAT"), 0);
  const Metadata target = platform().metadataAt("TARGET.DAT", platform().lookAt("TARGET.DAT"));
  EXPECT_EQ(carriedText(target), carriedText("TARGET.DAT"));
  const Metadata link = platform().metadataAt("LINK.DAT", platform().lookAt("LINK.DAT"));
  // Linux shows 0777 for a symbolic link whatever its target has, here 0640. The kernel keeps user
  // attributes off links, so finding user.board here would mean the target was read.
  EXPECT_EQ(link.mode, 0777u);
  EXPECT_EQ(link.attributes, (Metadata{}.attributes));
}

struct DefaultAclCase {
  const char* name;
  const char* oldAcl;  // setfacl's entries for the old file, or none
};

// A folder's default ACL gives a new file an access ACL of its own.
TEST_F(LinuxPlatformTest, ApplyMetadataUndoesWhatAFoldersDefaultAclGaveTheNewFile) {
  ASSERT_EQ(::mkdir("board", 0755), 0);
  if (!run("setfacl -d -m u:nobody:rwx board")) {
    // Setting the ACL fails both when the tool is missing and when the file system has no ACLs. A
    // missing tool fails the test, so that it cannot go unnoticed as a skip.
    if (!run("command -v setfacl >/dev/null")) FAIL() << "setfacl is missing (Debian package acl)";
    GTEST_SKIP() << "this file system has no ACLs";
  }
  // The first case needs the inherited ACL removed altogether, the second needs it replaced by the
  // old file's own.
  const DefaultAclCase cases[] = {
      {"an old file without an ACL", nullptr},
      {"an old file with another ACL", "u:daemon:r"},
  };
  for (const DefaultAclCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes("OLD.DAT", "old");
    ASSERT_EQ(::chmod("OLD.DAT", 0640), 0);
    if (c.oldAcl != nullptr) {
      ASSERT_TRUE(run(std::string("setfacl -m ") + c.oldAcl + " OLD.DAT"));
    }
    const auto old = openOrFail("OLD.DAT", Access::read);
    const Metadata wanted = old->metadata();
    auto created = createOrFail("board/NEW.DAT", Protection::ownerOnly);
    // If the two already matched, the comparisons after applyMetadata would pass without it having
    // done anything.
    ASSERT_NE(attribute("board/NEW.DAT", "system.posix_acl_access"),
              attribute("OLD.DAT", "system.posix_acl_access"))
        << "the default ACL gave the new file nothing";
    created->applyMetadata(wanted);
    EXPECT_EQ(created->metadata(), wanted);
    EXPECT_EQ(attribute("board/NEW.DAT", "system.posix_acl_access"),
              attribute("OLD.DAT", "system.posix_acl_access"));
    // With an ACL that names further users, the group bits of the mode are the ACL's mask, so
    // setting either can alter the other. The mode is therefore compared once both have been
    // applied.
    EXPECT_EQ(statOf("board/NEW.DAT").st_mode & 07777, statOf("OLD.DAT").st_mode & 07777);
    ASSERT_EQ(::unlink("OLD.DAT"), 0);
    ASSERT_EQ(::unlink("board/NEW.DAT"), 0);
  }
}

// The capability is set after the chown, which would clear it.
TEST_F(LinuxPlatformTest, AFileCapabilitySurvivesApplyingAnotherOwner) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to set a capability and give files away";
  if (!run("command -v setcap >/dev/null"))
    FAIL() << "setcap is missing (Debian package libcap2-bin)";
  writeBytes("OLD.DAT", "old");
  // The owner is changed before setcap for the same reason: a later chown would take the
  // capability off the old file.
  ASSERT_EQ(::chown("OLD.DAT", kNobody, kNobody), 0);
  ASSERT_EQ(::chmod("OLD.DAT", 0755), 0);
  if (!run("setcap cap_net_bind_service+ep OLD.DAT")) {
    GTEST_SKIP() << "this file system refuses file capabilities";
  }
  const std::string capability = attribute("OLD.DAT", "security.capability");
  ASSERT_NE(capability, "<none>");
  const auto old = openOrFail("OLD.DAT", Access::read);
  const Metadata wanted = old->metadata();
  auto created = createOrFail("NEW.DAT", Protection::ownerOnly);
  created->applyMetadata(wanted);
  EXPECT_EQ(created->metadata(), wanted);
  EXPECT_EQ(attribute("NEW.DAT", "security.capability"), capability);
  // Proves that the chown really took place; without a change of owner, the capability would not
  // have been at risk.
  EXPECT_EQ(statOf("NEW.DAT").st_uid, kNobody);
}

// Nobody cannot give a file to root: the owner stays, the reading back
// shows it, and the parts that nobody may set are set all the same.
TEST_F(LinuxPlatformTest, ApplyMetadataSetsEachPartItMayWhereAnotherIsRefused) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run as nobody";
  // Nobody has to be able to create NEW.DAT here, so that the only refusal met is that of the
  // chown.
  ASSERT_EQ(::chmod(".", 0777), 0);
  writeBytes("OLD.DAT", "old");
  ASSERT_EQ(::chmod("OLD.DAT", 0604), 0);
  const bool withAttribute = ::setxattr("OLD.DAT", "user.board", "node 3", 6, 0) == 0;
  if (!withAttribute) std::printf("skipped: the extended attribute: %s\n", std::strerror(errno));
  const auto old = openOrFail("OLD.DAT", Access::read);
  const Metadata wanted = old->metadata();  // root's
  // The case rests on an owner that nobody cannot give a file to; any other would test nothing.
  ASSERT_EQ(wanted.owner, 0u);
  const int status = inChild(
      [wanted, withAttribute] {
        auto created = createOrFail("NEW.DAT", Protection::ownerOnly);
        created->applyMetadata(wanted);
        const Metadata carried = created->metadata();
        if (carried == wanted) ::_exit(3);
        if (carried.owner != kNobody) ::_exit(4);
        // The file was created with 0600, so 0604 shows that the mode was still applied after the
        // change of owner had been refused.
        if (carried.mode != 0604) ::_exit(5);
        if (withAttribute && carried.attributes != wanted.attributes) ::_exit(6);
      },
      true);
  EXPECT_TRUE(exitedWith(status, 0))
      << status << " (3: nobody gave root a file, 5: the mode, 6: the attribute not set)";
}

TEST_F(LinuxPlatformTest, RenamePutsOneFileInTheOthersPlace) {
  writeBytes("DOOR.SYS", "old");
  writeBytes("DOOR.SYS.tmp", "new");
  EXPECT_EQ(platform().rename("DOOR.SYS.tmp", "DOOR.SYS").kind, Result::done);
  EXPECT_EQ(readBytes("DOOR.SYS"), "new");
  EXPECT_EQ(listFolder("."), Names{"DOOR.SYS"});
  // The name that is missing is the source, yet the error names the destination, the file that was
  // to be replaced.
  try {
    platform().rename("absent", "DOOR.SYS");
    ADD_FAILURE() << "replaced";
  } catch (const TextIoError& error) {
    EXPECT_EQ(error.operation(), "cannot replace");
    EXPECT_EQ(error.fileName(), "DOOR.SYS");
  }
  EXPECT_EQ(readBytes("DOOR.SYS"), "new");
}

TEST_F(LinuxPlatformTest, RenameIsRefusedAcrossFileSystemsSayingWhy) {
  const std::string shm = "/dev/shm";
  // A rename works only within one file system, so the case needs two different devices.
  if (statOf(shm).st_dev == statOf(".").st_dev) {
    GTEST_SKIP() << "the temporary folder is on the same file system as /dev/shm";
  }
  // This file lies outside the test folder and so has to be unlinked by hand at the end. The
  // process id keeps runs at the same time from sharing a name.
  const std::string from = shm + "/kaz-test-" + std::to_string(::getpid());
  writeBytes(from, "new");
  writeBytes("DOOR.SYS", "old");
  const Outcome outcome = platform().rename(from, "DOOR.SYS");
  // EXDEV comes back as a refusal, not as an exception, and both files must still hold what they
  // held before.
  EXPECT_EQ(outcome.kind, Result::refused);
  EXPECT_EQ(outcome.reason, systemReason(EXDEV));
  EXPECT_EQ(readBytes("DOOR.SYS"), "old");
  EXPECT_EQ(readBytes(from), "new");
  ::unlink(from.c_str());
}

TEST_F(LinuxPlatformTest, RenameIsRefusedInAFolderThatDoesNotLetUsSayingWhy) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run as nobody in root's folder";
  ASSERT_EQ(::chmod(".", 0755), 0);
  ASSERT_EQ(::mkdir("mine", 0777), 0);
  writeBytes("mine/NEW.DAT", "new");
  writeBytes("DOOR.SYS", "old");
  // Even a file that all may write does not help: a rename changes the folder's entries, so it is
  // the folder's permission that counts.
  ASSERT_EQ(::chmod("DOOR.SYS", 0666), 0);
  const int status = inChild(
      [] {
        const Outcome outcome = platform().rename("mine/NEW.DAT", "DOOR.SYS");
        if (outcome.kind != Result::refused) ::_exit(3);
        if (outcome.reason != systemReason(EACCES)) ::_exit(4);
      },
      true);
  EXPECT_TRUE(exitedWith(status, 0)) << status << " (4: another reason)";
  EXPECT_EQ(readBytes("DOOR.SYS"), "old");
  EXPECT_EQ(readBytes("mine/NEW.DAT"), "new");
}

TEST_F(LinuxPlatformTest, RemoveTellsWhetherTheNameWent) {
  writeBytes("DOOR.SYS", "old");
  EXPECT_TRUE(platform().remove("DOOR.SYS"));
  // A name that is already gone gives false; remove is noexcept, so there is no exception to tell
  // it by.
  EXPECT_FALSE(platform().remove("DOOR.SYS"));
  EXPECT_EQ(listFolder("."), Names{});
}

// The lock of a folder is the one run per folder: another open of it, and
// another process, must see it taken until it is closed.
TEST_F(LinuxPlatformTest, AFolderLockKeepsOutEveryOtherHolderUntilItIsClosed) {
  ASSERT_EQ(::mkdir("game", 0755), 0);
  auto first = openOrFail("game", Access::folder);
  ASSERT_NE(first, nullptr);
  // A folder opened read-only must accept sync as well; on Linux that is how changes to its
  // entries are made durable.
  first->sync();
  EXPECT_EQ(first->tryLock().kind, Result::done);
  auto second = openOrFail("game", Access::folder);
  ASSERT_NE(second, nullptr);
  // A flock belongs to one open of the file, not to the process, so a second open in the same
  // process is turned away like a stranger. EWOULDBLOCK shows that tryLock returned at once
  // instead of waiting.
  const Outcome taken = second->tryLock();
  EXPECT_EQ(taken.kind, Result::refused);
  EXPECT_EQ(taken.reason, systemReason(EWOULDBLOCK));
  const int status = inChild([] {
    // The child opens the folder afresh because the descriptor it inherits from first shares
    // first's lock, and locking through that one would succeed.
    const int fd = ::open("game", O_RDONLY | O_DIRECTORY);
    if (fd < 0) ::_exit(3);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::_exit(4);
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status << " (4: the other process got the lock)";
  // A flock lasts until every copy of its descriptor is closed. The child, which inherited one,
  // has exited by now, so this close releases the lock and second can take it.
  first->close();
  EXPECT_EQ(second->tryLock().kind, Result::done);
}

TEST_F(LinuxPlatformTest, AFileLockIsSeenByAnotherOpenOfIt) {
  writeBytes("DOOR.SYS", "old");
  auto first = openOrFail("DOOR.SYS", Access::read);
  auto second = openOrFail("DOOR.SYS", Access::readWrite);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // An exclusive flock needs no write access, so a read-only open can hold it against one for
  // reading and writing.
  EXPECT_EQ(first->tryLock().kind, Result::done);
  EXPECT_EQ(second->tryLock().kind, Result::refused);
}

// A file the program opens must never land on a closed standard
// descriptor, where the screen's text would go into it.
TEST_F(LinuxPlatformTest, ClosedStandardDescriptorsAreOpenedOnTheNullDevice) {
  const struct stat null = statOf("/dev/null");
  // A new descriptor takes the lowest free number, so each closed one would be the next to be
  // filled. {0, 2} leaves a gap on either side of an open 1.
  const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closing : closings) {
    // Runs in a child, since closing these descriptors would cut the test program off from its own
    // output.
    const int status = inChild([&closing, &null] {
      for (const int fd : closing) ::close(fd);
      secureStandardDescriptors();
      for (const int fd : closing) {
        struct stat entry {};
        // st_rdev tells which device a node stands for, so equality means the null device. The
        // exit status names the descriptor: 12 means 2 is not on the null device, 21 means 1 has
        // the wrong access mode.
        if (::fstat(fd, &entry) != 0 || entry.st_rdev != null.st_rdev) ::_exit(10 + fd);
        const int flags = ::fcntl(fd, F_GETFL);
        // Input is opened for reading, so a read finds end of file, and the other two for writing,
        // so output vanishes instead of failing.
        if ((flags & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY)) ::_exit(20 + fd);
      }
      if (createOrFail("NEW.DAT").get() == nullptr) ::_exit(3);
      // open gives the lowest free number, so one above STDERR_FILENO proves that 0, 1 and 2 are
      // all occupied.
      const int next = ::open("NEW.DAT", O_RDONLY);
      if (next <= STDERR_FILENO) ::_exit(4);
    });
    EXPECT_TRUE(exitedWith(status, 0))
        << "closing " << closing.size() << " starting at " << closing.front() << ": " << status;
    ::unlink("NEW.DAT");
  }
}

}  // namespace
}  // namespace textio
