// Both built programs run under strace, which makes their N-th system call
// of one kind fail (ENOSPC) or kills them there (SIGKILL), for every N up to
// the number of such calls a clean run makes. After each run the files must
// keep the promises: old or new, never a mix; success shown only over
// complete files; no temporary file left after a failure; and after a kill
// the next run succeeds.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>

#include "process.hpp"
#include "program_texts.hpp"
#include "programs.hpp"
#include "run_promises.hpp"
#include "temp_dir.hpp"

namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

// What the dynamic loader exits with when the injected call was one of its
// own: the program never ran, so it must have changed nothing.
constexpr int kLoaderFailed = 127;

enum class Fault { error, kill };

struct Case {
  const char* call;
  Fault fault;
};

void PrintTo(const Case& value, std::ostream* out) {
  *out << value.call << (value.fault == Fault::error ? " fails" : " killed");
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.call) + (info.param.fault == Fault::error ? "_fails" : "_killed");
}

// Each call that either program makes, failing and killing the run at each
// place it is made.
std::vector<Case> casesOf(std::vector<const char*> calls) {
  std::vector<Case> cases;
  for (const Fault fault : {Fault::error, Fault::kill}) {
    for (const char* call : calls) cases.push_back({call, fault});
  }
  return cases;
}

// Files are read and written at an offset (pread64, pwrite64); write is
// the screen's. tolvek swaps DOOR.SYS in (renameat2) and removes what came
// out (unlink). kazsetup reads only the time zone (read, lseek), and links
// its backups and renames them and the world's files, whose old files the
// backups keep.
const std::vector<const char*> kCalls = {
    "openat", "write", "pwrite64",   "fsync", "sync_file_range", "close",      "fchmod",
    "fchown", "flock", "newfstatat", "statx", "getdents64",      "llistxattr", "flistxattr"};
const std::vector<Case> kTolvekCases = [] {
  std::vector<const char*> calls = kCalls;
  calls.insert(calls.end(), {"pread64", "faccessat2", "renameat2", "unlink"});
  return casesOf(calls);
}();
const std::vector<Case> kKazsetupCases = [] {
  std::vector<const char*> calls = kCalls;
  calls.insert(calls.end(), {"read", "lseek", "faccessat2", "linkat", "rename"});
  return casesOf(calls);
}();

// strace's exit status is the program's; a killed program kills strace
// with the same signal.
ProgramResult runTraced(const std::string& program, const std::string& folder,
                        const std::string& call, std::optional<int> nth, Fault fault,
                        const std::string& log = "/dev/null") {
  std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", log, "-e", "trace=" + call};
  if (nth) {
    argv.push_back("-e");
    argv.push_back("inject=" + call +
                   (fault == Fault::error ? ":error=ENOSPC" : ":signal=SIGKILL") +
                   ":when=" + std::to_string(*nth));
  }
  argv.push_back(program);
  return runProgram(argv, folder);
}

// How many calls of that kind a clean run makes, starting from `prepare`.
template <typename Prepare>
int countCalls(const std::string& program, const std::string& call, Prepare prepare) {
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  prepare(folder);
  ScopedTempDir logs(ScopedTempDir::Enter::no);
  const std::string log = logs.file("calls");
  const ProgramResult result =
      runTraced(program, folder.path(), call, std::nullopt, Fault::error, log);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  const std::string text = readBytes(log);
  int count = 0;
  for (std::size_t at = text.find(call + "("); at != std::string::npos;
       at = text.find(call + "(", at + 1)) {
    ++count;
  }
  return count;
}

// Makes what a killed run left look as old as a left-behind file is: a
// fresh one might be a live run's, which the next run must leave alone.
void ageTemporaryFiles(const std::string& folder) {
  for (const std::string& name : temporaryFiles(folder)) ageByTwoHours(folder + "/" + name);
}

// A run carries the old file's owner over only where the new file's
// differs, which it never does for a run by the file's own owner: for the
// fchown loop the old files belong to nobody, and the run is root's.
bool needsAnotherOwner(const Case& fault) { return std::string(fault.call) == "fchown"; }

