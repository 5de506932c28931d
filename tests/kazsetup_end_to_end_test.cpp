// The built kazsetup, run in a fresh folder as an operator runs it, at
// chosen seconds of the clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <random>

#include "process.hpp"
#include "program_texts.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"

namespace {

using testing_support::crlfLines;
using testing_support::kazsetupCommand;
using testing_support::listFolder;
using testing_support::onPath;
using testing_support::ProgramResult;
using testing_support::readBytes;
using testing_support::runProgram;
using testing_support::operator+;
using testing_support::ScopedTempDir;
using testing_support::Screen;
using testing_support::testingWindowsBuild;
using testing_support::User;
using testing_support::writeBytes;
using Names = std::vector<std::string>;

const std::string& kBanner = testing_support::kInitBanner;
const std::string& kClosing = testing_support::kInitClosing;

const char* const kNoWindowsTerminal =
    "Wine draws a console of its own on a terminal, not the program's bytes";

class KazsetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("faketime")) FAIL() << "needs faketime (Debian package faketime)";
  }

  // kazsetup at hh:mm:ss with the given seconds.
  ProgramResult run(int seconds, Screen screen = Screen::pipe,
                    std::vector<std::string> arguments = {}, User user = User::current) {
    return testing_support::runAtSeconds(seconds, kazsetupCommand() + arguments, folder_.path(),
                                         screen, user);
  }

  // A run that must succeed, for the files it writes.
  void make(int seconds) {
    const ProgramResult result = run(seconds);
    EXPECT_EQ(result.exitCode, 0) << "kazsetup at seconds " << seconds << ": " << result.errors;
  }

  std::string bytes(const std::string& name) { return readBytes(folder_.file(name)); }

  // Some cases run the program as nobody.
  ScopedTempDir folder_{ScopedTempDir::Enter::no, ScopedTempDir::Reach::otherUsers};
};

// WORLD.DAT as the documented generator gives it: std::mt19937 seeded with
// the seconds, u = (output >> 8) * 2^-24, draws 121-123 with span 10000.
std::string expectedWorld(unsigned seconds) {
  std::mt19937 generator(seconds);
  generator.discard(120);
  int values[3];
  for (int& value : values) {
    const float u = static_cast<float>(generator() >> 8) * 0x1p-24f;
    value = static_cast<int>(static_cast<double>(u) * 10000 + 1);
  }
  return std::to_string(values[0]) + "," + std::to_string(values[1]) + "," +
         std::to_string(values[2]) + "," + std::to_string(values[2]) + "\r\n";
}

// The seconds in the order the clock comes to them from now, so that a
// build that waits for the real clock waits one minute, not two.
std::vector<int> inComingOrder(std::vector<int> seconds) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const auto wait = [&](int second) { return (second - local.tm_sec + 59) % 60; };
  std::sort(seconds.begin(), seconds.end(), [&](int a, int b) { return wait(a) < wait(b); });
  return seconds;
}

const Names kWorldAndBackups = {"NATIONS.BAK", "NATIONS.DAT", "REGIONS.BAK",
                                "REGIONS.DAT", "WORLD.BAK",   "WORLD.DAT"};

TEST_F(KazsetupTest, WritesTheWorldForTheClocksSeconds) {
  Names expected = {"NATIONS.DAT", "REGIONS.DAT", "WORLD.DAT"};
  for (const int seconds : inComingOrder({0, 7, 59})) {
    SCOPED_TRACE(seconds);
    const ProgramResult result = run(seconds);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, kBanner + kClosing) << "no colour codes on a pipe";
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(listFolder(folder_.path()), expected);
    expected = kWorldAndBackups;
    EXPECT_EQ(bytes("WORLD.DAT"), expectedWorld(static_cast<unsigned>(seconds)));
    EXPECT_EQ(crlfLines(bytes("REGIONS.DAT")).size(), 840u);
    EXPECT_EQ(crlfLines(bytes("NATIONS.DAT")).size(), 440u);
  }
  EXPECT_EQ(expectedWorld(7), "9555,4895,6830,6830\r\n");
  make(7);
  EXPECT_EQ(bytes("REGIONS.DAT"), readBytes(KAZ_FIXTURES "/REGIONS-seed07.DAT"));
}

TEST_F(KazsetupTest, ClosingLinesAreRedOnATerminal) {
  if (testingWindowsBuild()) GTEST_SKIP() << kNoWindowsTerminal;
  const ProgramResult result = run(7, Screen::terminal);
  EXPECT_EQ(result.exitCode, 0);
  // Default colours for the banner; red on black after; the terminal's
  // defaults restored as the program ends.
  EXPECT_EQ(result.output, testing_support::onTerminal(testing_support::kInitBannerScreen +
                                                       testing_support::kInitClosingScreen));
}

