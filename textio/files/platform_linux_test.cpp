// The POSIX primitives on real files: what each call answers, what it
// refuses.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "file_flags.hpp"
#include "file_platform.hpp"
#include "file_system.hpp"
#include "process.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::exitedWith;
using testing_support::inChild;
using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::setFileFlag;
using testing_support::writeBytes;
using Kind = FileStatus::Kind;
using Access = FilePlatform::Access;
using Names = std::vector<std::string>;

constexpr uid_t kNobody = 65534;

bool runningAsRoot() { return ::geteuid() == 0; }

FilePlatform& platform() { return systemPlatform(); }

struct stat statOf(const std::string& path) {
  struct stat entry {};
  EXPECT_EQ(::lstat(path.c_str(), &entry), 0) << path;
  return entry;
}

std::unique_ptr<PlatformFile> openOrFail(const std::string& path, Access access) {
  std::unique_ptr<PlatformFile> file;
  EXPECT_EQ(platform().openExisting(path, access, file), Outcome::done) << path;
  return file;
}

std::unique_ptr<PlatformFile> createOrFail(const std::string& path, bool ownerOnly = false) {
  std::unique_ptr<PlatformFile> file;
  EXPECT_EQ(platform().createNew(path, ownerOnly, file), Outcome::done) << path;
  return file;
}

std::string attribute(const std::string& path, const char* name) {
  char value[1024];
  const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(size));
}

// Runs a tool; false when it failed or is missing.
bool run(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

class FilePlatformPosixTest : public ::testing::Test {
 protected:
  // Some cases work in it as nobody.
  ScopedTempDir folder_{ScopedTempDir::Enter::yes, ScopedTempDir::Reach::otherUsers};
};

struct KindCase {
  const char* path;
  Kind kind;
};

TEST_F(FilePlatformPosixTest, LookAtTellsTheKindAndNeverFollowsALink) {
  writeBytes("file", "x");
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  ASSERT_EQ(::symlink("folder", "link"), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  ASSERT_EQ(::mkfifo("fifo", 0644), 0);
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

TEST_F(FilePlatformPosixTest, LookAtAndStatusTellEveryField) {
  writeBytes("DOOR.SYS", "12345");
  ASSERT_EQ(::chmod("DOOR.SYS", 02741), 0);
  ASSERT_EQ(::link("DOOR.SYS", "NODE1.SYS"), 0);
  // A data change time of its own, apart from the status change.
  const timespec times[2] = {{1'000'000'000, 123}, {1'000'000'000, 456}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "DOOR.SYS", times, 0), 0);
  const struct stat entry = statOf("DOOR.SYS");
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
  EXPECT_EQ(looked.modified, entry.st_mtim.tv_sec * 1'000'000'000LL + entry.st_mtim.tv_nsec);
  const auto file = openOrFail("NODE1.SYS", Access::read);
  const FileStatus opened = file->status();
  EXPECT_TRUE(opened.unchangedSince(looked));
  EXPECT_EQ(opened.mode, looked.mode);
  EXPECT_EQ(opened.links, looked.links);
}

// Names are never removed from such a folder, so no temporary sibling may
// be made there.
TEST_F(FilePlatformPosixTest, AFolderThatKeepsItsNamesIsToldApart) {
  ASSERT_EQ(::mkdir("plain", 0755), 0);
  writeBytes("file", "x");
  EXPECT_FALSE(platform().lookAt("plain").appendOnly);
  EXPECT_FALSE(platform().openFolder("plain")->status().appendOnly);
  EXPECT_FALSE(platform().lookAt("file").appendOnly);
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
    const bool looked = platform().lookAt("kept").appendOnly;
    const bool opened = platform().openFolder("kept")->status().appendOnly;
    ASSERT_TRUE(setFileFlag("kept", flag, false));
    EXPECT_TRUE(looked);
    EXPECT_TRUE(opened);
    ASSERT_EQ(::rmdir("kept"), 0);
  }
}

// Linux allows link texts up to 4095 bytes: far past any first buffer.
TEST_F(FilePlatformPosixTest, ReadLinkGivesTheWholeText) {
  std::string text;
  while (text.size() < 4095) text += "sub/";
  text.resize(4095);
  ASSERT_EQ(::symlink(text.c_str(), "long"), 0);
  ASSERT_EQ(::symlink("DOOR.SYS", "short"), 0);
  EXPECT_EQ(platform().readLink("long"), text);
  EXPECT_EQ(platform().readLink("short"), "DOOR.SYS");
  writeBytes("plain", "x");
  EXPECT_THROW(platform().readLink("plain"), TextIoError);
}

TEST_F(FilePlatformPosixTest, ListFolderNamesEveryEntryButTheDots) {
  writeBytes("DOOR.SYS", "x");
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  ASSERT_EQ(::symlink("nowhere", "door.sys"), 0);
  Names names = platform().listFolder(".");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"DOOR.SYS", "door.sys", "sub"}));
  EXPECT_EQ(platform().listFolder("sub"), Names{});
  EXPECT_THROW(platform().listFolder("absent"), TextIoError);
  EXPECT_THROW(platform().listFolder("DOOR.SYS"), TextIoError);
}

