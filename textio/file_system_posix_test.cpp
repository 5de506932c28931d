// SeqFile and the replacement files on the POSIX file system: devices,
// links, what a replaced file keeps, folders that refuse, signals and the
// temporary files that killed runs leave.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "file_flags.hpp"
#include "process.hpp"
#include "seq_file.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::exitedWith;
using testing_support::inChild;
using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::replaceAndTellTheWay;
using testing_support::ScopedTempDir;
using testing_support::writeBytes;

using Names = std::vector<std::string>;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  // Some cases work in it as nobody.
  ScopedTempDir folder_{ScopedTempDir::Enter::yes, ScopedTempDir::Reach::otherUsers};
};

TEST_F(PosixFileSystemTest, EndlessInputFailsFast) {
  ASSERT_EQ(::symlink("/dev/zero", "DOOR.SYS"), 0);
  SeqFile file;
  file.openInput("DOOR.SYS");
  EXPECT_THROW(file.readLine(), TextIoError);
}

// The FIFO and the device are the test's own: a fault here must never
// reach the machine's /dev/null.
TEST_F(PosixFileSystemTest, OutputRefusesFoldersFifosAndDevices) {
  ASSERT_EQ(::mkdir("REGIONS.DAT", 0755), 0);
  ASSERT_EQ(::mkfifo("FIFO.DAT", 0666), 0);
  ASSERT_EQ(::symlink("FIFO.DAT", "LINKED.DAT"), 0);
  std::vector<const char*> names = {"REGIONS.DAT", "FIFO.DAT", "LINKED.DAT", "missing/OUT.DAT"};
  if (::mknod("NULL.DAT", S_IFCHR | 0666, makedev(1, 3)) == 0) names.push_back("NULL.DAT");
  const std::string before = testing_support::snapshot(".");
  for (const char* name : names) {
    SCOPED_TRACE(name);
    SeqFile file;
    EXPECT_THROW(file.openOutput(name), TextIoError);
    EXPECT_EQ(file.state(), SeqFile::State::closed);
  }
  EXPECT_EQ(testing_support::snapshot("."), before);
}