std::optional<std::string> whyNoOtherOwner() {
  if (::geteuid() != 0) return "only root can give the old files another owner for fchown";
  return {};
}

void giveToNobody(const std::string& path) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr) << "no user nobody";
  ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
}

// Why strace cannot trace here, if it cannot: inside a container without
// ptrace rights it cannot run at all.
std::optional<std::string> whyNoTracing() {
  ScopedTempDir probe(ScopedTempDir::Enter::no);
  if (runProgram({"strace", "-o", "/dev/null", "true"}, probe.path()).exitCode == 0) return {};
  return "strace cannot trace here: this machine does not let a process trace its children "
         "(a container without ptrace rights)";
}

template <typename Param>
class TracingTest : public testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!onPath("strace")) FAIL() << "needs strace (Debian package strace)";
    if (const auto why = whyNoTracing()) GTEST_SKIP() << *why;
  }
};

using FaultInjectionTest = TracingTest<Case>;

// ---------------------------------------------------------------- tolvek

class TolvekFaultTest : public FaultInjectionTest {
 protected:
  const std::string board_ = readBytes(kFixtures + "01-openolms.sys");
  const std::string converted_ = readBytes(kFixtures + "01-openolms.converted");

  // `folderSyncFailed`: the sync of the folder after the new file took the
  // name failed, so that the name may not be durable: the run says so,
  // over the converted file, as nothing can bring the old one back.
  void check(const ProgramResult& result, const ScopedTempDir& folder, bool screenMayLoseLines,
             bool folderSyncFailed, bool removalFailed) {
    const std::string door = readBytes(folder.file("DOOR.SYS"));
    // A removal refused leaves what was swapped out, for a later sweep.
    if (!removalFailed) {
      EXPECT_EQ(temporaryFiles(folder.path()), Names{});
    }
    if (result.exitCode == kLoaderFailed) {
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(door, board_);
      return;
    }
    // The folder's lock failed: the run never began, and says why.
    if (result.exitCode == 1 && result.output.empty() && !screenMayLoseLines) {
      EXPECT_EQ(result.errors.rfind("tolvek: cannot ", 0), 0u) << result.errors;
      EXPECT_TRUE(contains(result.errors, " the current folder: ")) << result.errors;
      EXPECT_EQ(door, board_);
      return;
    }
    if (result.exitCode == 0) {
      EXPECT_EQ(door, converted_) << "success shown over a file not converted";
      EXPECT_FALSE(contains(result.output, "NOT FOUND"));
      if (!screenMayLoseLines) {
        EXPECT_EQ(result.output, kConverterBanner + kConverterSuccess);
      }
      return;
    }
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(door, folderSyncFailed ? converted_ : board_) << "a failed run changed DOOR.SYS";
    EXPECT_FALSE(contains(result.output, "converted"));
    if (!screenMayLoseLines) {
      EXPECT_EQ(result.output, kConverterBanner + kConverterFailure);
    }
  }
};

TEST_P(TolvekFaultTest, KeepsItsPromisesAtEveryCall) {
  const Case fault = GetParam();
  if (needsAnotherOwner(fault)) {
    if (const auto why = whyNoOtherOwner()) GTEST_SKIP() << *why;
  }
  const auto prepare = [&](const ScopedTempDir& folder) {
    writeBytes(folder.file("DOOR.SYS"), board_);
    if (needsAnotherOwner(fault)) giveToNobody(folder.file("DOOR.SYS"));
  };
  const int calls = countCalls(TOLVEK_PATH, fault.call, prepare);
  ASSERT_GT(calls, 0);
  int failures = 0;
  for (int nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE(std::string(fault.call) + " #" + std::to_string(nth));
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    prepare(folder);
    const ProgramResult result =
        runTraced(TOLVEK_PATH, folder.path(), fault.call, nth, fault.fault);
    if (fault.fault == Fault::error) {
      check(result, folder, std::string(fault.call) == "write",
            std::string(fault.call) == "fsync" && nth == calls,
            std::string(fault.call) == "unlink");
      if (result.exitCode != 0) ++failures;
      continue;
    }
    EXPECT_EQ(result.signal, SIGKILL);
    const std::string door = readBytes(folder.file("DOOR.SYS"));
    EXPECT_TRUE(door == board_ || door == converted_) << "a fragment after a kill";
    EXPECT_FALSE(contains(result.output, "converted") && door != converted_);
    // The next run must not trip over what the killed one left, and
    // removes it once it is stale; converting a converted file gives it
    // back unchanged.
    ageTemporaryFiles(folder.path());
    const ProgramResult next = runProgram({TOLVEK_PATH}, folder.path());
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(readBytes(folder.file("DOOR.SYS")), converted_);
    EXPECT_EQ(temporaryFiles(folder.path()), Names{});
  }
  RecordProperty("fault_points", calls);
  if (fault.fault == Fault::error) RecordProperty("failed_runs", failures);
}