struct FailedOpenCase {
  const char* path;
  Access access;
};

TEST_F(FilePlatformPosixTest, OpenExistingNeverGoesThroughALinkNorOpensWhatIsNotThere) {
  writeBytes("target", "secret");
  ASSERT_EQ(::symlink("target", "link"), 0);
  ASSERT_EQ(::mkdir("folder", 0755), 0);
  const FailedOpenCase cases[] = {
      {"link", Access::read},        {"link", Access::readWrite}, {"absent", Access::read},
      {"folder", Access::readWrite}, {"target/x", Access::read},
  };
  for (const FailedOpenCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.access == Access::read ? " read" : " read-write"));
    std::unique_ptr<PlatformFile> file;
    try {
      platform().openExisting(c.path, c.access, file);
      ADD_FAILURE() << "opened";
    } catch (const TextIoError& error) {
      EXPECT_EQ(error.operation(), "cannot open");
      EXPECT_EQ(error.fileName(), c.path);
    }
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(readBytes("target"), "secret");
}

TEST_F(FilePlatformPosixTest, AFifoWithoutAWriterOpensAtOnceAndReadsEmpty) {
  ASSERT_EQ(::mkfifo("fifo", 0666), 0);
  const int status = inChild(
      [] {
        for (const Access access : {Access::read, Access::readWrite}) {
          std::unique_ptr<PlatformFile> file;
          if (platform().openExisting("fifo", access, file) != Outcome::done) ::_exit(3);
          char buffer[16];
          if (file->read(buffer, sizeof buffer) != 0) ::_exit(4);
        }
      },
      false, 10);
  EXPECT_TRUE(exitedWith(status, 0)) << status;
}

struct RefusedOpenCase {
  const char* name;
  mode_t mode;
  Access access;
};

// Root passes every permission check, so these run as nobody.
TEST_F(FilePlatformPosixTest, OpenExistingIsRefusedByTheFilesOwnProtection) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run as nobody on root's files";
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
          if (platform().openExisting("DOOR.SYS", access, file) != Outcome::refused) ::_exit(3);
          if (file != nullptr) ::_exit(4);
        },
        true);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    ASSERT_EQ(::unlink("DOOR.SYS"), 0);
  }
}

// The write check answers as an open for writing would, for root too: a
// read-only mount or an immutable file refuse, and so does a program file
// that is running, which only the open tells.
Outcome mayWrite(const std::string& path) {
  std::unique_ptr<PlatformFile> opened;
  return platform().mayWrite(path, platform().lookAt(path), opened);
}