TEST_F(PosixFileSystemTest, ALinkStaysALinkAndItsTargetIsReplaced) {
  ASSERT_EQ(::mkdir("board", 0755), 0);
  writeBytes("board/DOOR.SYS", "old\r\n");
  ASSERT_EQ(::symlink("board/DOOR.SYS", "DOOR.SYS"), 0);
  SeqFile file;
  file.openOutput("DOOR.SYS");
  file.writeLine("new");
  file.close();
  struct stat link {};
  ASSERT_EQ(::lstat("DOOR.SYS", &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(readBytes("board/DOOR.SYS"), "new\r\n");
  EXPECT_EQ(listFolder("board"), Names{"DOOR.SYS"});
}

mode_t modeOf(const char* name) {
  struct stat entry {};
  EXPECT_EQ(::stat(name, &entry), 0);
  return entry.st_mode & 07777;
}

TEST_F(PosixFileSystemTest, KeepsPermissionBitsAndGivesNewFilesThePlainOnes) {
  const mode_t previous = ::umask(027);
  writeBytes("OLD.DAT", "old\r\n");
  ASSERT_EQ(::chmod("OLD.DAT", 0604), 0);
  SeqFile file;
  file.openOutput("OLD.DAT");
  file.close();
  file.openOutput("NEW.DAT");
  file.close();
  ::umask(previous);
  EXPECT_EQ(modeOf("OLD.DAT"), 0604u);
  EXPECT_EQ(modeOf("NEW.DAT"), 0640u);
}

constexpr uid_t kNobody = 65534;

bool runningAsRoot() { return ::geteuid() == 0; }

void replaceWith(const std::string& name, const std::string& text) {
  SeqFile file;
  file.openOutput(name);
  file.writeLine(text);
  file.close();
}

std::string attribute(const char* path, const char* name) {
  char value[256];
  const ssize_t size = ::getxattr(path, name, value, sizeof value);
  return size < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(size));
}

// An access ACL that also lets nobody read and write: user, user:nobody,
// group, mask, other, in the kernel's own form.
std::string aclGrantingNobody() {
  std::string acl;
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);  // version
  const std::uint32_t kNoId = 0xffffffff;
  const std::uint32_t entries[][3] = {
      {0x01, 6, kNoId}, {0x02, 6, kNobody}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

enum class Runner { us, root, nobody };

struct KeptCase {
  const char* name;
  Runner runner;  // who replaces the file
  // Gives OLD.DAT what it carries; false if this file system cannot.
  std::function<bool()> prepare;
  // What must be the same before and after.
  std::function<std::string()> property;
};

TEST_F(PosixFileSystemTest, AReplacedFileKeepsWhatItCarried) {
  const auto statOf = [] {
    struct stat entry {};
    EXPECT_EQ(::stat("OLD.DAT", &entry), 0);
    return entry;
  };
  const KeptCase cases[] = {
      {"set-user-id and set-group-id bits", Runner::us,
       [] { return ::chmod("OLD.DAT", 06750) == 0; },
       [&] { return std::to_string(statOf().st_mode & 07777); }},
      // A write by anyone but root clears set-id bits, so the mode must be
      // set after the data.
      {"set-id bits of a user's own file", Runner::nobody,
       [] { return ::chown("OLD.DAT", kNobody, kNobody) == 0 && ::chmod("OLD.DAT", 06750) == 0; },
       [&] { return std::to_string(statOf().st_mode & 07777); }},
      {"the sticky bit and odd bits", Runner::us, [] { return ::chmod("OLD.DAT", 01407) == 0; },
       [&] { return std::to_string(statOf().st_mode & 07777); }},
      {"owner and group of another user", Runner::root,
       [] { return ::chown("OLD.DAT", kNobody, kNobody) == 0 && ::chmod("OLD.DAT", 02640) == 0; },
       [&] {
         const struct stat entry = statOf();
         return std::to_string(entry.st_uid) + ":" + std::to_string(entry.st_gid) + " " +
                std::to_string(entry.st_mode & 07777);
       }},
      {"an extended attribute", Runner::us,
       [] { return ::setxattr("OLD.DAT", "user.board", "node 3", 6, 0) == 0; },
       [] { return attribute("OLD.DAT", "user.board"); }},
      {"an access control list", Runner::us,
       [] {
         const std::string acl = aclGrantingNobody();
         return ::setxattr("OLD.DAT", "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
       },
       [] { return attribute("OLD.DAT", "system.posix_acl_access"); }},
  };
  std::string notRun;
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.runner != Runner::us && !runningAsRoot()) {
      notRun += std::string(notRun.empty() ? "" : ", ") + c.name;
      continue;
    }
    writeBytes("OLD.DAT", "old\r\n");
    if (!c.prepare()) {
      ADD_FAILURE() << "cannot give the file " << c.name << ": " << std::strerror(errno);
      continue;
    }
    const std::string before = c.property();
    ASSERT_EQ(::chmod(".", c.runner == Runner::nobody ? 0777 : 0700), 0);
    const int status = inChild(
        [] {
          if (replaceAndTellTheWay("OLD.DAT", "new") != ReplacementFile::Way::whole) ::_exit(3);
        },
        c.runner == Runner::nobody);
    EXPECT_TRUE(exitedWith(status, 0)) << "status " << status << " (3: not replaced whole)";
    EXPECT_EQ(readBytes("OLD.DAT"), "new\r\n");
    EXPECT_EQ(c.property(), before);
    EXPECT_EQ(listFolder("."), Names{"OLD.DAT"});
    ASSERT_EQ(::unlink("OLD.DAT"), 0);
  }
  if (!notRun.empty()) GTEST_SKIP() << "needs root for: " << notRun;
}

// A file capability in the kernel's own form (revision 2): the permitted
// set holds CAP_NET_BIND_SERVICE.
std::string netBindCapability() {
  std::string value;
  const auto put = [&](std::uint32_t word) {
    for (int i = 0; i < 4; ++i) value += static_cast<char>((word >> (8 * i)) & 0xff);
  };
  for (const std::uint32_t word : {0x02000000u, 1u << 10, 0u, 0u, 0u}) put(word);
  return value;
}

// The in-place way writes the file itself, and a write clears set-id bits
// (for anyone but root) and file capabilities (for everyone): they must be
// there again afterwards.
TEST_F(PosixFileSystemTest, InPlaceKeepsSetIdBitsAndCapabilities) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to give a file capability";
  const std::string capability = netBindCapability();
  for (const bool asNobody : {false, true}) {
    SCOPED_TRACE(asNobody ? "replaced by its owner, nobody" : "replaced by root");
    writeBytes("DOOR.SYS", "old\r\n");
    ASSERT_EQ(::link("DOOR.SYS", "NODE1.SYS"), 0);
    ASSERT_EQ(::chown("DOOR.SYS", kNobody, kNobody), 0);
    ASSERT_EQ(::chmod("DOOR.SYS", 06755), 0);
    if (!asNobody && ::setxattr("DOOR.SYS", "security.capability", capability.data(),
                                capability.size(), 0) != 0) {
      GTEST_SKIP() << "this file system takes no file capabilities: " << std::strerror(errno);
    }
    ASSERT_EQ(::chmod(".", 0777), 0);
    const int status = inChild(
        [] {
          if (replaceAndTellTheWay("DOOR.SYS", "new") != ReplacementFile::Way::inPlace) {
            ::_exit(3);
          }
        },
        asNobody);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    EXPECT_EQ(readBytes("NODE1.SYS"), "new\r\n");
    EXPECT_EQ(modeOf("DOOR.SYS"), 06755u);
    if (!asNobody) {
      EXPECT_EQ(attribute("DOOR.SYS", "security.capability"), capability);
    }
    ASSERT_EQ(::unlink("DOOR.SYS"), 0);
    ASSERT_EQ(::unlink("NODE1.SYS"), 0);
  }
}