// A clean run removes nothing, so the loop never reaches unlink: here it
// fails while a failed write is being cleaned up.
TEST_F(TolvekFaultTest, ATemporaryFileThatCannotBeRemovedStillLeavesTheOldFile) {
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  writeBytes(folder.file("DOOR.SYS"), board_);
  const ProgramResult result =
      runProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,unlink", "-e",
                  "inject=fsync:error=EIO:when=1", "-e", "inject=unlink:error=EACCES", TOLVEK_PATH},
                 folder.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, kConverterBanner + kConverterFailure);
  EXPECT_EQ(readBytes(folder.file("DOOR.SYS")), board_);
  const Names left = temporaryFiles(folder.path());
  ASSERT_EQ(left.size(), 1u);

  // Once older than a live run could be, the next run removes it.
  ageTemporaryFiles(folder.path());
  const ProgramResult next = runProgram({TOLVEK_PATH}, folder.path());
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(readBytes(folder.file("DOOR.SYS")), converted_);
  EXPECT_EQ(temporaryFiles(folder.path()), Names{}) << "the next run removes what no run holds";
}

INSTANTIATE_TEST_SUITE_P(Calls, TolvekFaultTest, testing::ValuesIn(kTolvekCases), caseName);

// Ctrl-C, a kill, or a caller dropping carrier while the new file is being
// written: the program ends as the signal ends it, once the new file has
// taken the name. The first fsync is the temporary file's, after its data.
TEST_F(TolvekFaultTest, ASignalWhileWritingEndsTheRunOnceDoorSysIsConverted) {
  for (const char* signal : {"SIGINT", "SIGTERM", "SIGHUP"}) {
    SCOPED_TRACE(signal);
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    writeBytes(folder.file("DOOR.SYS"), board_);
    const ProgramResult result =
        runProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                    std::string("inject=fsync:signal=") + signal + ":when=1", TOLVEK_PATH},
                   folder.path());
    EXPECT_EQ(result.signal, std::string(signal) == "SIGINT"    ? SIGINT
                             : std::string(signal) == "SIGTERM" ? SIGTERM
                                                                : SIGHUP);
    EXPECT_EQ(readBytes(folder.file("DOOR.SYS")), converted_);
    EXPECT_EQ(listFolder(folder.path()), Names{"DOOR.SYS"});
  }
}

// -------------------------------------------------------------- kazsetup

// Each run's world depends on the clock's seconds, so a new file is checked
// against the files of all 60 possible worlds, made once, one run at each
// second.
class KazsetupFaultTest : public FaultInjectionTest {
 protected:
  void SetUp() override {
    FaultInjectionTest::SetUp();
    if (IsSkipped()) return;
    if (!onPath("faketime")) FAIL() << "needs faketime (Debian package faketime)";
  }

  static void prepare(const ScopedTempDir& folder, bool withOldFiles, bool anotherOwner) {
    if (!withOldFiles) return;
    for (const std::string& name : kWorldFiles) {
      writeBytes(folder.file(name), "old " + name + "\r\n");
      if (anotherOwner) giveToNobody(folder.file(name));
    }
  }

