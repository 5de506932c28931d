// kazsetup replaces the world's three files and their backups as one set:
// a rename or a swap that fails part-way, a run killed part-way, or a
// signal while the files are rewritten in place must leave the played
// world or the whole new one, and every played file kept. strace fails,
// kills or signals the run at each such call a clean run makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>

#include "bindfs_view.hpp"
#include "process.hpp"
#include "program_texts.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"
#include "tracing.hpp"

namespace world_commit_test {
namespace {

using namespace testing_support;
using Names = std::vector<std::string>;
using Command = std::vector<std::string>;
using Files = std::map<std::string, std::string>;  // each name's bytes

// The world is drawn from the clock's seconds; frozen, the new one is
// known.
constexpr int kSeconds = 7;

std::string backupOf(const std::string& name) { return name.substr(0, name.size() - 3) + "BAK"; }
// A second name of the world file, which sends it to the in-place way.
std::string linkOf(const std::string& name) { return name.substr(0, name.size() - 3) + "LNK"; }
std::string played(const std::string& name) { return "played " + name + "\r\n"; }
std::string earlier(const std::string& name) { return "earlier " + name + "\r\n"; }

std::string bytesIfThere(const std::string& path) {
  return exists(path) ? readBytes(path) : "<none>";
}

Command kazsetupAtKnownSeconds() { return frozenClock(kSeconds) + Command{KAZSETUP_PATH}; }

// The world a run at kSeconds writes, alone in an empty folder.
const Files& newWorld() {
  static const Files world = [] {
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    const ProgramResult result = runProgram(kazsetupAtKnownSeconds(), folder.path());
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    Files files;
    for (const std::string& name : kWorldFiles) files[name] = readBytes(folder.file(name));
    return files;
  }();
  return world;
}

// The played world; with `earlierBackups`, the backups of the world played
// before it; with `secondNames`, each file with a second name.
void playedWorld(const ScopedTempDir& folder, bool earlierBackups, bool secondNames) {
  for (const std::string& name : kWorldFiles) {
    writeBytes(folder.file(name), played(name));
    if (earlierBackups) writeBytes(folder.file(backupOf(name)), earlier(name));
    if (secondNames) {
      ASSERT_EQ(::link(folder.file(name).c_str(), folder.file(linkOf(name)).c_str()), 0);
    }
  }
}

// Whether each world file holds `bytes(name)`.
template <typename Bytes>
bool worldIs(const ScopedTempDir& folder, Bytes bytes) {
  for (const std::string& name : kWorldFiles) {
    if (bytesIfThere(folder.file(name)) != bytes(name)) return false;
  }
  return true;
}

// Which file of which world `bytes` are, as the name `name` of it.
std::string whichFile(const std::string& name, const std::string& bytes) {
  for (const std::string& file : kWorldFiles) {
    if (bytes == played(file)) return file == name ? "the played one" : "the played " + file;
    if (bytes == earlier(file)) return file == name ? "the earlier one" : "the earlier " + file;
    if (bytes == newWorld().at(file)) return file == name ? "the new one" : "the new " + file;
  }
  return bytes == "<none>" ? "none" : "\"" + bytes.substr(0, 30) + "...\"";
}

// Every entry of the folder and what it holds.
std::string describe(const ScopedTempDir& folder) {
  std::string text;
  for (const std::string& entry : listFolder(folder.path())) {
    const std::string name = entry.substr(0, entry.find('.')) + ".DAT";
    text += entry + ": " + whichFile(name, readBytes(folder.file(entry))) + "\n";
  }
  return text;
}

class WorldCommitTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"strace", "faketime"}) {
      if (!onPath(tool)) FAIL() << "needs " << tool << " (Debian package " << tool << ")";
    }
    if (const auto why = whyNoTracing()) GTEST_SKIP() << *why;
    if (!faketimeReaches({KAZSETUP_PATH})) {
      GTEST_SKIP() << "the new world must be known, and faketime cannot set a static "
                      "program's clock";
    }
  }

  // How many calls named `call` a clean run makes over what `prepare`
  // leaves in the folder.
  template <typename Prepare>
  static int cleanCalls(const std::string& call, Prepare prepare) {
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    prepare(folder);
    ScopedTempDir logs(ScopedTempDir::Enter::no);
    const ProgramResult result =
        runProgram(traced(call, {}, kazsetupAtKnownSeconds(), logs.file("calls")), folder.path());
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return callsIn(logs.file("calls"), call);
  }
};

