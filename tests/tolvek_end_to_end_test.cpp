// The built tolvek, run in a fresh folder holding a drop file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "line_rules.hpp"
#include "process.hpp"
#include "program_texts.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"

namespace {

using testing_support::exists;
using testing_support::kFixtures;
using testing_support::listFolder;
using testing_support::ProgramResult;
using testing_support::readBytes;
using testing_support::runProgram;
using testing_support::tolvekCommand;
using testing_support::operator+;
using testing_support::ScopedTempDir;
using testing_support::Screen;
using testing_support::testingWindowsBuild;
using testing_support::writeBytes;
using Names = std::vector<std::string>;

const std::string& kBannerText = testing_support::kConverterBanner;
const std::string& kSuccessText = testing_support::kConverterSuccess;
const std::string& kFailureText = testing_support::kConverterFailure;

class TolvekTest : public ::testing::Test {
 protected:
  ProgramResult run(Screen screen = Screen::pipe, std::vector<std::string> arguments = {}) {
    const std::vector<std::string> argv = tolvekCommand() + arguments;
    return runProgram(argv, folder_.path(), screen);
  }
  void put(const std::string& fixture) {
    writeBytes(folder_.file("DOOR.SYS"), readBytes(kFixtures + fixture));
  }
  std::string door() { return readBytes(folder_.file("DOOR.SYS")); }

  // Some cases run the program as nobody.
  ScopedTempDir folder_{ScopedTempDir::Enter::no, ScopedTempDir::Reach::otherUsers};
};

TEST_F(TolvekTest, ConvertsABoardsDropFile) {
  for (const std::string name : {"01-openolms", "04-opendoors-gap31"}) {
    SCOPED_TRACE(name);
    put(name + ".sys");
    const ProgramResult result = run();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, kBannerText + kSuccessText);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(door(), readBytes(kFixtures + name + ".converted"));
    EXPECT_EQ(listFolder(folder_.path()), Names{"DOOR.SYS"});
  }
}

TEST_F(TolvekTest, ScreensInTheirColoursOnATerminal) {
  if (testingWindowsBuild()) {
    GTEST_SKIP() << "Wine draws a console of its own on a terminal, not the program's bytes";
  }
  put("01-openolms.sys");
  const ProgramResult result = run(Screen::terminal);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, testing_support::onTerminal(testing_support::kConverterBannerScreen +
                                                       testing_support::kConverterSuccessScreen));

  writeBytes(folder_.file("DOOR.SYS"), "too short\r\n");
  const ProgramResult failed = run(Screen::terminal);
  EXPECT_EQ(failed.exitCode, 1);
  // The reason, on standard error, comes to the same terminal before its
  // colours are put back.
  std::string expected = testing_support::onTerminal(testing_support::kConverterBannerScreen +
                                                     testing_support::kConverterFailureScreen);
  expected.insert(expected.rfind("\x1b[0m"),
                  "tolvek: cannot read DOOR.SYS: no line left in the file\n");
  EXPECT_EQ(failed.output, expected);
}

struct FailureCase {
  const char* name;
  void (*prepare)(const ScopedTempDir& folder);
  const char* reason;                     // on standard error, for the board's log
  const char* windowsReason = nullptr;    // where Windows words it otherwise
  const char* emptyRootReason = nullptr;  // where an empty root lacks what it needs
};