  static std::string old(const std::string& name) { return "old " + name + "\r\n"; }
  static std::string backupOf(const std::string& name) {
    return name.substr(0, name.size() - 3) + "BAK";
  }
  static std::string bytesIfThere(const std::string& path) {
    return exists(path) ? readBytes(path) : std::string();
  }

  // Every played file is under its own name or its backup's.
  static bool everyOldFileKept(const ScopedTempDir& folder) {
    return std::all_of(kWorldFiles.begin(), kWorldFiles.end(), [&](const std::string& name) {
      return bytesIfThere(folder.file(name)) == old(name) ||
             bytesIfThere(folder.file(backupOf(name))) == old(name);
    });
  }
  static bool backupsHoldTheOldWorld(const ScopedTempDir& folder) {
    return std::all_of(kWorldFiles.begin(), kWorldFiles.end(), [&](const std::string& name) {
      return bytesIfThere(folder.file(backupOf(name))) == old(name);
    });
  }

  // How many of the three files, in the order written, are the new ones of
  // one world; fails the test if any file is neither old nor new, or a later
  // one is new before an earlier one.
  static std::size_t newFiles(const ScopedTempDir& folder, bool withOldFiles) {
    std::vector<int> candidates;
    for (int seconds = 0; seconds < 60; ++seconds) candidates.push_back(seconds);
    std::size_t fresh = 0;
    for (std::size_t i = 0; i < kWorldFiles.size(); ++i) {
      const std::string path = folder.file(kWorldFiles[i]);
      const bool old = withOldFiles
                           ? exists(path) && readBytes(path) == "old " + kWorldFiles[i] + "\r\n"
                           : !exists(path);
      if (old) continue;
      std::vector<int> matching;
      const std::string bytes = exists(path) ? readBytes(path) : "";
      for (const int seconds : candidates) {
        if (kazsetupWorlds()[static_cast<std::size_t>(seconds)][i] == bytes) {
          matching.push_back(seconds);
        }
      }
      EXPECT_FALSE(matching.empty()) << kWorldFiles[i] << " is neither old nor new";
      EXPECT_EQ(fresh, i) << kWorldFiles[i] << " is new but an earlier file is not";
      candidates = matching;
      ++fresh;
    }
    return fresh;
  }
};