TEST_F(FilePlatformPosixTest, MayWriteAnswersAsAnOpenForWritingWould) {
  writeBytes("PLAIN.DAT", "old");
  EXPECT_EQ(mayWrite("PLAIN.DAT"), Outcome::done);

  ASSERT_EQ(::system("cp /bin/sleep PROGRAM && chmod 0755 PROGRAM"), 0);
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    ::execl("./PROGRAM", "PROGRAM", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Running once the kernel refuses its writing.
  Outcome outcome = Outcome::done;
  for (int tries = 0; tries < 200 && outcome == Outcome::done; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    outcome = mayWrite("PROGRAM");
  }
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  EXPECT_EQ(outcome, Outcome::refused);
  EXPECT_EQ(platform().lastRefusal(), systemReason(ETXTBSY));

  if (!runningAsRoot()) GTEST_SKIP() << "needs root to make a file immutable";
  if (!setFileFlag("PLAIN.DAT", FS_IMMUTABLE_FL, true)) {
    GTEST_SKIP() << "the file system keeps no immutable flag";
  }
  const Outcome immutableOutcome = mayWrite("PLAIN.DAT");
  setFileFlag("PLAIN.DAT", FS_IMMUTABLE_FL, false);
  EXPECT_EQ(immutableOutcome, Outcome::refused);
}

TEST_F(FilePlatformPosixTest, CreateNewNeverTakesAnExistingNameNotEvenADanglingLink) {
  writeBytes("DOOR.SYS", "old");
  ASSERT_EQ(::symlink("planted", "link"), 0);
  for (const char* path : {"DOOR.SYS", "link"}) {
    SCOPED_TRACE(path);
    std::unique_ptr<PlatformFile> file;
    EXPECT_EQ(platform().createNew(path, false, file), Outcome::taken);
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(readBytes("DOOR.SYS"), "old");
  EXPECT_FALSE(testing_support::exists("planted"));
  EXPECT_THROW(
      {
        std::unique_ptr<PlatformFile> file;
        platform().createNew("absent/NEW.DAT", false, file);
      },
      TextIoError);
}

TEST_F(FilePlatformPosixTest, CreateNewGivesThePlainModeOrTheOwnersOnly) {
  const mode_t previous = ::umask(022);
  createOrFail("PLAIN.DAT", false);
  createOrFail("PRIVATE.DAT", true);
  ::umask(previous);
  EXPECT_EQ(statOf("PLAIN.DAT").st_mode & 07777, 0644u);
  EXPECT_EQ(statOf("PRIVATE.DAT").st_mode & 07777, 0600u);
}

TEST_F(FilePlatformPosixTest, CreateNewIsRefusedInAFolderThatDoesNotLetUs) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run as nobody in root's folder";
  ASSERT_EQ(::chmod(".", 0755), 0);
  const int status = inChild(
      [] {
        std::unique_ptr<PlatformFile> file;
        if (platform().createNew("NEW.DAT", false, file) != Outcome::refused) ::_exit(3);
      },
      true);
  EXPECT_TRUE(exitedWith(status, 0)) << status;
  EXPECT_EQ(listFolder("."), Names{});
}

TEST_F(FilePlatformPosixTest, WrittenBytesReadBackAfterTruncateAndSync) {
  auto file = createOrFail("DOOR.SYS");
  const std::string big(100'000, 'x');
  file->writeAt(0, big.data(), big.size());
  file->writeAt(3, "abc", 3);
  file->writeAt(100'005, "end", 3);  // past the end: a hole of NULs
  EXPECT_EQ(file->status().size, 100'008u);
  file->truncate(10);
  file->sync();
  EXPECT_EQ(file->status().size, 10u);
  file->close();
  EXPECT_THROW(file->close(), TextIoError);
  EXPECT_THROW(file->writeAt(0, "x", 1), TextIoError);
  EXPECT_EQ(readBytes("DOOR.SYS"), "xxxabcxxxx");
  // The closed file's number is the next open's: destroying the closed
  // one must leave that alone.
  auto next = createOrFail("NEXT.DAT");
  file.reset();
  next->writeAt(0, "x", 1);

  auto again = openOrFail("DOOR.SYS", Access::read);
  std::string read;
  char buffer[4];
  while (const std::size_t count = again->read(buffer, sizeof buffer)) read.append(buffer, count);
  EXPECT_EQ(read, "xxxabcxxxx");
  EXPECT_THROW(again->writeAt(0, "x", 1), TextIoError);  // opened for reading only
}

// What the old file carries, onto a new one as root would make it: each
// part read back both through the platform and by the system's own calls.
struct CarryCase {
  const char* name;
  bool asRoot;
  // Gives OLD.DAT what it carries; false where the file system cannot.
  std::function<bool()> prepare;
};

std::string carriedText(const std::string& path) {
  const struct stat entry = statOf(path);
  return std::to_string(entry.st_uid) + ":" + std::to_string(entry.st_gid) + " " +
         std::to_string(entry.st_mode & 07777) + " " + attribute(path, "user.board") + " " +
         attribute(path, "system.posix_acl_access") + " " + attribute(path, "security.capability");
}

TEST_F(FilePlatformPosixTest, CarryMakesTheNewFileCarryExactlyWhatTheOldOneDid) {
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
    const Carried wanted = old->carried();
    auto created = createOrFail("NEW.DAT", true);
    EXPECT_TRUE(created->carry(wanted));
    EXPECT_EQ(created->carried(), wanted);
    EXPECT_EQ(carriedText("NEW.DAT"), carriedText("OLD.DAT"));
    ASSERT_EQ(::unlink("OLD.DAT"), 0);
    ASSERT_EQ(::unlink("NEW.DAT"), 0);
  }
}

struct DefaultAclCase {
  const char* name;
  const char* oldAcl;  // setfacl's entries for the old file, or none
};

// A folder's default ACL gives a new file an access ACL of its own.
TEST_F(FilePlatformPosixTest, CarryUndoesWhatAFoldersDefaultAclGaveTheNewFile) {
  ASSERT_EQ(::mkdir("board", 0755), 0);
  if (!run("setfacl -d -m u:nobody:rwx board")) {
    if (!run("command -v setfacl >/dev/null")) FAIL() << "setfacl is missing (Debian package acl)";
    GTEST_SKIP() << "this file system has no ACLs";
  }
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
    const Carried wanted = old->carried();
    auto created = createOrFail("board/NEW.DAT", true);
    ASSERT_NE(attribute("board/NEW.DAT", "system.posix_acl_access"),
              attribute("OLD.DAT", "system.posix_acl_access"))
        << "the default ACL gave the new file nothing";
    EXPECT_TRUE(created->carry(wanted));
    EXPECT_EQ(attribute("board/NEW.DAT", "system.posix_acl_access"),
              attribute("OLD.DAT", "system.posix_acl_access"));
    EXPECT_EQ(statOf("board/NEW.DAT").st_mode & 07777, statOf("OLD.DAT").st_mode & 07777);
    ASSERT_EQ(::unlink("OLD.DAT"), 0);
    ASSERT_EQ(::unlink("board/NEW.DAT"), 0);
  }
}

// The capability is set after the chown, which would clear it.
TEST_F(FilePlatformPosixTest, AFileCapabilitySurvivesCarryingAnotherOwner) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to set a capability and give files away";
  if (!run("command -v setcap >/dev/null"))
    FAIL() << "setcap is missing (Debian package libcap2-bin)";
  writeBytes("OLD.DAT", "old");
  ASSERT_EQ(::chown("OLD.DAT", kNobody, kNobody), 0);
  ASSERT_EQ(::chmod("OLD.DAT", 0755), 0);
  if (!run("setcap cap_net_bind_service+ep OLD.DAT")) {
    GTEST_SKIP() << "this file system refuses file capabilities";
  }
  const std::string capability = attribute("OLD.DAT", "security.capability");
  ASSERT_NE(capability, "<none>");
  const auto old = openOrFail("OLD.DAT", Access::read);
  const Carried wanted = old->carried();
  auto created = createOrFail("NEW.DAT", true);
  EXPECT_TRUE(created->carry(wanted));
  EXPECT_EQ(attribute("NEW.DAT", "security.capability"), capability);
  EXPECT_EQ(statOf("NEW.DAT").st_uid, kNobody);
}

TEST_F(FilePlatformPosixTest, CarryTellsWhatItCouldNotCarry) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run as nobody";
  ASSERT_EQ(::chmod(".", 0777), 0);
  writeBytes("OLD.DAT", "old");
  const auto old = openOrFail("OLD.DAT", Access::read);
  const Carried wanted = old->carried();  // root's
  const int status = inChild(
      [wanted] {
        auto created = createOrFail("NEW.DAT", true);
        if (created->carry(wanted)) ::_exit(3);
      },
      true);
  EXPECT_TRUE(exitedWith(status, 0)) << status << " (3: nobody gave root a file)";
}

