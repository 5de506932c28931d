// Both built programs run with the failing allocator preloaded
// (tests/support/failing_malloc.cpp): for every N up to the number of
// allocations a clean run makes, the N-th fails alone, as a passing
// shortage fails one, or with every one after it, as a full address space
// does. Each run must end in success over new files or in the failure path
// over the old ones (checkRun): never a signal, a temporary file or a mix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.hpp"
#include "programs.hpp"
#include "run_promises.hpp"
#include "temp_dir.hpp"

namespace {

using namespace testing_support;
using Program = RunSetup::Program;

enum class Failing { once, onward };

struct Case {
  std::string name;
  RunSetup setup;
  Failing failing;
};

void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }

const std::string kBoard = readBytes(kFixtures + "01-openolms.sys");

const std::vector<Case> kCases = [] {
  struct Start {
    const char* name;
    RunSetup setup;
  };
  const std::vector<Start> starts = {
      {"tolvek", RunSetup::tolvekOver(kBoard)},
      {"tolvek_over_a_lower_case_door_sys", RunSetup::tolvekOver(kBoard, true)},
      {"kazsetup_over_a_world", RunSetup::kazsetupIn(true)},
      {"kazsetup_over_a_lower_case_world", RunSetup::kazsetupIn(true, true)},
      {"kazsetup_in_an_empty_folder", RunSetup::kazsetupIn(false)},
  };
  std::vector<Case> cases;
  for (const Failing failing : {Failing::once, Failing::onward}) {
    for (const Start& start : starts) {
      cases.push_back({std::string(start.name) +
                           (failing == Failing::once ? "_one_fails" : "_one_and_all_after_fail"),
                       start.setup, failing});
    }
  }
  return cases;
}();

// The program of `setup`, with the allocations from the `nth` on failing
// as `failing` says (none when nth is 0); the number of allocations it
// made is written to `countFile`.
ProgramResult runFailing(const RunSetup& setup, const std::string& folder, Failing failing, int nth,
                         const std::string& countFile = "/dev/null") {
  std::vector<std::string> argv = {"env", "LD_PRELOAD=" FAILING_MALLOC_PATH,
                                   "KAZ_MALLOC_COUNT_FILE=" + countFile};
  if (nth > 0) {
    argv.push_back(
        std::string(failing == Failing::once ? "KAZ_FAIL_MALLOC_AT=" : "KAZ_FAIL_MALLOC_FROM=") +
        std::to_string(nth));
  }
  for (const std::string& word : setup.command()) argv.push_back(word);
  return runProgram(argv, folder);
}

class OutOfMemoryTest : public testing::TestWithParam<Case> {};

TEST_P(OutOfMemoryTest, EveryAllocationThatFailsEndsInSuccessOrTheFailurePath) {
  const Case& run = GetParam();
  if (testedPlatform() != TestedPlatform::native) {
    GTEST_SKIP() << "the preloaded library would reach the emulator, not the program";
  }
  // The worlds a run may write, made before any run is judged against them.
  if (run.setup.program == Program::kazsetup) kazsetupWorlds();

  int allocations = 0;
  {
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    ScopedTempDir logs(ScopedTempDir::Enter::no);
    run.setup.prepare(folder);
    const ProgramResult clean =
        runFailing(run.setup, folder.path(), run.failing, 0, logs.file("count"));
    ASSERT_EQ(checkRun(run.setup, clean, folder), RunEnd::succeeded) << clean.errors;
    allocations = std::stoi(readBytes(logs.file("count")));
  }
  ASSERT_GT(allocations, 0) << "the library was not preloaded";

  int failures = 0;
  std::string broken;
  const auto checksFailed = [] {
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  };
  for (int nth = 1; nth <= allocations; ++nth) {
    SCOPED_TRACE("allocation #" + std::to_string(nth) + " of " + std::to_string(allocations) +
                 (run.failing == Failing::once ? " fails" : " and every later one fail") +
                 "; gdb: break kaz_failed_allocation, with LD_PRELOAD=" FAILING_MALLOC_PATH
                 " KAZ_FAIL_MALLOC_" +
                 (run.failing == Failing::once ? "AT=" : "FROM=") + std::to_string(nth));
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    run.setup.prepare(folder);
    const int checksFailedBefore = checksFailed();
    const ProgramResult result = runFailing(run.setup, folder.path(), run.failing, nth);
    if (checkRun(run.setup, result, folder) == RunEnd::failed) ++failures;
    if (checksFailed() != checksFailedBefore) broken += " #" + std::to_string(nth);
  }
  // One line for all the places, beside each place's own failures above.
  EXPECT_EQ(broken, "") << "the promises broke where these allocations failed";
  EXPECT_GT(failures, 0) << "no failed allocation failed the run";
  RecordProperty("allocations", allocations);
  RecordProperty("failed_runs", failures);
}

INSTANTIATE_TEST_SUITE_P(Runs, OutOfMemoryTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& each) { return each.param.name; });

}  // namespace