// A default ACL of the folder gives every new file entries of its own; the
// replaced file must have just what the old one had.
TEST_F(PosixFileSystemTest, AFoldersDefaultAclAddsNothingToAReplacedFile) {
  writeBytes("OLD.DAT", "old\r\n");
  const std::string acl = aclGrantingNobody();
  if (::setxattr(".", "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system takes no default ACL: " << std::strerror(errno);
  }
  const mode_t mode = modeOf("OLD.DAT");
  EXPECT_EQ(replaceAndTellTheWay("OLD.DAT", "new"), ReplacementFile::Way::whole);
  EXPECT_EQ(readBytes("OLD.DAT"), "new\r\n");
  EXPECT_EQ(attribute("OLD.DAT", "system.posix_acl_access"), "<none>");
  EXPECT_EQ(modeOf("OLD.DAT"), mode);
}

bool setAppendOnly(bool on) { return testing_support::setFileFlag(".", FS_APPEND_FL, on); }

// Names may be added to such a folder but never renamed or removed: a
// temporary sibling would stay there for good.
TEST_F(PosixFileSystemTest, AnAppendOnlyFolderKeepsNoTemporaryFile) {
  writeBytes("OLD.DAT", "old\r\n");
  if (!setAppendOnly(true)) {
    GTEST_SKIP() << "cannot make the folder append-only here: " << std::strerror(errno);
  }
  const ReplacementFile::Way old = replaceAndTellTheWay("OLD.DAT", "new");
  const ReplacementFile::Way created = replaceAndTellTheWay("NEW.DAT", "made");
  ASSERT_TRUE(setAppendOnly(false));
  EXPECT_EQ(old, ReplacementFile::Way::inPlace);
  EXPECT_EQ(created, ReplacementFile::Way::inPlace);
  EXPECT_EQ(readBytes("OLD.DAT"), "new\r\n");
  EXPECT_EQ(readBytes("NEW.DAT"), "made\r\n");
  EXPECT_EQ(listFolder("."), (Names{"NEW.DAT", "OLD.DAT"}));
}

// In a folder such as /tmp, another user may have made the second name to
// point a run as root at root's own file elsewhere; the kernel's
// protected-hardlink rule may have been off when it was made.
TEST_F(PosixFileSystemTest, AFileWithSeveralNamesInASharedStickyFolderIsRefused) {
  writeBytes("DOOR.SYS", "old\r\n");
  ASSERT_EQ(::link("DOOR.SYS", "elsewhere.sys"), 0);
  ASSERT_EQ(::chmod(".", 01777), 0);
  const std::string before = testing_support::snapshot(".");
  try {
    replaceWith("DOOR.SYS", "new");
    ADD_FAILURE() << "rewrote a file with several names in a sticky shared folder";
  } catch (const TextIoError& error) {
    EXPECT_NE(error.reason().find("several names"), std::string::npos) << error.what();
  }
  EXPECT_EQ(testing_support::snapshot("."), before);
}

TEST_F(PosixFileSystemTest, AFileWithSeveralNamesIsRewrittenInPlace) {
  writeBytes("DOOR.SYS", "old\r\n");
  ASSERT_EQ(::link("DOOR.SYS", "NODE1.SYS"), 0);
  struct stat before {};
  ASSERT_EQ(::stat("DOOR.SYS", &before), 0);
  EXPECT_EQ(replaceAndTellTheWay("DOOR.SYS", "new"), ReplacementFile::Way::inPlace);
  struct stat after {};
  ASSERT_EQ(::stat("DOOR.SYS", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(readBytes("NODE1.SYS"), "new\r\n");
  EXPECT_EQ(listFolder("."), (Names{"DOOR.SYS", "NODE1.SYS"}));
}

TEST_F(PosixFileSystemTest, InPlaceAShorterTextCutsTheFileAndALongerOneGrowsIt) {
  writeBytes("DOOR.SYS", std::string(1000, 'x'));
  ASSERT_EQ(::link("DOOR.SYS", "NODE1.SYS"), 0);
  replaceWith("DOOR.SYS", "short");
  EXPECT_EQ(readBytes("DOOR.SYS"), "short\r\n");
  replaceWith("DOOR.SYS", std::string(5000, 'y'));
  EXPECT_EQ(readBytes("NODE1.SYS"), std::string(5000, 'y') + "\r\n");
}

struct RefusingFolderCase {
  const char* name;
  mode_t folderMode;
};

// As an unprivileged user, a file that user may write is written, though
// its folder refuses the temporary file (no write permission) or the rename
// (sticky, and the file another user's).
TEST_F(PosixFileSystemTest, AFolderThatRefusesTheRenameStillGetsItsFileWritten) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to give the folder and file away";
  const RefusingFolderCase cases[] = {{"a folder nobody may not write", 0755},
                                      {"a sticky folder", 01777}};
  for (const RefusingFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::mkdir("shared", 0700), 0);
    writeBytes("shared/DOOR.SYS", "old\r\n");
    ASSERT_EQ(::chmod("shared/DOOR.SYS", 0666), 0);
    ASSERT_EQ(::chmod("shared", c.folderMode), 0);
    ASSERT_EQ(::chmod(".", 0755), 0);
    const int status = inChild(
        [] {
          if (replaceAndTellTheWay("shared/DOOR.SYS", "new") != ReplacementFile::Way::inPlace) {
            ::_exit(3);
          }
        },
        true);
    EXPECT_TRUE(exitedWith(status, 0)) << status;
    EXPECT_EQ(readBytes("shared/DOOR.SYS"), "new\r\n");
    EXPECT_EQ(listFolder("shared"), Names{"DOOR.SYS"});
    struct stat entry {};
    ASSERT_EQ(::stat("shared/DOOR.SYS", &entry), 0);
    EXPECT_EQ(entry.st_uid, 0u) << "the file changed hands";
    std::filesystem::remove_all("shared");
  }
}

struct LinkCase {
  const char* name;
  mode_t folderMode;
  uid_t folderOwner;
  uid_t linkOwner;
  bool followed;
};

// A link in a shared folder, planted by another user, must not turn a run
// as root onto the file it points at.
TEST_F(PosixFileSystemTest, LinksAreFollowedOnlyAsTheProtectedLinkRuleAllows) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to plant links of other users";
  const LinkCase cases[] = {
      {"another user's link in a sticky shared folder", 01777, 0, kNobody, false},
      {"our own link in a sticky shared folder", 01777, 0, 0, true},
      {"the folder owner's link in a sticky shared folder", 01777, kNobody, kNobody, true},
      {"another user's link in a sticky folder others may not write", 01775, 0, kNobody, true},
      {"another user's link in a shared folder that is not sticky", 0777, 0, kNobody, true},
  };
  ASSERT_EQ(::chmod(".", 0755), 0);
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes("target.sys", "target\r\n");
    ASSERT_EQ(::mkdir("shared", c.folderMode), 0);
    ASSERT_EQ(::chmod("shared", c.folderMode), 0);
    ASSERT_EQ(::chown("shared", c.folderOwner, 0), 0);
    ASSERT_EQ(::symlink("../target.sys", "shared/DOOR.SYS"), 0);
    ASSERT_EQ(::lchown("shared/DOOR.SYS", c.linkOwner, c.linkOwner), 0);
    SeqFile file;
    if (c.followed) {
      file.openInput("shared/DOOR.SYS");
      EXPECT_EQ(file.readLine(), "target");
      file.close();
      replaceWith("shared/DOOR.SYS", "new");
      EXPECT_EQ(readBytes("target.sys"), "new\r\n");
    } else {
      for (const bool output : {false, true}) {
        try {
          output ? file.openOutput("shared/DOOR.SYS") : file.openInput("shared/DOOR.SYS");
          ADD_FAILURE() << "followed the link for " << (output ? "output" : "input");
        } catch (const TextIoError& error) {
          EXPECT_EQ(error.fileName(), "shared/DOOR.SYS");
          EXPECT_NE(error.reason().find("link"), std::string::npos) << error.what();
        }
        file.close();
      }
      EXPECT_EQ(readBytes("target.sys"), "target\r\n");
    }
    EXPECT_EQ(listFolder("."), (Names{"shared", "target.sys"}));
    std::filesystem::remove_all("shared");
  }
}

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A committed file is the board's: no handle of ours may stay on it, or
// later output could reach it.
TEST_F(PosixFileSystemTest, CommittingClosesEveryHandleOnTheFile) {
  writeBytes("WHOLE.DAT", "old\r\n");
  writeBytes("LINKED.DAT", "old\r\n");
  ASSERT_EQ(::link("LINKED.DAT", "OTHER.DAT"), 0);
  for (const char* name : {"WHOLE.DAT", "LINKED.DAT", "NEW.DAT"}) {
    SCOPED_TRACE(name);
    replaceWith(name, "warm-up");  // the folder's handle, kept for syncing
    const int before = openDescriptors();
    auto file = systemFileSystem().openReplacement(name);
    file->write("new\r\n", 5);
    file->commit();
    EXPECT_EQ(openDescriptors(), before);
  }
}