// The backups take their names first, then each file takes its own: a
// failure at any of those renames fails the run over the played world, and
// each backup is the earlier one or the played one, never lost. A folder
// that refuses a rename before any file took its name has the world
// written in place instead, whole.
TEST_F(WorldCommitTest, ARenameOrSwapFailingAtAnyPointLeavesThePlayedWorld) {
  struct Error {
    const char* name;
    bool refusal;  // a folder that will not rename, rather than a fault
  };
  const Error errors[] = {{"EIO", false}, {"EPERM", true}, {"EXDEV", true}, {"ENOSPC", false}};
  Names everything;
  for (const std::string& name : kWorldFiles) {
    everything.push_back(name);
    everything.push_back(backupOf(name));
  }
  std::sort(everything.begin(), everything.end());
  const auto prepare = [](const ScopedTempDir& folder) { playedWorld(folder, true, false); };
  // A file whose backup is a second name of it is renamed over; one whose
  // backup is a copy is swapped in. Each call a clean run makes is tried.
  int tried = 0;
  for (const char* call : {"rename", "renameat2"}) {
    const int calls = cleanCalls(call, prepare);
    tried += calls;
    for (const Error& error : errors) {
      for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth) + " fails with " + error.name);
        ScopedTempDir folder(ScopedTempDir::Enter::no);
        prepare(folder);
        const std::string injection =
            std::string(call) + ":error=" + error.name + ":when=" + std::to_string(nth);
        const ProgramResult result =
            runProgram(traced(call, {injection}, kazsetupAtKnownSeconds()), folder.path());
        EXPECT_EQ(listFolder(folder.path()), everything) << "left beside the world";
        if (result.exitCode == 0) {
          EXPECT_TRUE(error.refusal) << "success shown after a failed " << call;
          EXPECT_TRUE(worldIs(folder, [](const std::string& name) { return newWorld().at(name); }))
              << describe(folder);
          for (const std::string& name : kWorldFiles) {
            const std::string backup = bytesIfThere(folder.file(backupOf(name)));
            EXPECT_TRUE(backup == played(name))
                << "the played " << name << " lost: " << backupOf(name) << " holds "
                << whichFile(name, backup);
            EXPECT_NE(inodeOf(folder.file(backupOf(name))), inodeOf(folder.file(name)))
                << backupOf(name) << " is a second name of the file rewritten in place";
          }
          continue;
        }
        EXPECT_EQ(result.exitCode, 1) << result.errors;
        EXPECT_TRUE(worldIs(folder, played)) << "a failed run changed the world\n"
                                             << describe(folder);
        for (const std::string& name : kWorldFiles) {
          const std::string backup = bytesIfThere(folder.file(backupOf(name)));
          EXPECT_TRUE(backup == earlier(name) || backup == played(name))
              << backupOf(name) << " holds " << whichFile(name, backup);
        }
        EXPECT_EQ(result.errors.rfind("kazsetup: ", 0), 0u) << result.errors;
        EXPECT_FALSE(contains(result.output, "INIT PROGRAM FINISHED"));
      }
    }
  }
  EXPECT_GT(tried, 0) << "a clean run renames nothing";
}

// A run killed at the commit leaves the backups' second names of the world
// files under temporary names (or under the backups' own). The next run,
// at once, must not count them as names of the files that a rename would
// leave behind: it replaces each file whole.
TEST_F(WorldCommitTest, AKilledRunsLeftoversDoNotSendTheNextRunInPlace) {
  const auto prepare = [](const ScopedTempDir& folder) { playedWorld(folder, false, false); };
  // A file whose backup is a second name of it is renamed over; one whose
  // backup is a copy is swapped in. Each call a clean run makes is tried.
  int tried = 0;
  for (const char* call : {"rename", "renameat2"}) {
    const int calls = cleanCalls(call, prepare);
    tried += calls;
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string("killed at ") + call + " #" + std::to_string(nth));
      ScopedTempDir folder(ScopedTempDir::Enter::no);
      prepare(folder);
      // What the killed run wrote is not judged: its clock need not be known.
      const ProgramResult killed = runProgram(
          traced(call, {std::string(call) + ":signal=SIGKILL:when=" + std::to_string(nth)},
                 Command{KAZSETUP_PATH}),
          folder.path());
      EXPECT_EQ(killed.signal, SIGKILL);
      Files left;
      std::map<std::string, ino_t> inodes;
      bool severalNames = false;
      for (const std::string& name : kWorldFiles) {
        const std::string bak = bytesIfThere(folder.file(backupOf(name)));
        left[name] = bytesIfThere(folder.file(name));
        EXPECT_TRUE(left[name] == played(name) || bak == played(name))
            << "the kill lost the played " << name << "\n"
            << describe(folder);
        struct stat status {};
        ASSERT_EQ(::stat(folder.file(name).c_str(), &status), 0) << name;
        inodes[name] = status.st_ino;
        severalNames = severalNames || status.st_nlink > 1;
      }
      ASSERT_TRUE(severalNames) << "the killed run left no second name of a world file\n"
                                << describe(folder);

      const ProgramResult next = runProgram(kazsetupAtKnownSeconds(), folder.path());
      EXPECT_EQ(next.exitCode, 0) << next.errors;
      for (const std::string& name : kWorldFiles) {
        const std::string bytes = bytesIfThere(folder.file(name));
        const std::string backup = bytesIfThere(folder.file(backupOf(name)));
        EXPECT_TRUE(bytes == newWorld().at(name)) << name << " is " << whichFile(name, bytes);
        EXPECT_NE(inodeOf(folder.file(name)), inodes[name]) << name << " rewritten in place";
        EXPECT_TRUE(backup == left[name]) << backupOf(name) << " is " << whichFile(name, backup)
                                          << ", not " << whichFile(name, left[name]);
      }
    }
  }
  EXPECT_GT(tried, 0) << "a clean run renames nothing";
}

