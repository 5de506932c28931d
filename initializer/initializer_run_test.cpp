#include "initializer_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_platform.hpp"
#include "names.hpp"
#include "program_texts.hpp"
#include "recording_console.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace kazsetup {
namespace {

using testing_support::crlfLines;
using testing_support::exists;
using testing_support::FakePlatform;
using testing_support::listFolder;
using testing_support::Primitive;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::writeBytes;
using Lines = std::vector<std::string>;

using testing_support::operator+;
const Lines& kBanner = testing_support::kInitBannerScreen;

int sevenSeconds() { return 7; }

TEST(InitializerRunTest, WritesTheWorldAndShowsTheSixLines) {
  ScopedTempDir scratch;
  textio::SystemPlatform platform;
  textio::RecordingConsole console;
  runInitializer(console, sevenSeconds, platform);
  EXPECT_EQ(console.transcript(), kBanner + testing_support::kInitClosingScreen);
  EXPECT_EQ(listFolder("."), (Lines{"NATIONS.DAT", "REGIONS.DAT", "WORLD.DAT"}));
  EXPECT_EQ(crlfLines(readBytes("NATIONS.DAT")).size(), 440u);
  EXPECT_EQ(readBytes("REGIONS.DAT"), readBytes(KAZ_FIXTURES "/REGIONS-seed07.DAT"));

  // The world values are draws 121-123, after the region file's 120.
  EXPECT_EQ(readBytes("WORLD.DAT"), "9555,4895,6830,6830\r\n");
}

// A folder unpacked from a DOS archive, or kept by a board on Linux, may
// hold the files in lower case; a second, upper-case set beside them would
// leave the game to read either.
TEST(InitializerRunTest, ReplacesFilesFoundInAnotherCaseUnderTheirOwnNames) {
  ScopedTempDir scratch;
  for (const char* name : {"regions.dat", "Nations.Dat", "world.DAT"}) writeBytes(name, "old\r\n");
  textio::SystemPlatform platform;
  textio::RecordingConsole console;
  runInitializer(console, sevenSeconds, platform);
  EXPECT_EQ(listFolder("."), (Lines{"NATIONS.BAK", "Nations.Dat", "REGIONS.BAK", "WORLD.BAK",
                                    "regions.dat", "world.DAT"}));
  EXPECT_EQ(readBytes("regions.dat"), readBytes(KAZ_FIXTURES "/REGIONS-seed07.DAT"));
  EXPECT_EQ(crlfLines(readBytes("Nations.Dat")).size(), 440u);
  EXPECT_EQ(crlfLines(readBytes("world.DAT")).size(), 1u);
}

struct FaultCase {
  Primitive call;
  int nth;  // which call of that kind fails
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << testing_support::primitiveName(c.call) << " #" << c.nth;
}

const Lines kWorld = {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"};
const Lines kBackups = {"REGIONS.BAK", "NATIONS.BAK", "WORLD.BAK"};

// A world of a game in progress, and the backups of an earlier one.
void addPlayedGame(FakePlatform& fake) {
  for (const std::string& name : kWorld) fake.addFile(name, "played " + name + "\r\n");
  for (const std::string& name : kBackups) fake.addFile(name, "earlier\r\n");
}

// Every call of the run failing in turn, each backup's rename and each
// file's swap among them: where the run fails, the played world is whole
// and each backup is the earlier one or the played file of its name; where
// it succeeds, the new world has its names and the played one is kept as
// the backups. The closing lines appear only then, and no temporary file
// stays either way.
TEST(InitializerRunTest, EveryFailedCallLeavesThePlayedWorldWholeAndKept) {
  for (const bool links : {true, false}) {
    FakePlatform clean;
    clean.noLinks = !links;
    addPlayedGame(clean);
    textio::RecordingConsole cleanConsole;
    runInitializer(cleanConsole, sevenSeconds, clean);
    const Lines newWorld = {clean.bytesOf("REGIONS.DAT"), clean.bytesOf("NATIONS.DAT"),
                            clean.bytesOf("WORLD.DAT")};
    for (int primitive = 0; primitive < static_cast<int>(Primitive::pause); ++primitive) {
      const auto call = static_cast<Primitive>(primitive);
      for (int nth = 1; nth <= clean.calls(call); ++nth) {
        SCOPED_TRACE(testing::PrintToString(FaultCase{call, nth}) +
                     (links ? ", second names" : ", copies"));
        FakePlatform fake;
        fake.noLinks = !links;
        addPlayedGame(fake);
        fake.failAt(call, nth);
        textio::RecordingConsole console;
        bool failed = false;
        try {
          runInitializer(console, sevenSeconds, fake);
        } catch (const textio::TextIoError&) {
          failed = true;
        }
        // The last sync failing, the set has its names, not known to be
        // durable.
        const bool namesTaken = call == Primitive::folderSync && nth == clean.calls(call);
        EXPECT_EQ(console.transcript().size() > kBanner.size(), !failed);
        for (std::size_t i = 0; i < kWorld.size(); ++i) {
          const std::string played = "played " + kWorld[i] + "\r\n";
          const std::string now = fake.bytesOf(kWorld[i]);
          const std::string backup = fake.bytesOf(kBackups[i]);
          if (failed && !namesTaken) {
            EXPECT_TRUE(now == played) << kWorld[i] << " is not the played one";
            EXPECT_TRUE(backup == "earlier\r\n" || backup == played) << kBackups[i];
          } else {
            EXPECT_TRUE(now == newWorld[i]) << kWorld[i] << " is not the new one";
            EXPECT_TRUE(backup == played) << kBackups[i] << " does not keep the played file";
          }
        }
        Lines names = fake.namesIn(".");
        // A removal refused leaves what was swapped out, for a later sweep.
        if (call == Primitive::remove) {
          names.erase(std::remove_if(names.begin(), names.end(),
                                     [](const std::string& name) {
                                       return !textio::temporaryBaseOf(name).empty();
                                     }),
                      names.end());
        }
        EXPECT_EQ(names, (Lines{"NATIONS.BAK", "NATIONS.DAT", "REGIONS.BAK", "REGIONS.DAT",
                                "WORLD.BAK", "WORLD.DAT"}));
      }
    }
  }
}

// The world replaced is kept, byte for byte, one generation deep: by a
// second name of each old file where the file system has them, or by a
// copy. Where there was no old file, there is no backup.
TEST(InitializerRunTest, TheReplacedWorldIsKeptAsItsBackups) {
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "second names" : "copies");
    FakePlatform fake;
    fake.noLinks = !links;
    addPlayedGame(fake);
    fake.remove("WORLD.DAT");
    textio::RecordingConsole console;
    runInitializer(console, sevenSeconds, fake);
    EXPECT_EQ(fake.bytesOf("REGIONS.BAK"), "played REGIONS.DAT\r\n");
    EXPECT_EQ(fake.bytesOf("NATIONS.BAK"), "played NATIONS.DAT\r\n");
    EXPECT_EQ(fake.bytesOf("WORLD.BAK"), "earlier\r\n") << "no old WORLD.DAT to keep";
    const std::string firstRegions = fake.bytesOf("REGIONS.DAT");
    EXPECT_EQ(fake.lookAt("REGIONS.DAT").links, 1u);

    fake.clock += 2'000'000'000;
    runInitializer(
        console, [] { return 8; }, fake);
    EXPECT_EQ(fake.bytesOf("REGIONS.BAK"), firstRegions);
    EXPECT_NE(fake.bytesOf("REGIONS.DAT"), firstRegions);
    // A second name has nothing to sync; a copy is synced as the new files are.
    EXPECT_EQ(fake.calls(Primitive::sync), links ? 3 + 3 : (3 + 2) + (3 + 3));
  }
}