TEST_P(KazsetupFaultTest, KeepsItsPromisesAtEveryCall) {
  const Case fault = GetParam();
  if (needsAnotherOwner(fault)) {
    if (const auto why = whyNoOtherOwner()) GTEST_SKIP() << *why;
  }
  const bool screenMayLoseLines = std::string(fault.call) == "write";
  int points = 0;
  for (const bool withOldFiles : {true, false}) {
    const int calls = countCalls(KAZSETUP_PATH, fault.call, [&](const ScopedTempDir& f) {
      prepare(f, withOldFiles, needsAnotherOwner(fault));
    });
    // A new file needs no mode carried over.
    if (calls == 0 && !withOldFiles) continue;
    ASSERT_GT(calls, 0);
    points += calls;
    for (int nth = 1; nth <= calls; ++nth) {
      SCOPED_TRACE(std::string(fault.call) + " #" + std::to_string(nth) +
                   (withOldFiles ? " over old files" : " in an empty folder"));
      ScopedTempDir folder(ScopedTempDir::Enter::no);
      prepare(folder, withOldFiles, needsAnotherOwner(fault));
      const ProgramResult result =
          runTraced(KAZSETUP_PATH, folder.path(), fault.call, nth, fault.fault);
      const std::size_t fresh = newFiles(folder, withOldFiles);
      const bool finished = contains(result.output, "INIT PROGRAM FINISHED");

      if (fault.fault == Fault::kill) {
        EXPECT_EQ(result.signal, SIGKILL);
        EXPECT_FALSE(finished && fresh < 3);
        if (withOldFiles) {
          EXPECT_TRUE(everyOldFileKept(folder)) << "a kill lost a played file";
        }
        ageTemporaryFiles(folder.path());
        const ProgramResult next = runProgram({KAZSETUP_PATH}, folder.path());
        EXPECT_EQ(next.exitCode, 0) << next.errors;
        EXPECT_EQ(newFiles(folder, withOldFiles), 3u) << "the run after a kill";
        EXPECT_EQ(temporaryFiles(folder.path()), Names{}) << "left by the killed run";
        continue;
      }

      // A removal refused leaves what was swapped out, for a later sweep.
      if (std::string(fault.call) != "unlink") {
        EXPECT_EQ(temporaryFiles(folder.path()), Names{});
      }
      if (result.exitCode == kLoaderFailed) {
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(fresh, 0u);
      } else if (result.exitCode == 0) {
        EXPECT_EQ(fresh, 3u) << "success reported over incomplete files";
        if (withOldFiles) {
          EXPECT_TRUE(backupsHoldTheOldWorld(folder));
        }
        if (!screenMayLoseLines) {
          EXPECT_EQ(result.output, kInitBanner + kInitClosing);
          EXPECT_EQ(result.errors, "");
        }
      } else {
        EXPECT_EQ(result.exitCode, 1);
        // Only the last folder sync, after the last file took its name,
        // fails over the new world: its names are not known to be durable.
        const bool lastFolderSync = std::string(fault.call) == "fsync" && nth == calls;
        if (lastFolderSync) {
          EXPECT_EQ(fresh, 3u) << "the last folder sync failed over incomplete files";
        } else {
          EXPECT_EQ(fresh, 0u) << "a failed run changed the world";
          if (withOldFiles) {
            EXPECT_TRUE(everyOldFileKept(folder));
          }
        }
        EXPECT_FALSE(finished) << "closing lines after a failure";
        if (!screenMayLoseLines) {
          EXPECT_EQ(result.errors.rfind("kazsetup: ", 0), 0u) << result.errors;
        }
      }
    }
  }
  RecordProperty("fault_points", points);
}

// The three files are one world: a signal while they are written (here at
// the sync of the second file's temporary file) waits until all three are,
// and then ends the run, with no temporary file left.
TEST_F(KazsetupFaultTest, ASignalWhileWritingTheWorldEndsTheRunOnceAllOfItIsWritten) {
  for (const bool withOldFiles : {false, true}) {
    SCOPED_TRACE(withOldFiles ? "over old files" : "in an empty folder");
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    prepare(folder, withOldFiles, false);
    const ProgramResult result =
        runProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                    "inject=fsync:signal=SIGTERM:when=3", KAZSETUP_PATH},
                   folder.path());
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(newFiles(folder, withOldFiles), kWorldFiles.size());
    EXPECT_EQ(temporaryFiles(folder.path()), Names{});
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, KazsetupFaultTest, testing::ValuesIn(kKazsetupCases), caseName);

// ------------------------------------------------------------- in place

// A file with a second name, or in a folder that refuses the temporary
// sibling, is rewritten in place, where no rename can keep the old one: a
// cut to length, a write or a sync of it that fails must fail the run and
// say so.
enum class InPlace { secondName, refusingFolder };

struct InPlaceCase {
  const char* program;
  InPlace way;
  std::vector<std::string> calls;  // one step, by any of the calls that make it
};

void PrintTo(const InPlaceCase& value, std::ostream* out) {
  *out << value.program << ", " << value.calls[0] << " fails, "
       << (value.way == InPlace::secondName ? "a second name" : "a refusing folder");
}

const std::vector<InPlaceCase> kInPlaceCases = [] {
  std::vector<InPlaceCase> cases;
  for (const char* program : {"tolvek", "kazsetup"}) {
    for (const InPlace way : {InPlace::secondName, InPlace::refusingFolder}) {
      for (const std::vector<std::string>& calls :
           {std::vector<std::string>{"ftruncate"}, {"write", "pwrite64"}, {"fsync", "fdatasync"}}) {
        cases.push_back({program, way, calls});
      }
    }
  }
  return cases;
}();

