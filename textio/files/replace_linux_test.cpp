// The replacement rule over the real Linux platform, through SeqFile and
// replaceFile: devices, links, what a replaced file keeps, folders that
// refuse, names that lead to one file, the folders a run holds, signals and
// the temporary files that killed runs leave.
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
#include <optional>
#include <string>
#include <vector>

#include "file_flags.hpp"
#include "folder.hpp"
#include "process.hpp"
#include "replace.hpp"
#include "seq_file.hpp"
#include "signal_hold.hpp"
#include "sweep_cases.hpp"
#include "system_platform.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::ageByTwoHours;
using testing_support::exitedWith;
using testing_support::inChild;
using testing_support::kNobody;
using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::replaceAndTellTheWay;
using testing_support::runningAsRoot;
using testing_support::ScopedTempDir;
using testing_support::SystemFolder;
using testing_support::Way;
using testing_support::writeBytes;

using Names = std::vector<std::string>;

class ReplaceLinuxTest : public ::testing::Test {
 protected:
  // Some cases work in it as nobody.
  ScopedTempDir folder_{ScopedTempDir::Enter::yes, ScopedTempDir::Reach::otherUsers};
};

TEST_F(ReplaceLinuxTest, EndlessInputFailsFast) {
  ASSERT_EQ(::symlink("/dev/zero", "DOOR.SYS"), 0);
  SystemFolder run({"DOOR.SYS"});
  SeqFile file(run);
  try {
    file.openInput("DOOR.SYS");
    FAIL() << "a device was opened for reading";
  } catch (const TextIoError& error) {
    EXPECT_EQ(error.reason(), "not a regular file");
  }
}

// The FIFO and the device are the test's own: a fault here must never
// reach the machine's /dev/null.
TEST_F(ReplaceLinuxTest, OutputRefusesFoldersFifosAndDevices) {
  ASSERT_EQ(::mkdir("REGIONS.DAT", 0755), 0);
  ASSERT_EQ(::mkfifo("FIFO.DAT", 0666), 0);
  ASSERT_EQ(::symlink("FIFO.DAT", "LINKED.DAT"), 0);
  std::vector<const char*> names = {"REGIONS.DAT", "FIFO.DAT", "LINKED.DAT", "missing/OUT.DAT"};
  if (::mknod("NULL.DAT", S_IFCHR | 0666, makedev(1, 3)) == 0) names.push_back("NULL.DAT");
  const std::string before = testing_support::snapshot(".");
  for (const char* name : names) {
    SCOPED_TRACE(name);
    SystemFolder run({name});
    SeqFile file(run);
    file.openOutput(name);
    file.writeLine("new");
    EXPECT_THROW(file.close(), TextIoError);
    EXPECT_EQ(file.state(), SeqFile::State::closed);
  }
  EXPECT_EQ(testing_support::snapshot("."), before);
}