// The ways a run comes to rewrite the world in place: each file has a
// second name, or the folder, seen through a view, refuses to rename (which
// the run learns at its first rename, all files written aside already).
enum class InPlace { secondNames, refusingView };

// The played world, set for a run to rewrite it in place, and the folder
// the run works in: the world's own, or the view of it.
struct InPlaceWorld {
  explicit InPlaceWorld(InPlace way) {
    playedWorld(world, false, way == InPlace::secondNames);
    if (way == InPlace::refusingView)
      view.emplace(world.path(), mountPoint.path(), Names{"--rename-deny"});
  }
  const std::string& work() const { return view ? mountPoint.path() : world.path(); }

  ScopedTempDir world{ScopedTempDir::Enter::no};
  ScopedTempDir mountPoint{ScopedTempDir::Enter::no};
  std::optional<BindfsView> view;
};

// Signals wait while the world is written: a run told to end as a file of
// it is rewritten in place ends once all three are, with their backups
// named; never with part of the world new.
TEST_F(WorldCommitTest, ASignalWhileTheWorldIsRewrittenInPlaceEndsTheRunOnceAllOfItIs) {
  const std::pair<const char*, int> signals[] = {
      {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const InPlace way : {InPlace::secondNames, InPlace::refusingView}) {
    const bool secondNames = way == InPlace::secondNames;
    SCOPED_TRACE(secondNames ? "each file with a second name" : "a view that refuses renames");
    if (!secondNames) {
      if (const auto why = whyNoBindfsView()) {
        RecordProperty("not_tried", "a view that refuses renames: " + *why);
        continue;
      }
      ASSERT_TRUE(onPath("bindfs")) << "needs bindfs (Debian package bindfs)";
    }
    int calls = 0;
    {
      InPlaceWorld clean(way);
      ASSERT_TRUE(secondNames || clean.view->mounted()) << clean.view->errors();
      ScopedTempDir logs(ScopedTempDir::Enter::no);
      const ProgramResult result = runProgram(
          traced("pwrite64", {}, kazsetupAtKnownSeconds(), logs.file("calls")), clean.work());
      EXPECT_EQ(result.exitCode, 0) << "a clean run: " << result.errors;
      calls = callsIn(logs.file("calls"), "pwrite64");
    }
    ASSERT_GT(calls, 0) << "a clean run makes no pwrite64";
    for (const auto& [signalName, signal] : signals) {
      for (int nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(std::string(signalName) + " at pwrite64 #" + std::to_string(nth));
        InPlaceWorld world(way);
        ASSERT_TRUE(secondNames || world.view->mounted()) << world.view->errors();
        const ScopedTempDir& folder = world.world;
        std::map<std::string, ino_t> inodes;
        for (const std::string& name : kWorldFiles) inodes[name] = inodeOf(folder.file(name));
        const FrozenClockLeftovers endedBySignal;
        const ProgramResult result = runProgram(
            traced("pwrite64",
                   {std::string("pwrite64:signal=") + signalName + ":when=" + std::to_string(nth)},
                   kazsetupAtKnownSeconds()),
            world.work());
        EXPECT_EQ(result.signal, signal) << "exit " << result.exitCode << ": " << result.errors;
        EXPECT_EQ(temporaryFiles(folder.path()), Names{});
        bool allNew = true;
        bool allOld = true;
        for (const std::string& name : kWorldFiles) {
          const std::string bytes = bytesIfThere(folder.file(name));
          const std::string backup = bytesIfThere(folder.file(backupOf(name)));
          allNew = allNew && bytes == newWorld().at(name) && backup == played(name);
          allOld = allOld && bytes == played(name) && backup == "<none>";
          EXPECT_EQ(inodeOf(folder.file(name)), inodes[name]) << name << " not rewritten in place";
          if (secondNames) {
            EXPECT_TRUE(bytesIfThere(folder.file(linkOf(name))) == bytes) << linkOf(name);
          }
        }
        EXPECT_TRUE(allNew || allOld) << "a mix of worlds\n" << describe(folder);
      }
    }
  }
}

}  // namespace
}  // namespace world_commit_test