TEST_F(FilePlatformPosixTest, ReplaceNamePutsOneFileInTheOthersPlace) {
  writeBytes("DOOR.SYS", "old");
  writeBytes("DOOR.SYS.tmp", "new");
  EXPECT_EQ(platform().replaceName("DOOR.SYS.tmp", "DOOR.SYS"), Outcome::done);
  EXPECT_EQ(readBytes("DOOR.SYS"), "new");
  EXPECT_EQ(listFolder("."), Names{"DOOR.SYS"});
  try {
    platform().replaceName("absent", "DOOR.SYS");
    ADD_FAILURE() << "replaced";
  } catch (const TextIoError& error) {
    EXPECT_EQ(error.operation(), "cannot replace");
    EXPECT_EQ(error.fileName(), "DOOR.SYS");
  }
  EXPECT_EQ(readBytes("DOOR.SYS"), "new");
}

TEST_F(FilePlatformPosixTest, ReplaceNameIsRefusedAcrossFileSystems) {
  const std::string shm = "/dev/shm";
  if (statOf(shm).st_dev == statOf(".").st_dev) {
    GTEST_SKIP() << "the temporary folder is on the same file system as /dev/shm";
  }
  const std::string from = shm + "/kaz-test-" + std::to_string(::getpid());
  writeBytes(from, "new");
  writeBytes("DOOR.SYS", "old");
  EXPECT_EQ(platform().replaceName(from, "DOOR.SYS"), Outcome::refused);
  EXPECT_EQ(readBytes("DOOR.SYS"), "old");
  EXPECT_EQ(readBytes(from), "new");
  ::unlink(from.c_str());
}

