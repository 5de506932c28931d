// The built tolvek fed drop files that no board should write: each run ends
// with a correct conversion or the failure screen, holds only a few MB, and
// changes nothing when it fails. A run that hangs is killed by runProgram
// and fails here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "line_rules.hpp"
#include "process.hpp"
#include "program_texts.hpp"
#include "programs.hpp"
#include "run_promises.hpp"
#include "temp_dir.hpp"

namespace {

using namespace testing_support;

constexpr long kMemoryLimitKilobytes = 8 * 1024;

std::string randomBytes(unsigned seed, std::size_t size, bool withCtrlZ) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(generator() & 0xff);
    if (!withCtrlZ && c == '\x1a') c = 'Z';
  }
  return bytes;
}

std::string thirtyLines(const std::string& eachLine) {
  std::string bytes;
  for (int n = 0; n < 30; ++n) bytes += eachLine + "\r\n";
  return bytes;
}

struct BadInput {
  const char* name;
  // Makes DOOR.SYS (or whatever stands in its place) in the folder and
  // gives the bytes that decide what tolvek must do: the file's own, or for
  // a huge file its start; none where there is no file to read.
  std::function<std::string(const ScopedTempDir&)> prepare;
  User user = User::current;
  bool posixOnly = false;  // a file type or permission that Windows lacks
};

std::string put(const ScopedTempDir& folder, const std::string& bytes) {
  writeBytes(folder.file("DOOR.SYS"), bytes);
  return bytes;
}

// A file of `size` bytes that holds `start`, then NUL bytes, costing no disk.
std::string sparse(const ScopedTempDir& folder, const std::string& start, off_t size) {
  writeBytes(folder.file("DOOR.SYS"), start);
  EXPECT_EQ(::truncate(folder.file("DOOR.SYS").c_str(), size), 0);
  return start + std::string(65537, '\0');
}

constexpr off_t kGigabyte = off_t{1} << 30;

const std::string kBoard = readBytes(kFixtures + "01-openolms.sys");

const std::vector<BadInput> kBadInputs = {
    {"binary junk", [](const ScopedTempDir& f) { return put(f, randomBytes(1, 65536, true)); }},
    {"binary junk without Ctrl-Z",
     [](const ScopedTempDir& f) { return put(f, randomBytes(2, 65536, false)); }},
    {"NUL bytes in every line",
     [](const ScopedTempDir& f) {
       return put(f, thirtyLines(std::string("\0nul\0", 5)) + std::string(100, '\0'));
     }},
    {"a first line of 100 MB",
     [](const ScopedTempDir& f) {
       put(f, std::string(100u << 20, 'x') + "\r\n" + thirtyLines("after"));
       return std::string(65537, 'x');
     }},
    {"30 lines, then 1 GB",
     [](const ScopedTempDir& f) { return sparse(f, kBoard.substr(0, 179), kGigabyte); }},
    {"1 GB with no line end", [](const ScopedTempDir& f) { return sparse(f, "", kGigabyte); }},
    {"a dangling link",
     [](const ScopedTempDir& f) {
       EXPECT_EQ(::symlink("nowhere/DOOR.SYS", f.file("DOOR.SYS").c_str()), 0);
       return std::string();
     }},
    {"a link to itself",
     [](const ScopedTempDir& f) {
       EXPECT_EQ(::symlink("DOOR.SYS", f.file("DOOR.SYS").c_str()), 0);
       return std::string();
     },
     User::current, true},
    {"a FIFO with no writer",
     [](const ScopedTempDir& f) {
       EXPECT_EQ(::mkfifo(f.file("DOOR.SYS").c_str(), 0644), 0);
       return std::string();
     },
     User::current, true},
    // Readable, so tolvek gets as far as writing; the write must be refused.
    {"a folder that cannot be written",
     [](const ScopedTempDir& f) {
       put(f, kBoard);
       EXPECT_EQ(::chmod(f.path().c_str(), 0555), 0);
       return std::string();
     },
     User::nobody, true},
    {"a write-protected DOOR.SYS",
     [](const ScopedTempDir& f) {
       put(f, kBoard);
       EXPECT_EQ(::chmod(f.file("DOOR.SYS").c_str(), 0444), 0);
       EXPECT_EQ(::chmod(f.path().c_str(), 0777), 0);
       return std::string();
     },
     User::nobody, true},
};

void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

class BadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, EndsInAConversionOrTheFailureScreenAndChangesNothingOnFailure) {
  const BadInput& input = GetParam();
  if (input.posixOnly && testingWindowsBuild()) {
    GTEST_SKIP() << "a file type or permission that Windows lacks";
  }
  if (input.user == User::nobody && testedPlatform() == TestedPlatform::chroot) {
    GTEST_SKIP() << *whyNotAsAnotherUser();
  }
  ScopedTempDir folder(ScopedTempDir::Enter::no, input.user == User::nobody
                                                     ? ScopedTempDir::Reach::otherUsers
                                                     : ScopedTempDir::Reach::ownUser);
  const std::string decisive = input.prepare(folder);
  const std::string before = snapshot(folder.path());
  struct stat door {};
  const bool smallFile = ::lstat(folder.file("DOOR.SYS").c_str(), &door) == 0 &&
                         S_ISREG(door.st_mode) && door.st_size < (1 << 20);
  const std::string bytes = smallFile ? readBytes(folder.file("DOOR.SYS")) : "";