// A folder that refuses the rename of a file (a mount on it, a sticky
// folder) has it rewritten in place: its backup, a second name of the old
// file until then, must first become a copy, or the rewrite would take it.
TEST(InitializerRunTest, ABackupOfAFileRewrittenInPlaceKeepsTheOldBytes) {
  FakePlatform fake;
  addPlayedGame(fake);
  fake.at(Primitive::rename, 1, [&](const std::string&) { fake.refuseRename = true; });
  fake.at(Primitive::rename, 2, [&](const std::string&) { fake.refuseRename = false; });
  const std::uint64_t inode = fake.lookAt("REGIONS.DAT").inode;
  textio::RecordingConsole console;
  runInitializer(console, sevenSeconds, fake);
  EXPECT_EQ(fake.lookAt("REGIONS.DAT").inode, inode) << "not rewritten in place";
  EXPECT_EQ(fake.bytesOf("REGIONS.DAT"), readBytes(KAZ_FIXTURES "/REGIONS-seed07.DAT"));
  EXPECT_EQ(fake.bytesOf("REGIONS.BAK"), "played REGIONS.DAT\r\n");
  EXPECT_EQ(fake.bytesOf("NATIONS.BAK"), "played NATIONS.DAT\r\n");
  EXPECT_EQ(fake.namesIn("."), (Lines{"NATIONS.BAK", "NATIONS.DAT", "REGIONS.BAK", "REGIONS.DAT",
                                      "WORLD.BAK", "WORLD.DAT"}));
}