TEST_F(FilePlatformPosixTest, ReplaceNameIsRefusedInAFolderThatDoesNotLetUs) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to run as nobody in root's folder";
  ASSERT_EQ(::chmod(".", 0755), 0);
  ASSERT_EQ(::mkdir("mine", 0777), 0);
  writeBytes("mine/NEW.DAT", "new");
  writeBytes("DOOR.SYS", "old");
  ASSERT_EQ(::chmod("DOOR.SYS", 0666), 0);
  const int status = inChild(
      [] {
        if (platform().replaceName("mine/NEW.DAT", "DOOR.SYS") != Outcome::refused) ::_exit(3);
      },
      true);
  EXPECT_TRUE(exitedWith(status, 0)) << status;
  EXPECT_EQ(readBytes("DOOR.SYS"), "old");
  EXPECT_EQ(readBytes("mine/NEW.DAT"), "new");
}

TEST_F(FilePlatformPosixTest, RemoveTellsWhetherTheNameWent) {
  writeBytes("DOOR.SYS", "old");
  EXPECT_TRUE(platform().remove("DOOR.SYS"));
  EXPECT_FALSE(platform().remove("DOOR.SYS"));
  EXPECT_EQ(listFolder("."), Names{});
}

// The lock of a folder is the one run per folder: another open of it, and
// another process, must see it taken until it is closed.
TEST_F(FilePlatformPosixTest, AFolderLockKeepsOutEveryOtherHolderUntilItIsClosed) {
  ASSERT_EQ(::mkdir("game", 0755), 0);
  auto first = platform().openFolder("game");
  first->sync();
  EXPECT_EQ(first->tryLock(), Outcome::done);
  auto second = platform().openFolder("game");
  EXPECT_EQ(second->tryLock(), Outcome::refused);
  const int status = inChild([] {
    const int fd = ::open("game", O_RDONLY | O_DIRECTORY);
    if (fd < 0) ::_exit(3);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::_exit(4);
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status << " (4: the other process got the lock)";
  first->close();
  EXPECT_EQ(second->tryLock(), Outcome::done);
  EXPECT_THROW(platform().openFolder("absent"), TextIoError);
  writeBytes("plain", "x");
  EXPECT_THROW(platform().openFolder("plain"), TextIoError);
}

TEST_F(FilePlatformPosixTest, AFileLockIsSeenByAnotherOpenOfIt) {
  writeBytes("DOOR.SYS", "old");
  auto first = openOrFail("DOOR.SYS", Access::read);
  auto second = openOrFail("DOOR.SYS", Access::readWrite);
  EXPECT_EQ(first->tryLock(), Outcome::done);
  EXPECT_EQ(second->tryLock(), Outcome::refused);
}

// A forked child inherits its parent's cached number: it must still get its
// own, or two children would race for the same temporary names.
TEST_F(FilePlatformPosixTest, TheProcessNumberIsEachProcesssOwn) {
  const std::uint64_t parent = platform().process();
  EXPECT_EQ(platform().process(), parent);
  const int status = inChild([parent] {
    if (platform().process() == parent) ::_exit(3);
    const std::uint64_t child = platform().process();
    const int grandchild = inChild([child] {
      if (platform().process() == child) ::_exit(3);
    });
    if (!exitedWith(grandchild, 0)) ::_exit(4);
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status << " (3: the parent's number, 4: the child's)";
}

// A file the program opens must never land on a closed standard
// descriptor, where the screen's text would go into it.
TEST_F(FilePlatformPosixTest, ClosedStandardDescriptorsAreOpenedOnTheNullDevice) {
  const struct stat null = statOf("/dev/null");
  const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closing : closings) {
    const int status = inChild([&closing, &null] {
      for (const int fd : closing) ::close(fd);
      secureStandardDescriptors();
      for (const int fd : closing) {
        struct stat entry {};
        if (::fstat(fd, &entry) != 0 || entry.st_rdev != null.st_rdev) ::_exit(10 + fd);
        const int flags = ::fcntl(fd, F_GETFL);
        if ((flags & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY)) ::_exit(20 + fd);
      }
      if (createOrFail("NEW.DAT").get() == nullptr) ::_exit(3);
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