  // GNU time measures tolvek alone; a child of this test would start out
  // holding the test's own memory.
  // Written by time, which runs as tolvek's user; outside the folder,
  // which must stay as it was.
  ScopedTempDir logs(ScopedTempDir::Enter::no, ScopedTempDir::Reach::otherUsers);
  std::filesystem::permissions(logs.path(), std::filesystem::perms::all);
  const std::string peakLog = logs.file("peak");
  // Under an emulator the memory would be the emulator's.
  const bool measured = testedPlatform() == TestedPlatform::native;
  ASSERT_TRUE(!measured || exists("/usr/bin/time"))
      << "needs GNU time, /usr/bin/time (Debian package time)";
  std::vector<std::string> argv = tolvekCommand();
  if (measured) argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakLog});
  const ProgramResult result = runProgram(argv, folder.path(), Screen::pipe, input.user);
#ifndef KAZ_SANITIZED
  if (measured) {
    // The last line; a line about a non-zero exit status may come first.
    std::string log = readBytes(peakLog);
    log.erase(0, log.find_last_of('\n', log.size() - 2) + 1);
    EXPECT_LT(std::stol(log), kMemoryLimitKilobytes) << "kilobytes";
  }
#endif
  if (const auto expected = expectedDropFile(decisive)) {
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, kConverterBanner + kConverterSuccess);
    EXPECT_TRUE(readBytes(folder.file("DOOR.SYS")) == *expected)
        << "not the input's first 30 lines and the fixed tail";
  } else {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, kConverterBanner + kConverterFailure);
    EXPECT_EQ(snapshot(folder.path()), before);
    if (smallFile) {
      EXPECT_EQ(readBytes(folder.file("DOOR.SYS")), bytes);
    }
  }
}

// Under an address-space limit, from one that each program's run fits in
// down to one too small for the dynamic loader to start it: running out of
// memory is a failure like any other, with the failure screen and the
// reason, the old files as they were and nothing left behind, wherever the
// memory runs out. tolvek's lines are near the longest a line may be, so
// that it runs out in the middle of its work as well as at its start.
TEST(LowMemoryTest, RunningOutOfMemoryIsAFailureLikeAnyOther) {
#ifdef KAZ_SANITIZED
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than any limit here";
#endif
  if (testedPlatform() != TestedPlatform::native)
    GTEST_SKIP() << "the limit would be the emulator's";
  using Program = RunSetup::Program;
  struct Limited {
    RunSetup setup;
    std::string reason;
  };
  const std::vector<Limited> programs = {
      {RunSetup::tolvekOver(thirtyLines(std::string(65000, 'x'))),
       "tolvek: cannot convert DOOR.SYS: Cannot allocate memory"},
      {RunSetup::kazsetupIn(true), "kazsetup: cannot write the world: Cannot allocate memory"},
  };
  constexpr long kComfortable = 12288;
  constexpr long kStep = 256;
  constexpr long kPage = 4;
  for (const Limited& program : programs) {
    SCOPED_TRACE(program.setup.program == Program::tolvek ? "tolvek" : "kazsetup");
    // A fully static program has no loader: its C library starts it.
    const StartMayFail start = faketimeReaches(program.setup.command())
                                   ? StartMayFail::dynamicLoader
                                   : StartMayFail::staticStart;
    int failures = 0;
    const auto runUnder = [&](long kilobytes) {
      SCOPED_TRACE(std::to_string(kilobytes) + " KB");
      ScopedTempDir folder(ScopedTempDir::Enter::no);
      program.setup.prepare(folder);
      std::vector<std::string> argv = {
          "sh", "-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$@\"", "sh"};
      for (const std::string& word : program.setup.command()) argv.push_back(word);
      const RunEnd end =
          checkRun(program.setup, runProgram(argv, folder.path()), folder, start, program.reason);
      if (end == RunEnd::failed) ++failures;
      return end;
    };
    ASSERT_EQ(runUnder(kComfortable), RunEnd::succeeded) << "not a limit the run fits in";
    // Down in steps to the first limit the loader fails at, then a page at
    // a time down from the step before it, where memory runs out first in
    // the runtime's start and the program's.
    long coarse = kComfortable - kStep;
    while (coarse > 0 && runUnder(coarse) != RunEnd::notLoaded) coarse -= kStep;
    ASSERT_GT(coarse, 0) << "the loader started the program under every limit";
    long fine = coarse + kStep - kPage;
    while (fine > coarse && runUnder(fine) != RunEnd::notLoaded) fine -= kPage;
    RecordProperty(program.setup.program == Program::tolvek ? "tolvek_loader_fails_at_kb"
                                                            : "kazsetup_loader_fails_at_kb",
                   static_cast<int>(fine));
    // A fully static kazsetup needs less for its whole run than its C
    // library's start leaves: no limit fails it once it has started.
    if (program.setup.program == Program::tolvek || start == StartMayFail::dynamicLoader) {
      EXPECT_GT(failures, 0) << "no limit was low enough to fail the run";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, testing::ValuesIn(kBadInputs),
                         [](const testing::TestParamInfo<BadInput>& each) {
                           std::string name = each.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