// On a terminal twenty bells at once sound as one: each beep is written on
// its own, with a wait before each one after the first. Told by the calls,
// not by the clock: a slow machine only stretches the waits.
TEST_F(TolvekTest, BeepsOnATerminalAreWrittenOneByOneWithAWaitBetween) {
  if (testingWindowsBuild()) GTEST_SKIP() << "Wine draws a console of its own on a terminal";
  if (!testing_support::onPath("strace")) FAIL() << "needs strace (Debian package strace)";
  writeBytes(folder_.file("DOOR.SYS"), "too short\r\n");
  ScopedTempDir logs(ScopedTempDir::Enter::no);
  // Whatever runs it (an emulator, an empty root), the bells are its writes.
  std::vector<std::string> command = {"strace",
                                      "-f",
                                      "-qq",
                                      "-o",
                                      logs.file("calls"),
                                      "-e",
                                      "trace=write,nanosleep,clock_nanosleep"};
  for (const std::string& word : tolvekCommand()) command.push_back(word);
  const ProgramResult result = runProgram(command, folder_.path(), Screen::terminal);
  if (result.exitCode != 1) GTEST_SKIP() << "strace cannot trace here";
  int beeps = 0;
  int waits = 0;
  int waitsBefore = 0;  // waits seen before each beep after the first
  bool everyBeepWaited = true;
  std::istringstream calls(readBytes(logs.file("calls")));
  for (std::string line; std::getline(calls, line);) {
    if (line.find("nanosleep(") != std::string::npos) ++waits;
    // strace shows a bell as \7; the screen is the program's standard
    // output (a launcher writes elsewhere).
    if (line.find("write(1, ") == std::string::npos || line.find("\\7") == std::string::npos) {
      continue;
    }
    const std::size_t open = line.find('"');
    EXPECT_EQ(line.substr(open, line.find('"', open + 1) - open + 1), "\"\\7\"")
        << "a beep written with more than itself: " << line;
    if (beeps > 0 && waits == waitsBefore) everyBeepWaited = false;
    waitsBefore = waits;
    ++beeps;
  }
  EXPECT_EQ(beeps, 20);
  EXPECT_TRUE(everyBeepWaited) << "two beeps written with no wait between them";
}