class InPlaceFaultTest : public TracingTest<InPlaceCase> {
 protected:
  void SetUp() override {
    TracingTest::SetUp();
    if (IsSkipped()) return;
    if (GetParam().way == InPlace::refusingFolder) {
      if (const auto why = whyNotAsAnotherUser()) GTEST_SKIP() << *why;
    }
  }

  bool tolvek() const { return std::string(GetParam().program) == "tolvek"; }
  Names files() const { return tolvek() ? Names{"DOOR.SYS"} : kWorldFiles; }
  // Longer than the new contents, so that the rewrite must cut the file.
  std::string old(const std::string& name) const {
    return tolvek() ? readBytes(kFixtures + "01-openolms.sys") + std::string(10000, 'z')
                    : "old " + name + "\r\n" + std::string(200000, 'z');
  }

  // The old files, each with a second name in `links`, or writable by
  // nobody in a folder only root may write.
  void prepare(const ScopedTempDir& folder, const ScopedTempDir& links) const {
    for (const std::string& name : files()) {
      writeBytes(folder.file(name), old(name));
      if (GetParam().way == InPlace::secondName) {
        ASSERT_EQ(::link(folder.file(name).c_str(), links.file(name).c_str()), 0);
      } else {
        ASSERT_EQ(::chmod(folder.file(name).c_str(), 0666), 0);
      }
    }
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  }

  // With `fault`, the nth call of that name fails.
  ProgramResult run(const ScopedTempDir& folder,
                    const std::optional<std::pair<std::string, int>>& fault,
                    const std::string& log = "/dev/null") const {
    std::string calls;
    for (const std::string& call : GetParam().calls) calls += (calls.empty() ? "" : ",") + call;
    std::vector<std::string> argv = {"strace", "-f", "-qq", "-o", log, "-e", "trace=" + calls};
    if (fault) {
      argv.insert(argv.end(), {"-e", "inject=" + fault->first +
                                         ":error=ENOSPC:when=" + std::to_string(fault->second)});
    }
    argv.push_back(tolvek() ? TOLVEK_PATH : KAZSETUP_PATH);
    return runProgram(argv, folder.path(), Screen::pipe,
                      GetParam().way == InPlace::refusingFolder ? User::nobody : User::current);
  }

  static ScopedTempDir reachable() {
    return ScopedTempDir(ScopedTempDir::Enter::no, ScopedTempDir::Reach::otherUsers);
  }
};