// The folder starts refusing renames once the backups have their names,
// second names of the played files: the world goes in place, and each
// backup, which the rewrite would take along, becomes a copy of its own,
// synced before its file is rewritten.
TEST(InitializerRunTest, ARenameRefusedAfterTheBackupsSendsTheWorldInPlaceWithCopies) {
  FakePlatform fake;
  addPlayedGame(fake);
  fake.at(Primitive::rename, static_cast<int>(kBackups.size()) + 1,
          [&](const std::string&) { fake.refuseRename = true; });
  std::vector<std::uint64_t> inodes;
  for (const std::string& name : kWorld) inodes.push_back(fake.lookAt(name).inode);
  textio::RecordingConsole console;
  runInitializer(console, sevenSeconds, fake);
  for (std::size_t i = 0; i < kWorld.size(); ++i) {
    EXPECT_EQ(fake.lookAt(kWorld[i]).inode, inodes[i]) << "not rewritten in place";
    EXPECT_EQ(fake.lookAt(kWorld[i]).links, 1u);
    EXPECT_NE(fake.bytesOf(kWorld[i]), "played " + kWorld[i] + "\r\n");
    EXPECT_EQ(fake.bytesOf(kBackups[i]), "played " + kWorld[i] + "\r\n");
    EXPECT_FALSE(fake.find(kBackups[i])->dirty) << kBackups[i] << " not synced";
    EXPECT_FALSE(fake.find(kWorld[i])->dirty) << kWorld[i] << " not synced";
  }
  EXPECT_EQ(fake.namesIn("."), (Lines{"NATIONS.BAK", "NATIONS.DAT", "REGIONS.BAK", "REGIONS.DAT",
                                      "WORLD.BAK", "WORLD.DAT"}));
}

