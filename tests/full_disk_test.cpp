// Both built programs on a real disk that fills up: a tmpfs of a few pages,
// mounted in a mount namespace of this test's own so that nothing outlives
// it; and on a drop file mounted into the folder by itself. Needs the right
// to mount (root); skipped where that is missing.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "process.hpp"
#include "program_texts.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"

namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

class FullDiskTest : public testing::Test {
 protected:
  void SetUp() override {
    if (testingWindowsBuild()) {
      GTEST_SKIP() << "Wine's server, which opens the files, cannot see a mount of this test's own";
    }
    // Mounts made here must not reach the machine's: "/" is made private in
    // a mount namespace of this test's own. In a chroot whose root is no
    // mount point that cannot be done (nor a user namespace made) without a
    // mount that would reach the machine's.
    if (!rootIsAMountPoint()) {
      GTEST_SKIP() << "in a chroot whose root is no mount point, this test's mounts could not be "
                      "kept from the machine's; make the root a mount point first (mount --bind "
                      "ROOT ROOT, then chroot ROOT)";
    }
    if (::unshare(CLONE_NEWNS) != 0) {
      GTEST_SKIP() << "cannot make a mount namespace of this test's own (" << std::strerror(errno)
                   << "): mounting needs root, or CAP_SYS_ADMIN";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "cannot keep this test's mounts from the machine's (" << std::strerror(errno)
                   << ")";
    }
  }

  static bool rootIsAMountPoint() {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
      std::istringstream fields(line);
      std::string id, parent, device, root, point;
      if (fields >> id >> parent >> device >> root >> point && point == "/") return true;
    }
    return false;
  }

  // A fresh disk of `pages` pages of 4 KiB; every file takes one or more.
  void mountDisk(int pages) {
    unmount();
    const std::string options = "size=" + std::to_string(pages * 4) + "k,mode=0755";
    ASSERT_EQ(::mount("tmpfs", disk_.path().c_str(), "tmpfs", 0, options.c_str()), 0)
        << std::strerror(errno);
    mounted_ = true;
  }

  void unmount() {
    if (mounted_) ::umount(disk_.path().c_str());
    mounted_ = false;
  }

  void TearDown() override { unmount(); }

  ScopedTempDir disk_{ScopedTempDir::Enter::no};
  bool mounted_ = false;
};

TEST_F(FullDiskTest, KazsetupWritesAWholeWorldOrNoneAndNoFragment) {
  const Names files = {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"};
  // Each file fits in one page, so a disk of n pages takes the first n,
  // and the world is put in place only once all three are written.
  for (std::size_t pages = 1; pages <= 3; ++pages) {
    SCOPED_TRACE(std::to_string(pages) + " pages");
    mountDisk(static_cast<int>(pages));
    const ProgramResult result = runProgram(kazsetupCommand(), disk_.path());
    Names sorted = pages < 3 ? Names{} : files;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listFolder(disk_.path()), sorted) << "no fragment, no temporary file";
    if (pages < 3) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.output, kInitBanner);
      EXPECT_EQ(result.errors,
                "kazsetup: cannot write " + files[pages] + ": No space left on device\n");
    } else {
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(result.output, kInitBanner + kInitClosing);
      EXPECT_EQ(crlfLines(readBytes(disk_.file("REGIONS.DAT"))).size(), 840u);
    }
  }

  // Old files that fill the disk stay as they were.
  mountDisk(3);
  for (const std::string& name : files) writeBytes(disk_.file(name), "old\r\n");
  const ProgramResult result = runProgram(kazsetupCommand(), disk_.path());
  EXPECT_EQ(result.exitCode, 1);
  for (const std::string& name : files) {
    EXPECT_EQ(readBytes(disk_.file(name)), "old\r\n") << name;
  }
  EXPECT_EQ(listFolder(disk_.path()), (Names{"NATIONS.DAT", "REGIONS.DAT", "WORLD.DAT"}));
}

TEST_F(FullDiskTest, TolvekLeavesDoorSysAsItWasWhenTheDiskIsFull) {
  const std::string board = readBytes(kFixtures + "01-openolms.sys");
  mountDisk(1);
  writeBytes(disk_.file("DOOR.SYS"), board);
  const ProgramResult full = runProgram(tolvekCommand(), disk_.path());
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_EQ(full.output, kConverterBanner + kConverterFailure);
  EXPECT_EQ(readBytes(disk_.file("DOOR.SYS")), board);
  EXPECT_EQ(listFolder(disk_.path()), Names{"DOOR.SYS"});

  mountDisk(2);
  writeBytes(disk_.file("DOOR.SYS"), board);
  const ProgramResult room = runProgram(tolvekCommand(), disk_.path());
  EXPECT_EQ(room.exitCode, 0);
  EXPECT_EQ(readBytes(disk_.file("DOOR.SYS")), readBytes(kFixtures + "01-openolms.converted"));
}

// A container may mount the board's drop file into the door's folder by
// itself. Nothing can be renamed over a mount point (EBUSY), so DOOR.SYS is
// rewritten in place, and the board's own file gets the new lines.
TEST_F(FullDiskTest, TolvekRewritesADoorSysMountedByItselfInPlace) {
  ScopedTempDir board(ScopedTempDir::Enter::no);
  writeBytes(board.file("DOOR.SYS"), readBytes(kFixtures + "01-openolms.sys"));
  writeBytes(disk_.file("DOOR.SYS"), "");
  ASSERT_EQ(::mount(board.file("DOOR.SYS").c_str(), disk_.file("DOOR.SYS").c_str(), nullptr,
                    MS_BIND, nullptr),
            0)
      << std::strerror(errno);
  const ProgramResult result = runProgram(tolvekCommand(), disk_.path());
  const std::string seen = readBytes(disk_.file("DOOR.SYS"));
  ::umount(disk_.file("DOOR.SYS").c_str());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, kConverterBanner + kConverterSuccess);
  const std::string converted = readBytes(kFixtures + "01-openolms.converted");
  EXPECT_EQ(seen, converted);
  EXPECT_EQ(readBytes(board.file("DOOR.SYS")), converted);
  EXPECT_EQ(listFolder(disk_.path()), Names{"DOOR.SYS"});
}

}  // namespace