TEST_F(TolvekTest, EveryFailureShowsOneLineAndTwentyBeeps) {
  const FailureCase cases[] = {
      {"no DOOR.SYS", [](const ScopedTempDir&) {},
       "cannot open DOOR.SYS: No such file or directory", "cannot open DOOR.SYS: File not found"},
      {"29 lines",
       [](const ScopedTempDir& f) {
         writeBytes(f.file("DOOR.SYS"), testing_support::numberedLines(29));
       },
       "cannot read DOOR.SYS: no line left in the file"},
      {"an empty file", [](const ScopedTempDir& f) { writeBytes(f.file("DOOR.SYS"), ""); },
       "cannot read DOOR.SYS: no line left in the file"},
      {"a folder",
       [](const ScopedTempDir& f) { ASSERT_EQ(::mkdir(f.file("DOOR.SYS").c_str(), 0755), 0); },
       "cannot read DOOR.SYS: Is a directory", "cannot open DOOR.SYS: Is a directory"},
      {"linked to /dev/zero",
       [](const ScopedTempDir& f) {
         ASSERT_EQ(::symlink("/dev/zero", f.file("DOOR.SYS").c_str()), 0);
       },
       "cannot open DOOR.SYS: not a regular file", nullptr,
       "cannot open DOOR.SYS: No such file or directory"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    c.prepare(folder);
    const std::string before = testing_support::snapshot(folder.path());
    const ProgramResult result = runProgram(tolvekCommand(), folder.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, kBannerText + kFailureText);
    const char* reason = c.reason;
    if (testingWindowsBuild() && c.windowsReason) reason = c.windowsReason;
    if (testing_support::testedPlatform() == testing_support::TestedPlatform::chroot &&
        c.emptyRootReason) {
      reason = c.emptyRootReason;
    }
    EXPECT_EQ(result.errors, std::string("tolvek: ") + reason + "\n");
    EXPECT_EQ(testing_support::snapshot(folder.path()), before);
  }
}

// Something other than a file in DOOR.SYS's place is refused as such
// where it is opened, whatever it would give if read: a FIFO gives nothing
// until a writer comes, /dev/null an empty file. It is left as it was.
TEST_F(TolvekTest, RefusesADoorSysThatIsNoRegularFile) {
  if (testingWindowsBuild()) GTEST_SKIP() << "a file type that Windows lacks";
  struct Case {
    const char* name;
    void (*prepare)(const ScopedTempDir& folder);
    bool inEmptyRoot;  // whether an empty root has what it needs
  };
  const Case cases[] = {
      {"a FIFO with no writer",
       [](const ScopedTempDir& f) { ASSERT_EQ(::mkfifo(f.file("DOOR.SYS").c_str(), 0666), 0); },
       true},
      {"linked to /dev/null",
       [](const ScopedTempDir& f) {
         ASSERT_EQ(::symlink("/dev/null", f.file("DOOR.SYS").c_str()), 0);
       },
       false},
  };
  const bool emptyRoot =
      testing_support::testedPlatform() == testing_support::TestedPlatform::chroot;
  for (const Case& c : cases) {
    if (emptyRoot && !c.inEmptyRoot) continue;
    SCOPED_TRACE(c.name);
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    c.prepare(folder);
    const std::string before = testing_support::snapshot(folder.path());
    const ProgramResult result = runProgram(tolvekCommand(), folder.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, kBannerText + kFailureText);
    EXPECT_EQ(result.errors.rfind("tolvek: ", 0), 0u) << result.errors;
    EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << "one line: " << result.errors;
    EXPECT_TRUE(testing_support::contains(result.errors, "not a regular file")) << result.errors;
    EXPECT_EQ(testing_support::snapshot(folder.path()), before);
  }
}

// A DOOR.SYS the door's user may read but not write: the reason must say
// that writing it was refused, not that something could not be made, in a
// folder the user may write as in one it may not.
TEST_F(TolvekTest, AWriteProtectedDoorSysIsReportedAsARefusedWrite) {
  // As a user other than root, the file's mode holds without another one.
  if (const auto why = testing_support::whyNotAsAnotherUser();
      why && testing_support::runningAsRoot()) {
    GTEST_SKIP() << *why;
  }
  for (const ::mode_t folderMode : {0777u, 0555u}) {
    SCOPED_TRACE(folderMode == 0777u ? "in a folder it may write" : "in a folder it may not");
    ScopedTempDir folder(ScopedTempDir::Enter::no, ScopedTempDir::Reach::otherUsers);
    writeBytes(folder.file("DOOR.SYS"), readBytes(kFixtures + "01-openolms.sys"));
    ASSERT_EQ(::chmod(folder.file("DOOR.SYS").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), folderMode), 0);
    const std::string before = testing_support::snapshot(folder.path());
    const ProgramResult result =
        runProgram(tolvekCommand(), folder.path(), Screen::pipe, testing_support::User::nobody);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, kBannerText + kFailureText);
    EXPECT_EQ(result.errors, "tolvek: cannot write DOOR.SYS: Permission denied\n");
    EXPECT_EQ(testing_support::snapshot(folder.path()), before);
  }
}

// Batch files written for the old tools may pass anything.
TEST_F(TolvekTest, ArgumentsChangeNothing) {
  put("01-openolms.sys");
  const ProgramResult result = run(Screen::pipe, {"DOOR.SYS", "-f", "/y", "help", "-"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, kBannerText + kSuccessText);
  EXPECT_EQ(door(), readBytes(kFixtures + "01-openolms.converted"));
}

// Old batch files never passed an option of the long form: one that is not
// known is a mistake, told on standard error, and converts nothing.
TEST_F(TolvekTest, AnUnknownLongOptionShowsTheUsageAndTouchesNoFile) {
  put("01-openolms.sys");
  const std::string before = testing_support::snapshot(folder_.path());
  for (const char* argument : {"--force", "--Help"}) {
    SCOPED_TRACE(argument);
    const ProgramResult result = run(Screen::pipe, {argument});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors.substr(0, result.errors.find('\n')),
              std::string("tolvek: unknown option ") + argument);
    EXPECT_NE(result.errors.find("\nUsage: tolvek\n"), std::string::npos) << result.errors;
    EXPECT_EQ(testing_support::snapshot(folder_.path()), before);
  }
}

