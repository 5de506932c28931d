// Folders that rename nothing: a FUSE view that refuses renames (bindfs
// --rename-deny), one that refuses removals as well, and an immutable
// folder, bare or seen through a view. Both programs must take the
// in-place way for every file of the run, the world's backups written under
// their own names, and succeed. Needs root, to mount and to make a folder
// immutable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>

#include "bindfs_view.hpp"
#include "process.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"

namespace rename_refused_test {
namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

std::string backupOf(const std::string& name) { return name.substr(0, name.size() - 3) + "BAK"; }
std::string played(const std::string& name) { return "played " + name + "\r\n"; }
std::string earlier(const std::string& name) { return "earlier " + name + "\r\n"; }

// Sets or clears the folder's immutable flag; why it cannot, if it cannot.
std::optional<std::string> makeImmutable(const std::string& folder, bool immutable) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open the folder: ") + std::strerror(errno);
  int flags = 0;
  std::optional<std::string> why;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    why = std::string("the file system keeps no flags (") + std::strerror(errno) + ")";
  } else {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
      why = std::string("the file system makes no folder immutable (") + std::strerror(errno) + ")";
    }
  }
  ::close(fd);
  return why;
}

struct Refusing {
  const char* name;
  bool throughView;
  std::vector<std::string> view;  // bindfs's options for the view
  bool immutable;                 // the folder beneath
  bool earlierBackups;            // the world played before has its backups there
  // Whether every name the run made can go again: a view that removes
  // nothing keeps the siblings the run made before the refusal showed.
  bool removes;
};

void PrintTo(const Refusing& refusing, std::ostream* out) { *out << refusing.name; }

class RenameRefusedTest : public testing::TestWithParam<Refusing> {
 protected:
  void SetUp() override {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root, to mount and to make a folder immutable";
    if (!GetParam().throughView) return;
    if (const auto why = whyNoBindfsView()) GTEST_SKIP() << *why;
    if (!onPath("bindfs")) FAIL() << "needs bindfs (Debian package bindfs)";
  }
};

// The played world, maybe with the backups of the one before it (a folder
// that takes no new name can keep only backups that are there), and the
// board's DOOR.SYS; then each program, in the folder or its view.
TEST_P(RenameRefusedTest, BothProgramsRewriteEveryFileInPlace) {
  const Refusing& refusing = GetParam();
  ScopedTempDir base(ScopedTempDir::Enter::no);
  const std::string beneath = base.file("beneath");
  const std::string view = base.file("view");
  ASSERT_EQ(::mkdir(beneath.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(view.c_str(), 0755), 0);
  const std::string drop = readBytes(kFixtures + "01-openolms.sys");
  writeBytes(beneath + "/DOOR.SYS", drop);
  Names names = {"DOOR.SYS"};
  for (const std::string& name : kWorldFiles) {
    writeBytes(beneath + "/" + name, played(name));
    if (refusing.earlierBackups) writeBytes(beneath + "/" + backupOf(name), earlier(name));
    names.push_back(name);
  }
  std::map<std::string, ino_t> inodes;
  for (const std::string& name : names) inodes[name] = inodeOf(beneath + "/" + name);
  for (const std::string& name : kWorldFiles) names.push_back(backupOf(name));
  std::sort(names.begin(), names.end());

  // Made immutable after the files were written; mutable again before the
  // folder goes.
  struct Mutable {
    const std::string& folder;
    bool again = false;
    ~Mutable() {
      if (again) makeImmutable(folder, false);
    }
  } undo{beneath};
  if (refusing.immutable) {
    if (const auto why = makeImmutable(beneath, true)) GTEST_SKIP() << *why;
    undo.again = true;
  }
  std::optional<BindfsView> mounted;
  if (refusing.throughView) {
    mounted.emplace(beneath, view, refusing.view);
    ASSERT_TRUE(mounted->mounted()) << mounted->errors();
  }
  const std::string work = refusing.throughView ? view : beneath;

  const ProgramResult kazsetup = runProgram({KAZSETUP_PATH}, work);
  EXPECT_EQ(kazsetup.exitCode, 0) << kazsetup.errors;
  const ProgramResult tolvek = runProgram({TOLVEK_PATH}, work);
  EXPECT_EQ(tolvek.exitCode, 0) << tolvek.errors;

  EXPECT_EQ(readBytes(beneath + "/DOOR.SYS"), readBytes(kFixtures + "01-openolms.converted"));
  for (const std::string& name : kWorldFiles) {
    EXPECT_NE(readBytes(beneath + "/" + name), played(name)) << name << " not replaced";
    EXPECT_EQ(readBytes(beneath + "/" + backupOf(name)), played(name)) << backupOf(name);
  }
  for (const auto& [name, inode] : inodes) {
    EXPECT_EQ(inodeOf(beneath + "/" + name), inode) << name << " not rewritten in place";
  }
  if (refusing.removes) {
    EXPECT_EQ(listFolder(beneath), names);
  }
}

const Refusing kRefusing[] = {
    {"view_refusing_renames", true, {"--rename-deny"}, false, true, true},
    {"view_refusing_renames_no_backups_yet", true, {"--rename-deny"}, false, false, true},
    {"view_refusing_renames_and_removals",
     true,
     {"--rename-deny", "--delete-deny"},
     false,
     true,
     false},
    // Only backups that are there can be kept.
    {"immutable_folder", false, {}, true, true, true},
    {"immutable_folder_seen_through_a_view", true, {}, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Folders, RenameRefusedTest, testing::ValuesIn(kRefusing),
                         [](const testing::TestParamInfo<Refusing>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace rename_refused_test