// A file that cannot be put back, its rename back refused too, is told:
// the reason says which file is left new, and where its old file is.
TEST(InitializerRunTest, AFileThatCannotBePutBackIsToldWithWhereItsOldFileIs) {
  FakePlatform fake;
  addPlayedGame(fake);
  // The backups' three, REGIONS.DAT's, NATIONS.DAT's failing, then both
  // ways of putting REGIONS.DAT back.
  for (const int nth : {5, 6, 7}) fake.failAt(Primitive::rename, nth);
  textio::RecordingConsole console;
  try {
    runInitializer(console, sevenSeconds, fake);
    FAIL() << "the run went through";
  } catch (const textio::TextIoError& error) {
    EXPECT_NE(std::string(error.what())
                  .find("; REGIONS.DAT is left new, its old file kept as REGIONS.BAK"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(fake.bytesOf("REGIONS.BAK"), "played REGIONS.DAT\r\n");
  EXPECT_EQ(fake.bytesOf("NATIONS.DAT"), "played NATIONS.DAT\r\n");
  EXPECT_EQ(fake.bytesOf("WORLD.DAT"), "played WORLD.DAT\r\n");
}

// Another program puts a file of its own under a world file's name while
// the backups take theirs: the run's last look before its rename sees it,
// and that file stays, the played world whole.
TEST(InitializerRunTest, AFilePutInPlaceMeanwhileStaysAndTheRunFails) {
  FakePlatform fake;
  addPlayedGame(fake);
  fake.at(Primitive::folderSync, 1,
          [&](const std::string&) { fake.swapIn("NATIONS.DAT", "the game's own\r\n"); });
  textio::RecordingConsole console;
  EXPECT_THROW(runInitializer(console, sevenSeconds, fake), textio::TextIoError);
  EXPECT_EQ(fake.bytesOf("NATIONS.DAT"), "the game's own\r\n");
  EXPECT_EQ(fake.bytesOf("REGIONS.DAT"), "played REGIONS.DAT\r\n");
  EXPECT_EQ(fake.bytesOf("WORLD.DAT"), "played WORLD.DAT\r\n");
}

// In a folder that renames nothing, a backup name that is a second name of
// another file is not written through: that file stays, and the run fails
// with the world whole.
TEST(InitializerRunTest, ABackupNameThatLeadsToAnotherFileIsNotWrittenThrough) {
  FakePlatform fake;
  addPlayedGame(fake);
  fake.remove("REGIONS.BAK");
  fake.addFile("NODE1.SYS", "the board's\r\n");
  fake.addName("NODE1.SYS", "REGIONS.BAK");
  fake.refuseRename = true;
  textio::RecordingConsole console;
  EXPECT_THROW(runInitializer(console, sevenSeconds, fake), textio::TextIoError);
  EXPECT_EQ(fake.bytesOf("NODE1.SYS"), "the board's\r\n");
  for (const std::string& name : kWorld) {
    EXPECT_EQ(fake.bytesOf(name), "played " + name + "\r\n");
  }
}

// A copy kept by a user who may not give it the old file's owner is that
// user's: it keeps only the owner's bits of the old mode, and no set-id
// bit, so that nobody reads it who could not read the old file.
TEST(InitializerRunTest, ABackupCopyThatCannotKeepItsOwnerKeepsOnlyTheOwnersBits) {
  FakePlatform fake;
  fake.noLinks = true;
  fake.ignoresChown = true;
  fake.runUser = 2000;
  addPlayedGame(fake);
  for (const std::string& name : kWorld) {
    FakePlatform::Node& file = *fake.find(name);
    file.owner = 1000;
    file.group = 1000;
    file.mode = 06664;
    file.attributes["system.posix_acl_access"] = "group games: read";
  }
  textio::RecordingConsole console;
  runInitializer(console, sevenSeconds, fake);
  for (std::size_t i = 0; i < kWorld.size(); ++i) {
    const FakePlatform::Node& backup = *fake.find(kBackups[i]);
    EXPECT_EQ(fake.bytesOf(kBackups[i]), "played " + kWorld[i] + "\r\n");
    EXPECT_EQ(backup.mode, 0600u) << kBackups[i];
    EXPECT_TRUE(backup.attributes.empty()) << kBackups[i] << " keeps an ACL for others";
  }
}

// A console that notes, at each call, whether the run holds its folder and
// how many of the world's files have their new names.
class WatchingConsole final : public textio::Console {
 public:
  explicit WatchingConsole(FakePlatform& fake) : fake_(fake) {}
  void printLine(std::string_view text) override { note(std::string(text)); }
  void setColor(int, int) override {}
  void beep() override {}
  void flush() noexcept override { note("flush"); }

  Lines calls;

 private:
  void note(const std::string& call) {
    const bool held = fake_.find(".")->lockHolder != nullptr;
    calls.push_back(call + (held ? " (held)" : "") + " " + std::to_string(fake_.renamesDone));
  }
  FakePlatform& fake_;
};

// The banner goes out before the folder is waited for or a file touched,
// and the closing lines once the files have their names.
TEST(InitializerRunTest, TheBannerComesBeforeTheFolderAndTheClosingLinesAfterTheFiles) {
  FakePlatform fake;
  addPlayedGame(fake);
  WatchingConsole console(fake);
  runInitializer(console, sevenSeconds, fake);
  ASSERT_EQ(console.calls.size(), 7u);
  EXPECT_EQ(console.calls[0], "RUNNING KAZMORAN INIT PROGRAM 0");
  EXPECT_EQ(console.calls[2], "flush 0");
  EXPECT_EQ(console.calls[3], "INIT PROGRAM FINISHED. KAZMORAN IS READY TO PLAY! 6");
}

// A backup name that is already a second name of its file (a sysop's own
// hard link, or a killed run's): it keeps the old file already, and the
// file, whose other name is that backup, is replaced whole.
TEST(InitializerRunTest, ABackupNameThatIsASecondNameOfItsFileKeepsTheOldFile) {
  FakePlatform fake;
  addPlayedGame(fake);
  fake.remove("NATIONS.BAK");
  fake.addName("NATIONS.DAT", "NATIONS.BAK");
  const std::uint64_t inode = fake.lookAt("NATIONS.DAT").inode;
  textio::RecordingConsole console;
  runInitializer(console, sevenSeconds, fake);
  EXPECT_NE(fake.lookAt("NATIONS.DAT").inode, inode) << "rewritten in place";
  EXPECT_EQ(fake.lookAt("NATIONS.BAK").inode, inode);
  EXPECT_EQ(fake.lookAt("NATIONS.BAK").links, 1u);
  EXPECT_EQ(crlfLines(fake.bytesOf("NATIONS.DAT")).size(), 440u);
  EXPECT_EQ(fake.bytesOf("NATIONS.BAK"), "played NATIONS.DAT\r\n");
}

// The files' data goes out before the first wait; one folder sync makes
// the backups' names durable before any file is replaced, and one more the
// files' new names: five syncs in all.
TEST(InitializerRunTest, TheWorldAndItsBackupsWaitForFiveSyncs) {
  FakePlatform fake;
  addPlayedGame(fake);
  textio::RecordingConsole console;
  runInitializer(console, sevenSeconds, fake);
  EXPECT_EQ(fake.calls(Primitive::sync), 3);
  EXPECT_EQ(fake.calls(Primitive::folderSync), 2);
  // The renames: the backups', then the files'.
  std::size_t firstSync = 0;
  std::size_t firstFile = 0;
  std::size_t renames = 0;
  for (std::size_t i = 0; i < fake.log.size(); ++i) {
    if (fake.log[i].primitive == Primitive::folderSync && firstSync == 0) firstSync = i;
    if (fake.log[i].primitive == Primitive::rename && ++renames == kBackups.size() + 1) {
      firstFile = i;
    }
  }
  EXPECT_LT(firstSync, firstFile) << "a file replaced before the backups' names were durable";
  // Every new file is durable before the first name changes.
  std::size_t lastFileSync = 0;
  std::size_t firstRename = fake.log.size();
  for (std::size_t i = 0; i < fake.log.size(); ++i) {
    if (fake.log[i].primitive == Primitive::sync) lastFileSync = i;
    if (fake.log[i].primitive == Primitive::rename && firstRename == fake.log.size()) {
      firstRename = i;
    }
  }
  EXPECT_LT(lastFileSync, firstRename) << "a name changed before every new file was synced";
  EXPECT_FALSE(fake.renamedUnsynced);
}

}  // namespace
}  // namespace kazsetup