TEST_F(ReplaceLinuxTest, ALinkStaysALinkAndItsTargetIsReplaced) {
  ASSERT_EQ(::mkdir("board", 0755), 0);
  writeBytes("board/DOOR.SYS", "old\r\n");
  ASSERT_EQ(::symlink("board/DOOR.SYS", "DOOR.SYS"), 0);
  SystemFolder run({"DOOR.SYS"});
  SeqFile file(run);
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

TEST_F(ReplaceLinuxTest, KeepsPermissionBitsAndGivesNewFilesThePlainOnes) {
  const mode_t previous = ::umask(027);
  writeBytes("OLD.DAT", "old\r\n");
  ASSERT_EQ(::chmod("OLD.DAT", 0604), 0);
  SystemFolder run({"OLD.DAT", "NEW.DAT"});
  SeqFile file(run);
  file.openOutput("OLD.DAT");
  file.close();
  file.openOutput("NEW.DAT");
  file.close();
  ::umask(previous);
  EXPECT_EQ(modeOf("OLD.DAT"), 0604u);
  EXPECT_EQ(modeOf("NEW.DAT"), 0640u);
}

// In a run of its own, as a program's.
void replaceWith(const std::string& name, const std::string& text) {
  SystemFolder run({name});
  SeqFile file(run);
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

TEST_F(ReplaceLinuxTest, AReplacedFileKeepsWhatItCarried) {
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
          if (replaceAndTellTheWay("OLD.DAT", "new") != Way::whole) ::_exit(3);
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
TEST_F(ReplaceLinuxTest, InPlaceKeepsSetIdBitsAndCapabilities) {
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
          if (replaceAndTellTheWay("DOOR.SYS", "new") != Way::inPlace) {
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
TEST_F(ReplaceLinuxTest, AFoldersDefaultAclAddsNothingToAReplacedFile) {
  writeBytes("OLD.DAT", "old\r\n");
  const std::string acl = aclGrantingNobody();
  if (::setxattr(".", "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system takes no default ACL: " << std::strerror(errno);
  }
  const mode_t mode = modeOf("OLD.DAT");
  EXPECT_EQ(replaceAndTellTheWay("OLD.DAT", "new"), Way::whole);
  EXPECT_EQ(readBytes("OLD.DAT"), "new\r\n");
  EXPECT_EQ(attribute("OLD.DAT", "system.posix_acl_access"), "<none>");
  EXPECT_EQ(modeOf("OLD.DAT"), mode);
}

bool setAppendOnly(bool on) { return testing_support::setFileFlag(".", FS_APPEND_FL, on); }

// Names may be added to such a folder but never renamed or removed: a
// temporary sibling would stay there for good.
TEST_F(ReplaceLinuxTest, AnAppendOnlyFolderKeepsNoTemporaryFile) {
  writeBytes("OLD.DAT", "old\r\n");
  if (!setAppendOnly(true)) {
    GTEST_SKIP() << "cannot make the folder append-only here: " << std::strerror(errno);
  }
  Way old{};
  Way created{};
  {
    // A failure must not leave a folder that nothing can clean up.
    struct Clear {
      ~Clear() { EXPECT_TRUE(setAppendOnly(false)); }
    } clear;
    old = replaceAndTellTheWay("OLD.DAT", "new");
    created = replaceAndTellTheWay("NEW.DAT", "made");
  }
  EXPECT_EQ(old, Way::inPlace);
  // Created under its own name: no sibling could be renamed over it.
  EXPECT_EQ(created, Way::newFile);
  EXPECT_EQ(readBytes("OLD.DAT"), "new\r\n");
  EXPECT_EQ(readBytes("NEW.DAT"), "made\r\n");
  EXPECT_EQ(listFolder("."), (Names{"NEW.DAT", "OLD.DAT"}));
}

// In a folder such as /tmp, another user may have made the second name to
// point a run as root at root's own file elsewhere; the kernel's
// protected-hardlink rule may have been off when it was made.
TEST_F(ReplaceLinuxTest, AFileWithSeveralNamesInASharedStickyFolderIsRefused) {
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

TEST_F(ReplaceLinuxTest, AFileWithSeveralNamesIsRewrittenInPlace) {
  writeBytes("DOOR.SYS", "old\r\n");
  ASSERT_EQ(::link("DOOR.SYS", "NODE1.SYS"), 0);
  struct stat before {};
  ASSERT_EQ(::stat("DOOR.SYS", &before), 0);
  EXPECT_EQ(replaceAndTellTheWay("DOOR.SYS", "new"), Way::inPlace);
  struct stat after {};
  ASSERT_EQ(::stat("DOOR.SYS", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(readBytes("NODE1.SYS"), "new\r\n");
  EXPECT_EQ(listFolder("."), (Names{"DOOR.SYS", "NODE1.SYS"}));
}

TEST_F(ReplaceLinuxTest, InPlaceAShorterTextCutsTheFileAndALongerOneGrowsIt) {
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
TEST_F(ReplaceLinuxTest, AFolderThatRefusesTheRenameStillGetsItsFileWritten) {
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
          if (replaceAndTellTheWay("shared/DOOR.SYS", "new") != Way::inPlace) {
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
TEST_F(ReplaceLinuxTest, LinksAreFollowedOnlyAsTheProtectedLinkRuleAllows) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to plant links of other users";
  const LinkCase cases[] = {
      {"another user's link in a sticky shared folder", 01777, 0, kNobody, false},
      {"our own link in a sticky shared folder", 01777, 0, 0, true},
      {"the folder owner's link in a sticky shared folder", 01777, kNobody, kNobody, true},
      {"another user's link in a sticky folder the group may write", 01775, 0, kNobody, false},
      {"another user's link in a shared folder that is not sticky", 0777, 0, kNobody, false},
      {"another user's link in a folder the group may write", 0775, 0, kNobody, false},
      {"another user's link in a folder only its owner may write", 0755, 0, kNobody, true},
      {"root's link in a folder the group may write", 0775, kNobody, 0, true},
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
    SystemFolder run({"shared/DOOR.SYS"});
    SeqFile file(run);
    if (c.followed) {
      file.openInput("shared/DOOR.SYS");
      EXPECT_EQ(file.readLine(), "target");
      file.close();
      file.openOutput("shared/DOOR.SYS");
      file.writeLine("new");
      file.close();
      EXPECT_EQ(readBytes("target.sys"), "new\r\n");
    } else {
      for (const bool output : {false, true}) {
        try {
          if (output) {
            file.openOutput("shared/DOOR.SYS");
            file.writeLine("new");
          } else {
            file.openInput("shared/DOOR.SYS");
          }
          file.close();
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
// later output could reach it. Only the run's folder keeps its handle.
TEST_F(ReplaceLinuxTest, CommittingClosesEveryHandleOnTheFile) {
  writeBytes("WHOLE.DAT", "old\r\n");
  writeBytes("LINKED.DAT", "old\r\n");
  ASSERT_EQ(::link("LINKED.DAT", "OTHER.DAT"), 0);
  for (const char* name : {"WHOLE.DAT", "LINKED.DAT", "NEW.DAT"}) {
    for (const bool readFirst : {false, true}) {
      if (readFirst && std::string(name) == "NEW.DAT") continue;
      SCOPED_TRACE(std::string(name) + (readFirst ? ", read first" : ""));
      SystemFolder run({name});
      const int before = openDescriptors();
      SeqFile file(run);
      if (readFirst) {
        file.openInput(name);
        file.readLine();
        file.close();
      }
      file.openOutput(name);
      file.writeLine("new");
      file.commit();
      EXPECT_EQ(openDescriptors(), before);
      file.close();
    }
    ::unlink("NEW.DAT");
  }
}

// Held by the caller (as kazsetup holds its three files), a signal lets
// the run go on through the commit, and ends it the moment the hold goes,
// not when the replacement's own hold inside it does; unheld, it ends the
// run before the commit, and the lines collected so far never reach the
// file. The markers tell how far it got.
TEST_F(ReplaceLinuxTest, ASignalWhileWritingEndsTheRunOnceTheNewFileIsInPlace) {
  for (const bool held : {true, false}) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                             SIGVTALRM, SIGPROF}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (held ? ", held" : ", not held"));
      writeBytes("OUT.DAT", "old\r\n");
      const int status = inChild([signal, held] {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        SystemFolder run({"OUT.DAT"});
        {
          std::optional<SignalHold> hold;
          if (held) hold.emplace();
          SeqFile file(run);
          file.openOutput("OUT.DAT");
          file.writeLine("new");
          ::raise(signal);
          writeBytes("RAISED", "");
          file.close();
          writeBytes("CLOSED", "");
        }
        writeBytes("RELEASED", "");
        ::_exit(4);
      });
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      EXPECT_EQ(readBytes("OUT.DAT"), held ? "new\r\n" : "old\r\n");
      EXPECT_EQ(listFolder("."), held ? (Names{"CLOSED", "OUT.DAT", "RAISED"}) : Names{"OUT.DAT"});
      ::unlink("RAISED");
      ::unlink("CLOSED");
    }
  }
}

// Under a file-size limit the kernel's default would kill the run without
// a word, leaving its temporary file.
TEST_F(ReplaceLinuxTest, AFileSizeLimitIsAFailedWriteThatLeavesTheOldFile) {
  writeBytes("OUT.DAT", "old\r\n");
  const int status = inChild([] {
    const rlimit small{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &small);
    SystemFolder run({"OUT.DAT"});
    SeqFile file(run);
    file.openOutput("OUT.DAT");
    file.writeLine("longer than four");
    file.close();
  });
  EXPECT_TRUE(exitedWith(status, 1)) << status;
  EXPECT_EQ(readBytes("OUT.DAT"), "old\r\n");
  EXPECT_EQ(listFolder("."), Names{"OUT.DAT"});
}

TEST_F(ReplaceLinuxTest, AnIgnoredHangUpStaysIgnored) {
  writeBytes("OUT.DAT", "old\r\n");
  const int status = inChild([] {
    ::signal(SIGHUP, SIG_IGN);
    SystemFolder run({"OUT.DAT"});
    SeqFile file(run);
    file.openOutput("OUT.DAT");
    file.writeLine("new");
    ::raise(SIGHUP);
    file.close();
  });
  EXPECT_TRUE(exitedWith(status, 0)) << status;
  EXPECT_EQ(readBytes("OUT.DAT"), "new\r\n");
}

// Only a file that no live run can own goes: its user's, with one name,
// unlocked, and older than a run lasts (a live run seen through another
// mount of the folder holds no lock this run can see).
TEST_F(ReplaceLinuxTest, TemporaryFilesOfKilledRunsGoAndThoseOfLiveRunsStay) {
  using SweepKind = testing_support::SweepCase::Kind;
  writeBytes("DOOR.SYS", "old\r\n");
  writeBytes("KEEP.DAT", "keep\r\n");
  Names stay = {"DOOR.SYS", "KEEP.DAT"};
  std::vector<int> held;
  for (const testing_support::SweepCase& row : testing_support::sweepCases()) {
    // Another user's file and a device node need root to be made.
    if ((row.othersOwner || row.kind == SweepKind::device) && !runningAsRoot()) continue;
    switch (row.kind) {
      case SweepKind::file:
        writeBytes(row.name, "left\r\n");
        break;
      case SweepKind::fifo:
        ASSERT_EQ(::mkfifo(row.name, 0600), 0);
        break;
      case SweepKind::device:
        ASSERT_EQ(::mknod(row.name, S_IFCHR | 0600, ::makedev(1, 3)), 0);
        break;
      case SweepKind::link:
        ASSERT_EQ(::symlink("KEEP.DAT", row.name), 0);
        break;
    }
    if (row.othersOwner) {
      ASSERT_EQ(::lchown(row.name, kNobody, kNobody), 0);
    }
    if (row.secondName) {
      ASSERT_EQ(::link(row.name, "SECOND.NAM"), 0);
      stay.push_back("SECOND.NAM");
    }
    if (!row.young) ageByTwoHours(row.name);
    // Another run, alive and writing: it holds its file's lock.
    if (row.locked) {
      held.push_back(::open(row.name, O_RDONLY));
      ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
    }
    if (!row.removed) stay.push_back(row.name);
  }
  std::sort(stay.begin(), stay.end());
  replaceWith("DOOR.SYS", "new");
  for (const int fd : held) ::close(fd);
  EXPECT_EQ(listFolder("."), stay);
  EXPECT_EQ(readBytes("DOOR.SYS"), "new\r\n");
  EXPECT_EQ(readBytes("KEEP.DAT"), "keep\r\n");
  if (!runningAsRoot()) GTEST_SKIP() << "needs root for another user's file and a device node";
}

// Root passes every permission check, so the check runs as another user:
// written straight away (kazsetup's files), and read first (DOOR.SYS, whose
// read handle the replacement takes over). The user's own read-only file is
// protected too, though the folder would let a rename go over it and its
// owner could carry its mode.
TEST_F(ReplaceLinuxTest, AWriteProtectedFileStaysProtected) {
  for (const bool own : {false, true}) {
    for (const bool readFirst : {false, true}) {
      SCOPED_TRACE(std::string(readFirst ? "read first" : "written straight away") +
                   (own ? ", the user's own file" : ""));
      writeBytes("LOCKED.DAT", "old\r\n");
      if (own && runningAsRoot()) {
        ASSERT_EQ(::chown("LOCKED.DAT", kNobody, kNobody), 0);
      }
      ASSERT_EQ(::chmod("LOCKED.DAT", 0444), 0);
      ASSERT_EQ(::chmod(".", 0777), 0);
      const int status = inChild(
          [readFirst] {
            SystemFolder run({"LOCKED.DAT"});  // as the programs run
            SeqFile file(run);
            if (readFirst) {
              file.openInput("LOCKED.DAT");
              file.readLine();
              file.close();
            }
            file.openOutput("LOCKED.DAT");
            file.writeLine("new");
            file.close();
          },
          true);
      EXPECT_TRUE(exitedWith(status, 1)) << "the commit went round the write protection";
      EXPECT_EQ(readBytes("LOCKED.DAT"), "old\r\n");
      EXPECT_EQ(listFolder("."), Names{"LOCKED.DAT"});
      ASSERT_EQ(::unlink("LOCKED.DAT"), 0);
    }
  }
}

// The kernel lets a running program's file be renamed over, not written:
// replaced whole, the program runs on from the old file; rewritten in place
// (it has a second name), the run fails as an open for writing would, and
// the file stays.
TEST_F(ReplaceLinuxTest, ARunningProgramIsReplacedWholeButNeverRewrittenInPlace) {
  std::filesystem::copy_file("/bin/sleep", "PROG");
  ASSERT_EQ(::chmod("PROG", 0755), 0);
  const std::string program = readBytes("PROG");
  // The pipe closes on the exec, or carries why it failed.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    ::execl("./PROG", "PROG", "120", static_cast<char*>(nullptr));
    const int error = errno;
    (void)!::write(ready[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(ready[1]);
  int execError = 0;
  const ssize_t got = ::read(ready[0], &execError, sizeof execError);
  ::close(ready[0]);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{running};
  if (got > 0) GTEST_SKIP() << "cannot run a program here: " << std::strerror(execError);

  ASSERT_EQ(::link("PROG", "PROG.LNK"), 0);
  try {
    replaceAndTellTheWay("PROG", "new");
    ADD_FAILURE() << "wrote a running program's file";
  } catch (const TextIoError& error) {
    EXPECT_EQ(error.reason(), systemReason(ETXTBSY)) << error.what();
  }
  EXPECT_EQ(readBytes("PROG"), program);
  ASSERT_EQ(::unlink("PROG.LNK"), 0);

  Way way = Way::newFile;
  EXPECT_NO_THROW(way = replaceAndTellTheWay("PROG", "new"));
  EXPECT_EQ(way, Way::whole);
  EXPECT_EQ(readBytes("PROG"), "new\r\n");
  EXPECT_EQ(::kill(running, 0), 0) << "the program did not run on";
  EXPECT_EQ(listFolder("."), Names{"PROG"});
}

struct SameFileCase {
  const char* name;
  std::function<void()> join;  // makes two of the names lead to one file
  const char* message;
};

// kazsetup's three files written over one another would leave one world
// file holding another's lines, and the run would say it is ready: the
// run's Folder refuses before anything is written, naming both names.
TEST_F(ReplaceLinuxTest, TwoNamesThatLeadToOneFileFailTheRunBeforeAnythingIsWritten) {
  const auto placeholders = [] {
    for (const char* name : {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"}) writeBytes(name, "0\r\n");
  };
  const auto linked = [](const char* from, const char* to) {
    ASSERT_EQ(::unlink(to), 0);
    ASSERT_EQ(::link(from, to), 0);
  };
  const SameFileCase cases[] = {
      {"hard links, as hardlink(1) joins equal files",
       [&] {
         placeholders();
         linked("REGIONS.DAT", "NATIONS.DAT");
         linked("REGIONS.DAT", "WORLD.DAT");
       },
       "cannot create NATIONS.DAT: the same file as REGIONS.DAT"},
      {"the last name a hard link of the first",
       [&] {
         placeholders();
         linked("REGIONS.DAT", "WORLD.DAT");
       },
       "cannot create WORLD.DAT: the same file as REGIONS.DAT"},
      {"a symbolic link to another of the names",
       [&] {
         placeholders();
         ASSERT_EQ(::unlink("WORLD.DAT"), 0);
         ASSERT_EQ(::symlink("NATIONS.DAT", "WORLD.DAT"), 0);
       },
       "cannot create WORLD.DAT: the same file as NATIONS.DAT"},
      {"a link to another name in other case",
       [] {
         writeBytes("regions.dat", "0\r\n");
         ASSERT_EQ(::symlink("regions.dat", "NATIONS.DAT"), 0);
       },
       "cannot create NATIONS.DAT: the same file as REGIONS.DAT"},
      {"two links to one file not there yet",
       [] {
         ASSERT_EQ(::symlink("game.dat", "REGIONS.DAT"), 0);
         ASSERT_EQ(::symlink("game.dat", "NATIONS.DAT"), 0);
       },
       "cannot create NATIONS.DAT: the same file as REGIONS.DAT"},
  };
  for (const SameFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir game;
    c.join();
    const std::string before = testing_support::snapshot(".");
    try {
      SystemFolder run({"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"});
      ADD_FAILURE() << "the run went on with two names for one file";
    } catch (const TextIoError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(testing_support::snapshot("."), before);
  }
  // Links to files of their own are no such case.
  ScopedTempDir game;
  ASSERT_EQ(::mkdir("saved", 0755), 0);
  writeBytes("saved/REGIONS.DAT", "0\r\n");
  ASSERT_EQ(::symlink("saved/REGIONS.DAT", "REGIONS.DAT"), 0);
  ASSERT_EQ(::symlink("saved/NATIONS.DAT", "NATIONS.DAT"), 0);
  writeBytes("WORLD.DAT", "0\r\n");
  EXPECT_NO_THROW(SystemFolder({"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"}));
}

// Whether another process could lock the folder at `path` now (flock, as a
// run does).
bool anotherProcessCanLock(const std::string& path) {
  const int status = inChild([&path] {
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0) ::_exit(2);
    if (::flock(folder, LOCK_EX | LOCK_NB) == 0) ::_exit(0);
    ::_exit(errno == EWOULDBLOCK ? 3 : 4);
  });
  EXPECT_TRUE(exitedWith(status, 0) || exitedWith(status, 3)) << status;
  return exitedWith(status, 0);
}

// Two game folders whose files are links into one shared folder are two
// runs replacing files in one folder: that folder is what must be held,
// whether the file is there yet or not, as well as the current one.
TEST_F(ReplaceLinuxTest, AFolderThatANamesLinkLeadsIntoIsHeldWhileTheRunLasts) {
  ASSERT_EQ(::mkdir("shared", 0755), 0);
  writeBytes("shared/DOOR.SYS", "old\r\n");
  const std::string shared = std::filesystem::absolute("shared").string();
  const struct {
    const char* name;
    std::string link;
  } cases[] = {{"a relative link", "shared/DOOR.SYS"},
               {"an absolute link", shared + "/DOOR.SYS"},
               {"a link to a file not there yet", "shared/NEW.SYS"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::symlink(c.link.c_str(), "DOOR.SYS"), 0);
    {
      SystemFolder run({"DOOR.SYS"});
      EXPECT_FALSE(anotherProcessCanLock("shared")) << "the linked folder is not held";
      EXPECT_FALSE(anotherProcessCanLock(".")) << "the current folder is not held";
    }
    EXPECT_TRUE(anotherProcessCanLock("shared")) << "the linked folder is still held";
    ASSERT_EQ(::unlink("DOOR.SYS"), 0);
  }
}

constexpr uid_t kThirdUser = 54321;

struct LeftoverCase {
  const char* name;
  mode_t folderMode;
  bool fileThere;  // OUT.DAT exists, owned by nobody
  Names stay;      // of the leftovers below
};

// A run killed after its temporary file took the old file's owner leaves a
// file of that owner: a later root run removes it, though not its own, as
// it removes its own. In a sticky shared folder the owner tells nothing (any
// user may make a file there), so only the run user's own go; and no one's
// but a third user's file stays anywhere.
TEST_F(ReplaceLinuxTest, ARootRunRemovesLeftoversThatCarryTheFilesOwner) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root, to give leftovers away";
  const LeftoverCase cases[] = {
      {"a folder of the board's", 0755, true, {"OUT.DAT.tmp-fresh0", "OUT.DAT.tmp-third0"}},
      {"a sticky shared folder",
       01777,
       true,
       {"OUT.DAT.tmp-fresh0", "OUT.DAT.tmp-nobody", "OUT.DAT.tmp-third0"}},
      {"no file of that name",
       0755,
       false,
       {"OUT.DAT.tmp-fresh0", "OUT.DAT.tmp-nobody", "OUT.DAT.tmp-third0"}},
  };
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir game;
    ASSERT_EQ(::chmod(".", c.folderMode), 0);
    const struct {
      const char* name;
      uid_t owner;
      bool aged;
    } leftovers[] = {{"OUT.DAT.tmp-nobody", kNobody, true},
                     {"OUT.DAT.tmp-third0", kThirdUser, true},
                     {"OUT.DAT.tmp-root00", 0, true},
                     {"OUT.DAT.tmp-fresh0", kNobody, false}};
    for (const auto& leftover : leftovers) {
      writeBytes(leftover.name, "left\r\n");
      ASSERT_EQ(::chown(leftover.name, leftover.owner, leftover.owner), 0);
      if (leftover.aged) ageByTwoHours(leftover.name);
    }
    Names stay = c.stay;
    if (c.fileThere) {
      writeBytes("OUT.DAT", "old\r\n");
      ASSERT_EQ(::chown("OUT.DAT", kNobody, kNobody), 0);
      stay.push_back("OUT.DAT");
    }
    std::sort(stay.begin(), stay.end());
    SystemFolder run({"OUT.DAT"});
    // Swept by the run's Folder, before any file is opened.
    EXPECT_EQ(listFolder("."), stay);
  }
}

}  // namespace
}  // namespace textio
