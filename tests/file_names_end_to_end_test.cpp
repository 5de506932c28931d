// How the built programs find their files by name, on every platform they
// are built for (the Windows build under Wine, on a Linux folder): a name
// that is a symbolic link into another folder, and names that differ only
// in case. Links and twins are made here, on the Linux side, as a board or
// an operator would make them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "line_rules.hpp"
#include "process.hpp"
#include "program_texts.hpp"
#include "programs.hpp"
#include "temp_dir.hpp"

namespace {

using testing_support::crlfLines;
using testing_support::kazsetupCommand;
using testing_support::kFixtures;
using testing_support::listFolder;
using testing_support::ProgramResult;
using testing_support::readBytes;
using testing_support::runProgram;
using testing_support::ScopedTempDir;
using testing_support::snapshot;
using testing_support::tolvekCommand;
using testing_support::writeBytes;
using Names = std::vector<std::string>;

std::string linkText(const std::string& path) {
  return std::filesystem::read_symlink(path).string();
}

bool isLink(const std::string& path) { return std::filesystem::is_symlink(path); }

// A game folder with a drop file or a world file that is a link to a file
// in a folder beside it: the link stays, and the file it leads to takes
// the new contents; nothing is left in either folder.
TEST(FileNamesTest, ALinkStaysALinkAndTheFileItLeadsToIsReplaced) {
  if (testing_support::testedPlatform() == testing_support::TestedPlatform::chroot) {
    GTEST_SKIP() << "the empty root holds the game folder only, not the one beside it";
  }
  ScopedTempDir root(ScopedTempDir::Enter::no);
  const std::string game = root.file("game");
  const std::string other = root.file("other");
  for (const char* program : {"tolvek", "kazsetup"}) {
    SCOPED_TRACE(program);
    std::filesystem::remove_all(game);
    std::filesystem::remove_all(other);
    std::filesystem::create_directory(game);
    std::filesystem::create_directory(other);
    const bool converter = std::string(program) == "tolvek";
    const std::string name = converter ? "DOOR.SYS" : "REGIONS.DAT";
    const std::string real = converter ? "real.sys" : "regions.dat";
    writeBytes(other + "/" + real,
               converter ? readBytes(kFixtures + "01-openolms.sys") : "placeholder\r\n");
    ASSERT_EQ(::symlink(("../other/" + real).c_str(), (game + "/" + name).c_str()), 0);

    const ProgramResult result = runProgram(converter ? tolvekCommand() : kazsetupCommand(), game);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
    ASSERT_TRUE(isLink(game + "/" + name)) << "the link became a plain file";
    EXPECT_EQ(linkText(game + "/" + name), "../other/" + real);
    EXPECT_EQ(listFolder(other), Names{real});
    if (converter) {
      EXPECT_EQ(listFolder(game), Names{name});
      EXPECT_EQ(readBytes(other + "/" + real), readBytes(kFixtures + "01-openolms.converted"));
    } else {
      // The backup is of the file the link led to, beside the link.
      EXPECT_EQ(listFolder(game),
                (Names{"NATIONS.DAT", "REGIONS.BAK", "REGIONS.DAT", "WORLD.DAT"}));
      EXPECT_EQ(readBytes(game + "/REGIONS.BAK"), "placeholder\r\n");
      EXPECT_EQ(crlfLines(readBytes(other + "/" + real)).size(), 840u);
    }
  }
}

// Two files whose names differ only in case, neither the exact name: which
// one the game would open is not known, so the run fails and touches
// neither, on Windows as on Linux.
TEST(FileNamesTest, TwoCaseTwinsWithoutTheExactNameFailTheRunAndStayAsTheyWere) {
  for (const char* program : {"tolvek", "kazsetup"}) {
    SCOPED_TRACE(program);
    ScopedTempDir folder(ScopedTempDir::Enter::no);
    const bool converter = std::string(program) == "tolvek";
    const Names twins =
        converter ? Names{"door.sys", "Door.Sys"} : Names{"regions.dat", "Regions.Dat"};
    for (const std::string& twin : twins) {
      writeBytes(folder.file(twin), readBytes(kFixtures + "01-openolms.sys"));
    }
    const std::string before = snapshot(folder.path());
    const ProgramResult result =
        runProgram(converter ? tolvekCommand() : kazsetupCommand(), folder.path());
    EXPECT_EQ(result.exitCode, 1);
    // tolvek's whole report is its failure screen.
    if (converter) {
      EXPECT_NE(result.output.find("DOOR.SYS NOT FOUND"), std::string::npos) << result.output;
    } else {
      EXPECT_NE(result.errors.find("several files have this name in other cases"),
                std::string::npos)
          << result.errors;
    }
    EXPECT_EQ(snapshot(folder.path()), before);
  }
}

}  // namespace