TEST_F(KazsetupTest, TheSameSecondsGiveTheSameFiles) {
  make(33);
  const std::string regions = bytes("REGIONS.DAT");
  const std::string nations = bytes("NATIONS.DAT");
  const std::string world = bytes("WORLD.DAT");
  make(33);
  EXPECT_EQ(bytes("REGIONS.DAT"), regions);
  EXPECT_EQ(bytes("NATIONS.DAT"), nations);
  EXPECT_EQ(bytes("WORLD.DAT"), world);

  make(34);
  EXPECT_EQ(bytes("NATIONS.DAT"), nations);
  EXPECT_NE(bytes("WORLD.DAT"), world);
  const auto before = crlfLines(regions);
  const auto after = crlfLines(bytes("REGIONS.DAT"));
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    const std::size_t recordLine = i % 21 + 1;
    if (recordLine < 14 || recordLine > 16) {
      EXPECT_EQ(after[i], before[i]) << "line " << i + 1;
    }
  }
}

TEST_F(KazsetupTest, ReplacesOldFilesAndLeavesNewsAndMessagesAlone) {
  const std::string longer(200000, 'z');
  for (const char* name : {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"}) {
    writeBytes(folder_.file(name), longer);
  }
  writeBytes(folder_.file("NEWS.TXT"), "news\r\n");
  writeBytes(folder_.file("MSG1.DAT"), "message\r\n");
  writeBytes(folder_.file("MSGS.IDX"), std::string("\0\1\2", 3));
  const ProgramResult result = run(7);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(crlfLines(bytes("REGIONS.DAT")).size(), 840u);
  EXPECT_EQ(crlfLines(bytes("NATIONS.DAT")).size(), 440u);
  EXPECT_EQ(bytes("WORLD.DAT"), expectedWorld(7));
  EXPECT_EQ(bytes("NEWS.TXT"), "news\r\n");
  EXPECT_EQ(bytes("MSG1.DAT"), "message\r\n");
  EXPECT_EQ(bytes("MSGS.IDX"), std::string("\0\1\2", 3));
  for (const char* name : {"REGIONS.BAK", "NATIONS.BAK", "WORLD.BAK"}) {
    EXPECT_EQ(bytes(name), longer) << name;
  }
  EXPECT_EQ(listFolder(folder_.path()),
            (Names{"MSG1.DAT", "MSGS.IDX", "NATIONS.BAK", "NATIONS.DAT", "NEWS.TXT", "REGIONS.BAK",
                   "REGIONS.DAT", "WORLD.BAK", "WORLD.DAT"}));
}

// A world is put back by copying its backups over it: the game then reads
// the world it had, and a later run keeps the world it replaces again.
TEST_F(KazsetupTest, AWorldPutBackFromItsBackupsIsTheOneReplaced) {
  make(12);
  const std::string regions = bytes("REGIONS.DAT");
  const std::string world = bytes("WORLD.DAT");
  make(40);
  for (const char* name : {"REGIONS", "NATIONS", "WORLD"}) {
    std::filesystem::copy_file(folder_.file(std::string(name) + ".BAK"),
                               folder_.file(std::string(name) + ".DAT"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  EXPECT_EQ(bytes("REGIONS.DAT"), regions);
  EXPECT_EQ(bytes("WORLD.DAT"), world);
  make(41);
  EXPECT_EQ(bytes("REGIONS.BAK"), regions);
  EXPECT_EQ(bytes("WORLD.BAK"), world);
}

// Batch files written for the old tools may pass anything.
TEST_F(KazsetupTest, ArgumentsChangeNothing) {
  make(12);
  const std::string regions = bytes("REGIONS.DAT");
  const std::string world = bytes("WORLD.DAT");
  const ProgramResult result = run(12, Screen::pipe, {"-x", "WORLD.DAT", "/y", "-n"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, kBanner + kClosing);
  EXPECT_EQ(bytes("REGIONS.DAT"), regions);
  EXPECT_EQ(bytes("WORLD.DAT"), world);
}

// Old batch files never passed an option of the long form: one that is not
// known is a mistake, and must not replace a game's world.
TEST_F(KazsetupTest, AnUnknownLongOptionShowsTheUsageAndTouchesNoFile) {
  make(12);
  const std::string before = testing_support::snapshot(folder_.path());
  for (const char* argument : {"--verison", "--HELP", "--"}) {
    SCOPED_TRACE(argument);
    const ProgramResult result = run(30, Screen::pipe, {"WORLD.DAT", argument});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')),
              std::string("kazsetup: unknown option ") + argument);
    EXPECT_NE(result.errors.find("\nUsage: kazsetup\n"), std::string::npos) << result.errors;
    EXPECT_EQ(testing_support::snapshot(folder_.path()), before);
  }
}

// A sysop asking for help or the version must not lose the running game's
// world to the backups: -v and -V as well, which other programs take for
// the version. No clock is set: a run would change the folder at any time.
TEST_F(KazsetupTest, HelpAndVersionTouchNoFile) {
  make(12);
  writeBytes(folder_.file("regions.dat"), "another case\r\n");
  const std::string before = testing_support::snapshot(folder_.path());
  struct Case {
    const char* argument;
    bool version;
  };
  const Case cases[] = {{"--help", false},   {"-h", false}, {"-?", false}, {"/?", false},
                        {"--version", true}, {"-v", true},  {"-V", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const ProgramResult result = runProgram(kazsetupCommand() + Names{c.argument}, folder_.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "");
    if (c.version) {
      EXPECT_EQ(result.output, "kazsetup (kazmoran-tools) " KAZ_VERSION "\n");
    } else {
      EXPECT_EQ(result.output.substr(0, result.output.find('\n')), "Usage: kazsetup");
    }
    EXPECT_EQ(testing_support::snapshot(folder_.path()), before);
  }
}

TEST_F(KazsetupTest, AReadOnlyFolderGetsNoFile) {
  // As a user other than root, the folder's mode holds without another one.
  if (const auto why = testing_support::whyNotAsAnotherUser();
      why && testing_support::runningAsRoot()) {
    GTEST_SKIP() << *why;
  }
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0555), 0);
  const ProgramResult result = run(7, Screen::pipe, {}, User::nobody);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, kBanner);
  EXPECT_EQ(result.errors, "kazsetup: cannot create REGIONS.DAT: Permission denied\n");
  EXPECT_EQ(listFolder(folder_.path()), Names{});
}

// `kazsetup | head -1`, or `kazsetup >&-`: once nobody reads the screen the
// run must still write all three files, not die of SIGPIPE between two of
// them; with standard output closed, a file opened next would get its
// descriptor and the screen's lines.
TEST_F(KazsetupTest, AScreenThatIsGoneStopsNothingAndNeverReachesTheFiles) {
  for (const Screen screen : {Screen::brokenPipe, Screen::closed}) {
    SCOPED_TRACE(screen == Screen::closed ? "closed" : "a pipe nobody reads");
    const ProgramResult result = run(7, screen);
    EXPECT_EQ(result.exitCode, 0) << "signal " << result.signal << ": " << result.errors;
    EXPECT_EQ(bytes("REGIONS.DAT"), readBytes(KAZ_FIXTURES "/REGIONS-seed07.DAT"));
    EXPECT_EQ(crlfLines(bytes("NATIONS.DAT")).size(), 440u);
    EXPECT_EQ(bytes("WORLD.DAT"), expectedWorld(7));
    const Names first = {"NATIONS.DAT", "REGIONS.DAT", "WORLD.DAT"};
    EXPECT_EQ(listFolder(folder_.path()), screen == Screen::closed ? kWorldAndBackups : first);
  }
}

// Files the operator's user may write are written, though the folder
// refuses temporary files and renames; it refuses the backups too.
TEST_F(KazsetupTest, RewritesFilesItMayWriteInAFolderItMayNot) {
  if (const auto why = testing_support::whyNotAsAnotherUser()) GTEST_SKIP() << *why;
  for (const char* name : {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"}) {
    writeBytes(folder_.file(name), "old\r\n");
    ASSERT_EQ(::chmod(folder_.file(name).c_str(), 0666), 0);
  }
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  const ProgramResult result = run(7, Screen::pipe, {}, User::nobody);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, kBanner + kClosing);
  EXPECT_EQ(bytes("REGIONS.DAT"), readBytes(KAZ_FIXTURES "/REGIONS-seed07.DAT"));
  EXPECT_EQ(bytes("WORLD.DAT"), expectedWorld(7));
  EXPECT_EQ(listFolder(folder_.path()), (Names{"NATIONS.DAT", "REGIONS.DAT", "WORLD.DAT"}));
}

// A folder where one of the files goes: the run stops with one line and
// no file of the new world, and the closing lines never show.
TEST_F(KazsetupTest, AFolderInPlaceOfAFileStopsTheRunWithNoFileOfTheNewWorld) {
  const Names order = {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"};
  for (std::size_t blocked = 0; blocked < order.size(); ++blocked) {
    SCOPED_TRACE(order[blocked]);
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    ASSERT_EQ(::mkdir(folder.file(order[blocked]).c_str(), 0755), 0);
    const ProgramResult result = testing_support::runAtSeconds(7, kazsetupCommand(), folder.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, kBanner);
    EXPECT_EQ(result.errors, "kazsetup: cannot create " + order[blocked] + ": Is a directory\n");
    EXPECT_EQ(listFolder(folder.path()), Names{order[blocked]});
  }
}

// `kazsetup >log 2>&1`: the screen's lines, kept while standard output is
// not a terminal, come before the error line, into a log as into a pipe.
TEST_F(KazsetupTest, OneLogOfBothOutputsHasTheScreenBeforeTheError) {
  struct Case {
    const char* name;
    const char* shell;  // $1: a log file; then the command
  };
  const Case cases[] = {
      {"one pipe", "shift; exec \"$@\" 2>&1"},
      {"one file", "log=$1; shift; \"$@\" >\"$log\" 2>&1; status=$?; cat \"$log\"; exit $status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    ScopedTempDir logs(ScopedTempDir::Enter::no);
    ASSERT_EQ(::mkdir(folder.file("NATIONS.DAT").c_str(), 0755), 0);
    const ProgramResult result = runProgram(
        std::vector<std::string>{"sh", "-c", c.shell, "sh", logs.file("log")} + kazsetupCommand(),
        folder.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, kBanner + "kazsetup: cannot create NATIONS.DAT: Is a directory\n");
    EXPECT_EQ(result.errors, "");
  }
}

}  // namespace
