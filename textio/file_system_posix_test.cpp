// SeqFile on the POSIX file system: devices, links, permission bits and
// write protection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "seq_file.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::writeBytes;

using Names = std::vector<std::string>;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  ScopedTempDir folder_;
};

TEST_F(PosixFileSystemTest, EndlessInputFailsFast) {
  ASSERT_EQ(::symlink("/dev/zero", "DOOR.SYS"), 0);
  SeqFile file;
  file.openInput("DOOR.SYS");
  EXPECT_THROW(file.readLine(), TextIoError);
}

TEST_F(PosixFileSystemTest, OutputRefusesFoldersAndDevices) {
  ASSERT_EQ(::mkdir("REGIONS.DAT", 0755), 0);
  ASSERT_EQ(::symlink("/dev/null", "NULL.DAT"), 0);
  for (const char* name : {"REGIONS.DAT", "NULL.DAT", "missing/OUT.DAT"}) {
    SCOPED_TRACE(name);
    SeqFile file;
    EXPECT_THROW(file.openOutput(name), TextIoError);
    EXPECT_EQ(file.state(), SeqFile::State::closed);
  }
  struct stat null{};
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));
  EXPECT_EQ(listFolder("."), (Names{"NULL.DAT", "REGIONS.DAT"}));
}

TEST_F(PosixFileSystemTest, ALinkStaysALinkAndItsTargetIsReplaced) {
  ASSERT_EQ(::mkdir("board", 0755), 0);
  writeBytes("board/DOOR.SYS", "old\r\n");
  ASSERT_EQ(::symlink("board/DOOR.SYS", "DOOR.SYS"), 0);
  SeqFile file;
  file.openOutput("DOOR.SYS");
  file.writeLine("new");
  file.close();
  struct stat link{};
  ASSERT_EQ(::lstat("DOOR.SYS", &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(readBytes("board/DOOR.SYS"), "new\r\n");
  EXPECT_EQ(listFolder("board"), Names{"DOOR.SYS"});
}

mode_t modeOf(const char* name) {
  struct stat entry{};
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

// Root passes every permission check, so the check runs as another user.
TEST_F(PosixFileSystemTest, AWriteProtectedFileStaysProtected) {
  writeBytes("LOCKED.DAT", "old\r\n");
  ASSERT_EQ(::chmod("LOCKED.DAT", 0444), 0);
  ASSERT_EQ(::chmod(".", 0777), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
    SeqFile file;
    try {
      file.openOutput("LOCKED.DAT");
    } catch (const TextIoError&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "openOutput went round the write protection";
  EXPECT_EQ(readBytes("LOCKED.DAT"), "old\r\n");
  EXPECT_EQ(listFolder("."), Names{"LOCKED.DAT"});
}

}  // namespace
}  // namespace textio
