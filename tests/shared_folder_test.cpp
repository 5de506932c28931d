// Operators run kazsetup as root in a game folder that the board's user
// owns and others may write: a link planted there by another user must
// never lead root's run to a file outside, backups must keep the played
// files' protection, and root's run must leave nothing that stops the
// board's user's next one. Needs root, to give files and links to others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "process.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"

namespace shared_folder_test {
namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

// A user of the system other than root, the board's user and the runner.
constexpr uid_t kAnotherUser = 12345;
constexpr mode_t kSharedFolder = 0775;  // the board user's group writes in it too

std::string backupOf(const std::string& name) { return name.substr(0, name.size() - 3) + "BAK"; }
std::string linkOf(const std::string& name) { return name.substr(0, name.size() - 3) + "LNK"; }
std::string played(const std::string& name) { return "played " + name + "\r\n"; }
std::string bytesIfThere(const std::string& path) {
  return exists(path) ? readBytes(path) : "<none>";
}

struct stat statusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Owner, group and permission bits, as ls shows them.
std::string protectionOf(const std::string& path) {
  const struct stat status = statusOf(path);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + " " + mode;
}

void give(const std::string& path, uid_t user, gid_t group, mode_t mode) {
  ASSERT_EQ(::chown(path.c_str(), user, group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A symbolic link at `path` to `to`, made by `owner`.
void plantLink(const std::string& to, const std::string& path, uid_t owner) {
  ASSERT_EQ(::symlink(to.c_str(), path.c_str()), 0) << path;
  ASSERT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
}

// The board user's world, as a game played it.
void playedWorld(const ScopedTempDir& folder, uid_t owner, gid_t group, mode_t mode) {
  for (const std::string& name : kWorldFiles) {
    writeBytes(folder.file(name), played(name));
    give(folder.file(name), owner, group, mode);
  }
}

// A file of root's that no one else may read, as /etc/shadow is.
struct RootsSecret {
  explicit RootsSecret(const ScopedTempDir& folder) : path(folder.file("shadow")) {
    writeBytes(path, bytes);
    give(path, 0, 0, 0600);
  }
  void expectUntouched() const {
    EXPECT_TRUE(readBytes(path) == bytes) << "root's file outside the folder was written";
    EXPECT_EQ(protectionOf(path), "0:0 0600") << "root's file outside the folder";
  }
  std::string path;
  std::string bytes = "root:$6$secret:19000:0:99999:7:::\n";
};

class SharedFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root, to give files and links to other users";
  }

  // A game folder of the board's user (nobody), where its group writes too.
  static void share(const ScopedTempDir& folder, mode_t mode = kSharedFolder) {
    give(folder.path(), kNobody, kNobody, mode);
  }

  static ScopedTempDir reachable() {
    return ScopedTempDir(ScopedTempDir::Enter::no, ScopedTempDir::Reach::otherUsers);
  }
};

// A backup name is replaced as a name: another user's link there, to
// root's file or to a name not yet taken, leads root's run nowhere.
TEST_F(SharedFolderTest, ABackupNamePlantedAsALinkIsReplacedNotFollowed) {
  for (const bool toAFileThere : {true, false}) {
    SCOPED_TRACE(toAFileThere ? "links to root's file" : "links to a name not yet taken");
    ScopedTempDir game = reachable();
    ScopedTempDir outside = reachable();
    share(game);
    playedWorld(game, kNobody, kNobody, 0644);
    const RootsSecret secret(outside);
    const std::string target = toAFileThere ? secret.path : outside.file("planted");
    for (const char* name : {"REGIONS.BAK", "WORLD.BAK"}) {
      plantLink(target, game.file(name), kAnotherUser);
    }

    const ProgramResult result = runProgram({KAZSETUP_PATH}, game.path());
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    secret.expectUntouched();
    EXPECT_EQ(listFolder(outside.path()), Names{"shadow"}) << "a file made outside the folder";
    for (const std::string& name : kWorldFiles) {
      EXPECT_TRUE(S_ISREG(statusOf(game.file(backupOf(name))).st_mode)) << backupOf(name);
      EXPECT_EQ(bytesIfThere(game.file(backupOf(name))), played(name)) << backupOf(name);
    }
  }
}

// A world file that is another user's link in a shared folder is refused,
// whatever it leads to, anywhere along the way; one that root or the
// folder's owner made is followed.
TEST_F(SharedFolderTest, AWorldFileLinkedByAnotherUserIsRefusedAndOneOfItsOwnersIsFollowed) {
  struct Chain {
    const char* name;
    bool refused;
    // Makes REGIONS.DAT in `game` lead to `to`, through `between` if need be.
    std::function<void(const ScopedTempDir& game, const ScopedTempDir& between,
                       const std::string& to)>
        make;
  };
  const Chain chains[] = {
      {"another user's link", true,
       [](const ScopedTempDir& game, const ScopedTempDir&, const std::string& to) {
         plantLink(to, game.file("REGIONS.DAT"), kAnotherUser);
       }},
      {"root's link to another user's link in another shared folder", true,
       [](const ScopedTempDir& game, const ScopedTempDir& between, const std::string& to) {
         plantLink(to, between.file("x"), kAnotherUser);
         plantLink(between.file("x"), game.file("REGIONS.DAT"), 0);
       }},
      {"root's link", false,
       [](const ScopedTempDir& game, const ScopedTempDir&, const std::string& to) {
         plantLink(to, game.file("REGIONS.DAT"), 0);
       }},
      {"the folder owner's link", false,
       [](const ScopedTempDir& game, const ScopedTempDir&, const std::string& to) {
         plantLink(to, game.file("REGIONS.DAT"), kNobody);
       }},
  };
  for (const Chain& chain : chains) {
    SCOPED_TRACE(chain.name);
    ScopedTempDir game = reachable();
    ScopedTempDir between = reachable();
    ScopedTempDir outside = reachable();
    share(game);
    share(between);
    playedWorld(game, kNobody, kNobody, 0644);
    ASSERT_EQ(::unlink(game.file("REGIONS.DAT").c_str()), 0);
    // What the link leads to: root's own file where it is refused, the
    // world's REGIONS.DAT kept elsewhere where it is followed.
    const RootsSecret secret(outside);
    const std::string kept = outside.file("REGIONS.DAT");
    writeBytes(kept, played("REGIONS.DAT"));
    chain.make(game, between, chain.refused ? secret.path : kept);
    const std::string before = snapshot(game.path()) + snapshot(between.path());

    const ProgramResult result = runProgram({KAZSETUP_PATH}, game.path());
    secret.expectUntouched();
    if (chain.refused) {
      EXPECT_EQ(result.exitCode, 1) << result.errors;
      EXPECT_EQ(result.errors.rfind("kazsetup: ", 0), 0u) << result.errors;
      EXPECT_TRUE(contains(result.errors, "refusing a link of another user in a shared folder"))
          << result.errors;
      EXPECT_TRUE(snapshot(game.path()) + snapshot(between.path()) == before)
          << "a refused run changed the folder";
      continue;
    }
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(S_ISLNK(statusOf(game.file("REGIONS.DAT")).st_mode)) << "the link replaced";
    EXPECT_NE(readBytes(kept), played("REGIONS.DAT")) << "the file it leads to not replaced";
    EXPECT_EQ(bytesIfThere(game.file("REGIONS.BAK")), played("REGIONS.DAT"));
  }
}

// A file with several names is rewritten in place, and its backup is a
// copy: the copy must keep the played file's owner, group and mode where
// the run may give them, and otherwise let no one in but its owner.
TEST_F(SharedFolderTest, ABackupCopiedFromAFileWithSeveralNamesKeepsItsProtection) {
  struct Protection {
    const char* name;
    User runner;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* expected;  // the backups' owner, group and mode; or none
  };
  const Protection cases[] = {
      {"root over the board user's private world", User::current, kNobody, kNobody, 0600,
       "65534:65534 0600"},
      {"the board user over root's world it writes through its group", User::nobody, 0, kNobody,
       0660, nullptr},
  };
  for (const Protection& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir game = reachable();
    share(game, 0755);
    playedWorld(game, c.owner, c.group, c.mode);
    for (const std::string& name : kWorldFiles) {
      ASSERT_EQ(::link(game.file(name).c_str(), game.file(linkOf(name)).c_str()), 0);
    }

    const ProgramResult result = runProgram({KAZSETUP_PATH}, game.path(), Screen::pipe, c.runner);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    for (const std::string& name : kWorldFiles) {
      SCOPED_TRACE(name);
      EXPECT_NE(readBytes(game.file(name)), played(name));
      EXPECT_EQ(readBytes(game.file(linkOf(name))), readBytes(game.file(name)))
          << "not rewritten in place";
      const std::string backup = game.file(backupOf(name));
      EXPECT_EQ(bytesIfThere(backup), played(name));
      EXPECT_EQ(statusOf(backup).st_nlink, 1u);
      if (c.expected != nullptr) {
        EXPECT_EQ(protectionOf(backup), c.expected);
      } else {
        EXPECT_EQ(statusOf(backup).st_mode & 077, 0u)
            << "others may read the copy: " << protectionOf(backup);
        EXPECT_EQ(statusOf(backup).st_mode & 0600, 0600u) << protectionOf(backup);
      }
    }
  }
}

// Root ran kazsetup in the board user's folder, twice, so that the backups
// are root's; then gave the world files back to the board's user. Its own
// run must replace root's backups, which it may not write but may rename
// over in its own folder.
TEST_F(SharedFolderTest, RootsOldBackupsDoNotStopTheBoardUsersRun) {
  ScopedTempDir game = reachable();
  share(game, 0755);
  for (int run = 0; run < 2; ++run) {
    const ProgramResult result = runProgram({KAZSETUP_PATH}, game.path());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
  }
  std::map<std::string, std::string> previous;
  for (const std::string& name : kWorldFiles) {
    ASSERT_EQ(statusOf(game.file(backupOf(name))).st_uid, 0u) << "not root's backup";
    ASSERT_EQ(::chown(game.file(name).c_str(), kNobody, static_cast<gid_t>(-1)), 0);
    previous[name] = readBytes(game.file(name));
  }

  const ProgramResult result = runProgram({KAZSETUP_PATH}, game.path(), Screen::pipe, User::nobody);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  for (const std::string& name : kWorldFiles) {
    const std::string backup = game.file(backupOf(name));
    EXPECT_TRUE(bytesIfThere(backup) == previous[name])
        << backupOf(name) << " not the world before";
    EXPECT_EQ(statusOf(backup).st_uid, kNobody) << backupOf(name) << ": " << protectionOf(backup);
  }
  EXPECT_EQ(temporaryFiles(game.path()), Names{});
}

}  // namespace
}  // namespace shared_folder_test