TEST_P(InPlaceFaultTest, AFailedStepInPlaceFailsTheRunAndSaysSo) {
  // Which of a clean run's calls of that kind are on a file rather than
  // on the screen (descriptors 0-2), each as its name and its count among
  // the calls of that name; the rewrite must be in place.
  std::vector<std::pair<std::string, int>> onFiles;
  {
    ScopedTempDir folder = reachable();
    ScopedTempDir links = reachable();
    ScopedTempDir logs = reachable();
    ASSERT_EQ(::chmod(logs.path().c_str(), 0777), 0);
    prepare(folder, links);
    const ProgramResult clean = run(folder, std::nullopt, logs.file("calls"));
    ASSERT_EQ(clean.exitCode, 0) << clean.errors;
    Names sorted = files();
    // The world's backups, where the folder takes new files.
    if (!tolvek() && GetParam().way == InPlace::secondName) {
      for (const char* name : {"NATIONS.BAK", "REGIONS.BAK", "WORLD.BAK"}) sorted.push_back(name);
    }
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(listFolder(folder.path()), sorted) << "not rewritten in place";
    if (GetParam().way == InPlace::secondName) {
      for (const std::string& name : files()) {
        ASSERT_EQ(readBytes(links.file(name)), readBytes(folder.file(name)))
            << "not rewritten in place";
      }
    }
    // "1234 write(4, ..." or "1234 pwrite64(4, ...".
    std::map<std::string, int> seen;
    std::istringstream lines(readBytes(logs.file("calls")));
    for (std::string line; std::getline(lines, line);) {
      for (const std::string& call : GetParam().calls) {
        const std::size_t at = line.find(" " + call + "(");
        if (at == std::string::npos) continue;
        const int nth = ++seen[call];
        if (std::stoi(line.substr(at + call.size() + 2)) > 2) onFiles.emplace_back(call, nth);
      }
    }
  }
  ASSERT_FALSE(onFiles.empty()) << "no " << GetParam().calls[0] << " of a file in place";

  for (const auto& fault : onFiles) {
    SCOPED_TRACE(fault.first + " #" + std::to_string(fault.second));
    ScopedTempDir folder = reachable();
    ScopedTempDir links = reachable();
    prepare(folder, links);
    const ProgramResult result = run(folder, fault);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(temporaryFiles(folder.path()), Names{});
    if (tolvek()) {
      EXPECT_EQ(result.output, kConverterBanner + kConverterFailure);
    } else {
      EXPECT_EQ(result.errors.rfind("kazsetup: cannot write ", 0), 0u) << result.errors;
      EXPECT_FALSE(contains(result.output, "INIT PROGRAM FINISHED"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, InPlaceFaultTest, testing::ValuesIn(kInPlaceCases),
                         [](const testing::TestParamInfo<InPlaceCase>& step) {
                           return std::string(step.param.program) + "_" + step.param.calls[0] +
                                  (step.param.way == InPlace::secondName ? "_second_name"
                                                                         : "_refusing_folder");
                         });

// Run with standard input, output and error closed, neither program may
// open one of its files on descriptor 0, 1 or 2: the screen's lines would
// go into it.
// Where the kernel lacks the call that asks whether an old file may be
// written (faccessat2, before Linux 5.8) or a sandbox refuses it, opening
// the file decides, as the kernel would: a file an ACL lets the run's user
// write is replaced, one it may not write stays, in a folder where the
// user may make names (so that a rename could go round the file's own
// protection).
TEST_F(FaultInjectionTest, WithoutTheWriteCheckTheOpenDecides) {
  if (const auto why = whyNotAsAnotherUser()) GTEST_SKIP() << *why;
  if (!onPath("setfacl")) FAIL() << "needs setfacl (Debian package acl)";
  for (const char* error : {"ENOSYS", "EPERM"}) {
    for (const bool granted : {true, false}) {
      SCOPED_TRACE(std::string(error) + (granted ? ", granted by an ACL" : ", not granted"));
      ScopedTempDir folder(ScopedTempDir::Enter::no, ScopedTempDir::Reach::otherUsers);
      for (const std::string& name : kWorldFiles) {
        writeBytes(folder.file(name), "old\r\n");
        ASSERT_EQ(::chmod(folder.file(name).c_str(), 0644), 0);
        if (granted) {
          ASSERT_EQ(runProgram({"setfacl", "-m", "u:nobody:rw", name}, folder.path()).exitCode, 0);
        }
      }
      ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
      const ProgramResult result =
          runProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=faccessat2", "-e",
                      std::string("inject=faccessat2:error=") + error, KAZSETUP_PATH},
                     folder.path(), Screen::pipe, User::nobody);
      EXPECT_EQ(result.exitCode, granted ? 0 : 1) << result.errors;
      for (const std::string& name : kWorldFiles) {
        EXPECT_EQ(readBytes(folder.file(name)) == "old\r\n", !granted) << name;
      }
      EXPECT_EQ(temporaryFiles(folder.path()), Names{});
    }
  }
}

// An attribute list that cannot be read is a failure, never a file
// replaced without its attributes: the old DOOR.SYS, its attribute
// with it, stays.
TEST_F(FaultInjectionTest, AnAttributeListThatCannotBeReadFailsTheRunAndDropsNothing) {
  for (const char* call : {"llistxattr", "flistxattr"}) {
    SCOPED_TRACE(call);
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    const std::string board = readBytes(kFixtures + "01-openolms.sys");
    writeBytes(folder.file("DOOR.SYS"), board);
    const std::string path = folder.file("DOOR.SYS");
    if (::setxattr(path.c_str(), "user.board", "node 1", 6, 0) != 0) {
      GTEST_SKIP() << "this file system keeps no user attributes";
    }
    const ProgramResult result =
        runProgram({"strace", "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + call,
                    "-e", std::string("inject=") + call + ":error=EIO", TOLVEK_PATH},
                   folder.path());
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_EQ(readBytes(path), board);
    char value[16] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.board", value, sizeof value), 6);
    EXPECT_EQ(temporaryFiles(folder.path()), Names{});
  }
}

// The loops above name the calls to fail; every call that a clean run of
// either program makes on its folder or its files, as strace shows them
// (a descriptor that leads into the folder, or one of the run's names),
// must be among them, or a new call would go untried.
TEST_F(FaultInjectionTest, TheLoopsFailEveryCallARunMakesOnItsFiles) {
  struct Run {
    const char* program;
    const std::vector<Case>& cases;
    bool withOldFiles;
  };
  const Run runs[] = {
      {TOLVEK_PATH, kTolvekCases, true},
      {KAZSETUP_PATH, kKazsetupCases, false},
      {KAZSETUP_PATH, kKazsetupCases, true},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(std::string(run.program) + (run.withOldFiles ? " over old files" : ""));
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    if (run.withOldFiles) {
      writeBytes(folder.file("DOOR.SYS"), readBytes(kFixtures + "01-openolms.sys"));
      for (const std::string& name : kWorldFiles) writeBytes(folder.file(name), "old\r\n");
    }
    ScopedTempDir logs(ScopedTempDir::Enter::no);
    const ProgramResult result = runProgram(
        {"strace", "-f", "-qq", "-y", "-o", logs.file("trace"), run.program}, folder.path());
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    std::set<std::string> made;
    std::istringstream lines(readBytes(logs.file("trace")));
    for (std::string line; std::getline(lines, line);) {
      const bool onFiles =
          line.find("<" + folder.path()) != std::string::npos ||
          std::regex_search(line, std::regex(R"("(DOOR\.SYS|[A-Z]+\.(DAT|BAK))[".]|"\.",)"));
      if (!onFiles) continue;
      // "1234 name(..." with -f.
      const std::size_t start = line.find_first_not_of("0123456789 ");
      made.insert(line.substr(start, line.find('(') - start));
    }
    ASSERT_FALSE(made.empty());
    for (const std::string& call : made) {
      const bool tried = std::any_of(run.cases.begin(), run.cases.end(),
                                     [&](const Case& c) { return call == c.call; });
      EXPECT_TRUE(tried) << call << " is made on the files but never failed";
    }
  }
}

TEST_F(FaultInjectionTest, NoFileLandsOnAStandardDescriptor) {
  const std::string board = readBytes(kFixtures + "01-openolms.sys");
  for (const char* program : {TOLVEK_PATH, KAZSETUP_PATH}) {
    SCOPED_TRACE(program);
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    writeBytes(folder.file("DOOR.SYS"), board);
    writeBytes(folder.file("REGIONS.DAT"), "old\r\n");
    ScopedTempDir logs(ScopedTempDir::Enter::no);
    const ProgramResult result =
        runProgram({"strace", "-f", "-qq", "-o", logs.file("trace"), "-e", "trace=openat", "sh",
                    "-c", "exec <&- >&- 2>&- \"$0\"", program},
                   folder.path());
    EXPECT_EQ(result.exitCode, 0);
    int files = 0;
    std::istringstream lines(readBytes(logs.file("trace")));
    for (std::string line; std::getline(lines, line);) {
      // The folder's own files go by plain names; the loader's and the
      // null device's by full paths.
      if (line.find("openat(AT_FDCWD, \"/") != std::string::npos) continue;
      const auto equals = line.rfind(" = ");
      if (line.find("openat(") == std::string::npos || equals == std::string::npos) continue;
      const int fd = std::stoi(line.substr(equals + 3));
      if (fd < 0) continue;
      ++files;
      EXPECT_GT(fd, 2) << line;
    }
    EXPECT_GT(files, 0);
  }
}

}  // namespace