// A sysop asking for help or the version (-v and -V too, as other programs
// take them) must not have the drop file converted under a caller's feet,
// nor a missing one reported with 20 beeps.
TEST_F(TolvekTest, HelpAndVersionTouchNoFile) {
  struct Case {
    const char* argument;
    bool version;
  };
  const Case cases[] = {{"--help", false},   {"-h", false}, {"-?", false}, {"/?", false},
                        {"--version", true}, {"-v", true},  {"-V", true}};
  for (const bool withDoorSys : {true, false}) {
    if (withDoorSys) put("01-openolms.sys");
    const std::string before = testing_support::snapshot(folder_.path());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.argument) + (withDoorSys ? " with DOOR.SYS" : " without"));
      const ProgramResult result = run(Screen::pipe, {c.argument});
      EXPECT_EQ(result.exitCode, 0);
      if (c.version) {
        EXPECT_EQ(result.output, "tolvek (kazmoran-tools) " KAZ_VERSION "\n");
      } else {
        EXPECT_EQ(result.output.substr(0, result.output.find('\n')), "Usage: tolvek");
      }
      EXPECT_EQ(result.output.find('\a'), std::string::npos);
      EXPECT_EQ(testing_support::snapshot(folder_.path()), before);
    }
  }
}

TEST_F(TolvekTest, ConvertsALowerCaseDropFileUnderItsOwnName) {
  writeBytes(folder_.file("door.sys"), readBytes(kFixtures + "04-opendoors-gap31.sys"));
  const ProgramResult result = run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(listFolder(folder_.path()), Names{"door.sys"});
  EXPECT_EQ(readBytes(folder_.file("door.sys")),
            readBytes(kFixtures + "04-opendoors-gap31.converted"));
}

// `tolvek >&-` or `tolvek | head -1`: with standard output closed, a file
// opened next would get descriptor 1 and the screen's lines would go into
// it; a pipe nobody reads any more must not stop the conversion.
TEST_F(TolvekTest, AScreenThatIsGoneStopsNothingAndNeverReachesDoorSys) {
  for (const Screen screen : {Screen::closed, Screen::brokenPipe}) {
    SCOPED_TRACE(screen == Screen::closed ? "closed" : "a pipe nobody reads");
    put("01-openolms.sys");
    const ProgramResult result = run(screen);
    EXPECT_EQ(result.exitCode, 0) << "signal " << result.signal << ": " << result.errors;
    EXPECT_EQ(door(), readBytes(kFixtures + "01-openolms.converted"));
    EXPECT_EQ(listFolder(folder_.path()), Names{"DOOR.SYS"});
  }
}

// The board may let the door's user write DOOR.SYS but not its folder, so
// neither a temporary file nor a rename is possible there.
TEST_F(TolvekTest, ConvertsADoorSysItMayWriteInAFolderItMayNot) {
  if (const auto why = testing_support::whyNotAsAnotherUser()) GTEST_SKIP() << *why;
  put("04-opendoors-gap31.sys");
  ASSERT_EQ(::chmod(folder_.file("DOOR.SYS").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);
  const ProgramResult result =
      runProgram(tolvekCommand(), folder_.path(), Screen::pipe, testing_support::User::nobody);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, kBannerText + kSuccessText);
  EXPECT_EQ(door(), readBytes(kFixtures + "04-opendoors-gap31.converted"));
  EXPECT_EQ(listFolder(folder_.path()), Names{"DOOR.SYS"});
}

TEST_F(TolvekTest, ConvertingTwiceGivesTheSameFile) {
  put("01-openolms.sys");
  const ProgramResult first = run();
  EXPECT_EQ(first.exitCode, 0) << first.errors;
  const std::string once = door();
  EXPECT_EQ(run().exitCode, 0);
  EXPECT_EQ(door(), once);
}

}  // namespace
