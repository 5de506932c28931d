// The board writes the next caller's DOOR.SYS while tolvek still converts
// the last one's: tolvek must never put the converted file over the
// board's new one. strace holds tolvek in the call that gives the
// converted file its name while the board replaces DOOR.SYS as a board
// does: a new file renamed over it, or the file rewritten.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "background.hpp"
#include "process.hpp"
#include "program_texts.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"
#include "tracing.hpp"

namespace drop_file_race_test {
namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

enum class Board { renamesANewFileOverIt, rewritesIt };

const char* describe(Board board) {
  return board == Board::renamesANewFileOverIt ? "the board renames a new file over DOOR.SYS"
                                               : "the board rewrites DOOR.SYS";
}

// The board's next DOOR.SYS, as mv leaves it or as a rewrite does (cut to
// nothing, then written, a length other than the last one's).
void boardWrites(const std::string& folder, Board board, const std::string& next) {
  const std::string door = folder + "/DOOR.SYS";
  if (board == Board::renamesANewFileOverIt) {
    writeBytes(folder + "/NEXT.SYS", next);
    ASSERT_EQ(::rename((folder + "/NEXT.SYS").c_str(), door.c_str()), 0);
    return;
  }
  const int fd = ::open(door.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, next.data(), next.size()), static_cast<ssize_t>(next.size()));
  ::close(fd);
}

class DropFileRaceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("strace")) FAIL() << "needs strace (Debian package strace)";
    if (const auto why = whyNoTracing()) GTEST_SKIP() << *why;
  }

  const std::string previous_ = readBytes(kFixtures + "01-openolms.sys");
  const std::string next_ = readBytes(kFixtures + "04-opendoors-gap31.sys");
};

// Held in the call that swaps (or renames) the converted file in, tolvek
// has checked DOOR.SYS already; only a look at what came out of the swap
// can tell that the board replaced it meanwhile.
TEST_F(DropFileRaceTest, TheBoardsNewDropFileOutlivesTolvekHeldAtItsRename) {
  ASSERT_NE(previous_.size(), next_.size());
  Names notMade;
  Names neverHeld;
  for (const std::string call : {"renameat2", "rename"}) {
    {
      ScopedTempDir folder(ScopedTempDir::Enter::no);
      ScopedTempDir logs(ScopedTempDir::Enter::no);
      writeBytes(folder.file("DOOR.SYS"), previous_);
      const ProgramResult clean =
          runProgram(traced(call, {}, {TOLVEK_PATH}, logs.file("calls")), folder.path());
      ASSERT_EQ(clean.exitCode, 0) << clean.errors;
      if (callsIn(logs.file("calls"), call) == 0) {
        notMade.push_back(call);
        continue;
      }
    }
    for (const Board board : {Board::renamesANewFileOverIt, Board::rewritesIt}) {
      SCOPED_TRACE(call + " held; " + describe(board));
      // The board must be done while tolvek is held; where the machine was
      // too slow for that, the try tells nothing and is made again.
      bool held = false;
      for (int attempt = 0; attempt < 3 && !held && !HasFailure(); ++attempt) {
        ScopedTempDir folder(ScopedTempDir::Enter::no);
        ScopedTempDir logs(ScopedTempDir::Enter::no);
        const std::string log = logs.file("calls");
        writeBytes(folder.file("DOOR.SYS"), previous_);
        BackgroundProgram run(traced(call, {call + ":delay_enter=600000"}, {TOLVEK_PATH}, log),
                              folder.path(), std::chrono::seconds(30));
        while (stateOfCall(log, call) == CallState::notYet && run.running()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool enteredBefore = stateOfCall(log, call) == CallState::entered;
        boardWrites(folder.path(), board, next_);
        held = enteredBefore && stateOfCall(log, call) == CallState::entered;
        const ProgramResult result = run.wait();
        if (!held) {
          ASSERT_NE(stateOfCall(log, call), CallState::notYet)
              << "tolvek never reached its " << call << ": " << result.errors;
          continue;
        }
        EXPECT_EQ(result.exitCode, 1) << result.errors;
        EXPECT_TRUE(contains(result.errors, "the file changed since it was read")) << result.errors;
        EXPECT_EQ(result.output, kConverterBanner + kConverterFailure);
        EXPECT_TRUE(readBytes(folder.file("DOOR.SYS")) == next_) << "the board's new DOOR.SYS lost";
        EXPECT_EQ(listFolder(folder.path()), Names{"DOOR.SYS"});
      }
      if (!held) neverHeld.push_back(call + ", " + describe(board));
    }
  }
  std::string note;
  for (const std::string& call : notMade) {
    note += "tolvek makes no " + call + " on this system; ";
  }
  for (const std::string& which : neverHeld) {
    note += "the board was never done while tolvek was held (" + which + "); ";
  }
  if (!note.empty()) RecordProperty("not_tried", note);
  if (!neverHeld.empty()) GTEST_SKIP() << note;
}

// Unheld, the board's rename and tolvek's meet at any point. Whichever
// goes last, the board's new file is what the next caller gets: itself, or
// converted, where tolvek read all of it; never the last caller's
// converted file. (A rewrite is left to the held case: one whose open found
// the file before the swap writes into the file swapped out, after any
// look tolvek can take.)
TEST_F(DropFileRaceTest, ABoardRacingTolvekNeverGetsThePreviousCallersFile) {
  std::string nextConverted;
  {
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    writeBytes(folder.file("DOOR.SYS"), next_);
    ASSERT_EQ(runProgram({TOLVEK_PATH}, folder.path()).exitCode, 0);
    nextConverted = readBytes(folder.file("DOOR.SYS"));
  }
  constexpr int kRounds = 300;
  ScopedTempDir folder(ScopedTempDir::Enter::no);
  int refused = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    writeBytes(folder.file("DOOR.SYS"), previous_);
    BackgroundProgram run({TOLVEK_PATH}, folder.path(), std::chrono::seconds(30));
    // From at once to well into tolvek's run, in steps.
    std::this_thread::sleep_for(std::chrono::microseconds(round % 30 * 100));
    boardWrites(folder.path(), Board::renamesANewFileOverIt, next_);
    const ProgramResult result = run.wait();
    const std::string door = readBytes(folder.file("DOOR.SYS"));
    EXPECT_TRUE(door == next_ || door == nextConverted)
        << (door == readBytes(kFixtures + "01-openolms.converted")
                ? "the previous caller's converted DOOR.SYS over the board's new one"
                : "DOOR.SYS is neither the board's new file nor that file converted");
    if (result.exitCode != 0) {
      ++refused;
      EXPECT_EQ(result.exitCode, 1) << result.errors;
      EXPECT_TRUE(contains(result.errors, "the file changed")) << result.errors;
    }
    EXPECT_EQ(listFolder(folder.path()), Names{"DOOR.SYS"});
  }
  RecordProperty("refused_runs", refused);
}

}  // namespace
}  // namespace drop_file_race_test