// The run goes on to the commit, and ends by the signal the moment the new
// file has taken the name: the markers tell how far it got.
TEST_F(PosixFileSystemTest, ASignalWhileWritingEndsTheRunOnceTheNewFileIsInPlace) {
  for (const int signal :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF}) {
    SCOPED_TRACE(strsignal(signal));
    writeBytes("OUT.DAT", "old\r\n");
    const int status = inChild([signal] {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      SeqFile file;
      file.openOutput("OUT.DAT");
      file.writeLine("new");
      ::raise(signal);
      writeBytes("RAISED", "");
      file.close();
      writeBytes("CLOSED", "");
      ::_exit(4);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(readBytes("OUT.DAT"), "new\r\n");
    EXPECT_EQ(listFolder("."), (Names{"OUT.DAT", "RAISED"}));
    ::unlink("RAISED");
  }
}

// Under a file-size limit the kernel's default would kill the run without
// a word, leaving its temporary file.
TEST_F(PosixFileSystemTest, AFileSizeLimitIsAFailedWriteThatLeavesTheOldFile) {
  writeBytes("OUT.DAT", "old\r\n");
  const int status = inChild([] {
    const rlimit small{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &small);
    SeqFile file;
    file.openOutput("OUT.DAT");
    file.writeLine("longer than four");
    file.close();
  });
  EXPECT_TRUE(exitedWith(status, 1)) << status;
  EXPECT_EQ(readBytes("OUT.DAT"), "old\r\n");
  EXPECT_EQ(listFolder("."), Names{"OUT.DAT"});
}

TEST_F(PosixFileSystemTest, AnIgnoredHangUpStaysIgnored) {
  writeBytes("OUT.DAT", "old\r\n");
  const int status = inChild([] {
    ::signal(SIGHUP, SIG_IGN);
    SeqFile file;
    file.openOutput("OUT.DAT");
    file.writeLine("new");
    ::raise(SIGHUP);
    file.close();
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status;
  EXPECT_EQ(readBytes("OUT.DAT"), "new\r\n");
}

void ageByTwoHours(const char* name) {
  struct stat entry {};
  ASSERT_EQ(::lstat(name, &entry), 0);
  const timespec times[2] = {{entry.st_atime - 7200, 0}, {entry.st_mtime - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW), 0) << name;
}

// Only a file that no live run can own goes: its user's, with one name,
// unlocked, and older than a run lasts (a live run seen through another
// mount of the folder holds no lock this run can see).
TEST_F(PosixFileSystemTest, TemporaryFilesOfKilledRunsGoAndThoseOfLiveRunsStay) {
  writeBytes("OUT.DAT", "old\r\n");
  for (const char* name :
       {"OUT.DAT.tmp-stale1", "OUT.DAT.tmp-live00", "OUT.DAT.tmp-fresh0", "OUT.DAT.tmp-links0",
        "OUT.DAT.tmp-toolong", "OTHER.DAT.tmp-stale1", "OUT.DAT.tmp-stal"}) {
    writeBytes(name, "left\r\n");
  }
  ASSERT_EQ(::link("OUT.DAT.tmp-links0", "KEPT.LNK"), 0);
  ASSERT_EQ(::mkfifo("OUT.DAT.tmp-fifo00", 0600), 0);
  Names stay = {"KEPT.LNK",           "OTHER.DAT.tmp-stale1", "OUT.DAT",
                "OUT.DAT.tmp-fifo00", "OUT.DAT.tmp-fresh0",   "OUT.DAT.tmp-links0",
                "OUT.DAT.tmp-live00", "OUT.DAT.tmp-stal",     "OUT.DAT.tmp-toolong"};
  if (runningAsRoot()) {
    writeBytes("OUT.DAT.tmp-other0", "left\r\n");
    ASSERT_EQ(::chown("OUT.DAT.tmp-other0", kNobody, kNobody), 0);
    ageByTwoHours("OUT.DAT.tmp-other0");
    stay.push_back("OUT.DAT.tmp-other0");
    std::sort(stay.begin(), stay.end());
  }
  for (const char* name :
       {"OUT.DAT.tmp-stale1", "OUT.DAT.tmp-live00", "OUT.DAT.tmp-links0", "OUT.DAT.tmp-fifo00",
        "OTHER.DAT.tmp-stale1", "OUT.DAT.tmp-stal", "OUT.DAT.tmp-toolong"}) {
    ageByTwoHours(name);
  }
  // Another run, alive and writing: it holds its file's lock.
  const int live = ::open("OUT.DAT.tmp-live00", O_RDONLY);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  replaceWith("OUT.DAT", "new");
  ::close(live);
  EXPECT_EQ(listFolder("."), stay);
  EXPECT_EQ(readBytes("OUT.DAT"), "new\r\n");
  if (!runningAsRoot()) GTEST_SKIP() << "needs root for the case of another user's file";
}

// Root passes every permission check, so the check runs as another user:
// written straight away (kazsetup's files), and read first (DOOR.SYS, whose
// read handle the replacement takes over).
TEST_F(PosixFileSystemTest, AWriteProtectedFileStaysProtected) {
  for (const bool readFirst : {false, true}) {
    SCOPED_TRACE(readFirst ? "read first" : "written straight away");
    writeBytes("LOCKED.DAT", "old\r\n");
    ASSERT_EQ(::chmod("LOCKED.DAT", 0444), 0);
    ASSERT_EQ(::chmod(".", 0777), 0);
    const int status = inChild(
        [readFirst] {
          const auto held = systemFileSystem().lockFolder();  // as the programs run
          SeqFile file;
          if (readFirst) {
            file.openInput("LOCKED.DAT");
            file.readLine();
            file.close();
          }
          file.openOutput("LOCKED.DAT");
        },
        true);
    EXPECT_TRUE(exitedWith(status, 1)) << "openOutput went round the write protection";
    EXPECT_EQ(readBytes("LOCKED.DAT"), "old\r\n");
    EXPECT_EQ(listFolder("."), Names{"LOCKED.DAT"});
  }
}

}  // namespace
}  // namespace textio
