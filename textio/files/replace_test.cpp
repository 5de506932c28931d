#include "replacing_file_system.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#endif

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "pending_files.hpp"
#include "seq_file.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::FakePlatform;
using testing_support::normalPath;
using testing_support::Primitive;
using Way = ReplacementFile::Way;
using Kind = FileStatus::Kind;

constexpr std::int64_t kHour = 3600LL * 1000 * 1000 * 1000;
const std::string kOld = "old contents\r\n";
const std::string kNew = "new contents, a little longer\r\n";
const std::string kNewSameSize = "NEW CONTENTS\r\n";

struct Result {
  std::optional<TextIoError> error;
  Way way = Way::whole;
};

Result replaceFile(FileSystem& fs, const std::string& name, const std::string& bytes,
                   const AsRead* wasRead = nullptr,
                   const std::function<void()>& beforeCommit = {}) {
  Result result;
  try {
    auto file = fs.openReplacement(name, wasRead);
    file->write(bytes.data(), bytes.size());
    if (beforeCommit) beforeCommit();
    file->commit();
    result.way = file->way();
  } catch (const TextIoError& error) {
    result.error = error;
  }
  return result;
}

// The file as a reader that read it to its end saw it.
AsRead readThrough(FileSystem& fs, const std::string& name) {
  auto input = fs.openInput(name);
  char buffer[256];
  while (input->read(buffer, sizeof buffer) > 0) {
  }
  return input->asRead();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

Carried carriedAt(FakePlatform& fake, const std::string& path) {
  return fake.carriedOf(*fake.find(path));
}

// Whether a file was opened at `path` (as given or in its normal form).
bool opened(const FakePlatform& fake, const std::string& path) {
  return std::any_of(fake.log.begin(), fake.log.end(), [&](const FakePlatform::Call& call) {
    return call.primitive == Primitive::openExisting && normalPath(call.path) == path;
  });
}

TEST(ReplacingNewFileTest, ComesFromATemporarySiblingWithTheUsualModeAndTheFolderSynced) {
  FakePlatform fake;
  ReplacingFileSystem fs(fake, nullptr);
  const Result result = replaceFile(fs, "DOOR.SYS", kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(result.way, Way::whole);
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
  ASSERT_EQ(fake.created.size(), 1u);
  const std::string temporary = normalPath(fake.created[0].first);
  EXPECT_TRUE(isTemporaryNameOf(temporary, "DOOR.SYS")) << temporary;
  EXPECT_FALSE(fake.created[0].second) << "a new file is not made owner-only";
  EXPECT_EQ(fake.find("DOOR.SYS")->mode, 0644u);
  EXPECT_FALSE(fake.renamedUnsynced);
  EXPECT_FALSE(fake.find("DOOR.SYS")->dirty);
  EXPECT_FALSE(fake.find(".")->dirty) << "the folder was not synced after the rename";
  EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});
}

// A sibling there could be neither renamed nor removed.
TEST(ReplacingNewFileTest, InAnAppendOnlyFolderIsMadeUnderItsOwnName) {
  FakePlatform fake;
  fake.find(".")->appendOnly = true;
  ReplacingFileSystem fs(fake, nullptr);
  const Result result = replaceFile(fs, "DOOR.SYS", kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
  EXPECT_EQ(fake.namesIn(), std::vector<std::string>{"DOOR.SYS"});
  EXPECT_FALSE(fake.find("DOOR.SYS")->dirty);
}

TEST(ReplacingExistingFileTest, WholeWayCarriesEverythingAndClosesTheOldFileBeforeTheRename) {
  FakePlatform fake;
  fake.writeClearsSetId = true;
  fake.writeClearsCapability = true;
  FakePlatform::Node& old = fake.addFile("DOOR.SYS", kOld, 04750);
  old.owner = 1000;
  old.group = 100;
  old.attributes = {{"security.capability", "cap"}, {"user.note", "kept"}};
  const Carried before = carriedAt(fake, "DOOR.SYS");
  const std::uint64_t oldInode = old.inode;
  ReplacingFileSystem fs(fake, nullptr);

  const Result result = replaceFile(fs, "DOOR.SYS", kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(result.way, Way::whole);
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
  EXPECT_NE(fake.find("DOOR.SYS")->inode, oldInode) << "not renamed into place";
  EXPECT_EQ(carriedAt(fake, "DOOR.SYS"), before);
  ASSERT_EQ(fake.created.size(), 1u);
  EXPECT_TRUE(fake.created[0].second) << "the temporary file was readable by all meanwhile";
  EXPECT_FALSE(fake.renamedWhileOpen) << "the old file was still open at the rename";
  EXPECT_FALSE(fake.renamedUnsynced);
  EXPECT_FALSE(fake.find(".")->dirty) << "the folder was not synced after the rename";
  EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});
}

// The way a file on each kind of folder is replaced, and that it comes out
// with its bytes and with all it carried, either way.
struct WayCase {
  const char* name;
  std::function<void(FakePlatform&)> setUp;  // before the file is made
  std::function<void(FakePlatform&)> withFile;
  bool sameSize;
  Way way;
};

TEST(ReplacingWaysTest, EachFolderGetsItsWayAndTheFileKeepsWhatItCarried) {
  const auto none = [](FakePlatform&) {};
  const auto owner1000 = [](FakePlatform& fake) { fake.find("DOOR.SYS")->owner = 1000; };
  const auto twoNames = [](FakePlatform& fake) { fake.addName("DOOR.SYS", "DOOR.BAK"); };
  const auto fat = [](FakePlatform& fake) {
    fake.noOwners = true;
    fake.noXattrs = true;
    fake.readBackZeros = true;
    fake.truncateToSameSizeRefused = true;
  };
  const WayCase cases[] = {
      {"a plain folder", none, none, false, Way::whole},
      {"chmod ignored, the old mode not the new file's",
       [](FakePlatform& f) { f.ignoresChmod = true; }, none, false, Way::inPlace},
      {"chown ignored, another owner", [](FakePlatform& f) { f.ignoresChown = true; }, owner1000,
       false, Way::inPlace},
      {"every file showing one forced owner", [](FakePlatform& f) { f.forcedOwner = 1000; }, none,
       false, Way::inPlace},
      {"an append-only folder", [](FakePlatform& f) { f.find(".")->appendOnly = true; }, none,
       false, Way::inPlace},
      {"a default ACL that can be removed", [](FakePlatform& f) { f.folderAddsDefaultAcl = true; },
       none, false, Way::whole},
      {"a default ACL that stays",
       [](FakePlatform& f) {
         f.folderAddsDefaultAcl = true;
         f.defaultAclStays = true;
       },
       none, false, Way::inPlace},
      {"no owners, the owner matching", [](FakePlatform& f) { f.noOwners = true; }, none, false,
       Way::whole},
      {"no extended attributes", [](FakePlatform& f) { f.noXattrs = true; }, none, false,
       Way::whole},
      {"the folder refuses new names", [](FakePlatform& f) { f.refuseCreateIn.insert("."); }, none,
       false, Way::inPlace},
      {"the rename refused", [](FakePlatform& f) { f.refuseRename = true; }, none, false,
       Way::inPlace},
      {"two names", none, twoNames, false, Way::inPlace},
      {"FAT, same size", fat, none, true, Way::whole},
      {"FAT, same size, the rename refused",
       [&](FakePlatform& f) {
         fat(f);
         f.refuseRename = true;
       },
       none, true, Way::inPlace},
      {"FAT, the rename refused, unsynced data reads as zeros",
       [&](FakePlatform& f) {
         fat(f);
         f.refuseRename = true;
       },
       none, false, Way::inPlace},
      {"in place, a write clearing set-id bits and a capability",
       [](FakePlatform& f) {
         f.writeClearsSetId = true;
         f.writeClearsCapability = true;
       },
       [&](FakePlatform& f) {
         twoNames(f);
         f.find("DOOR.SYS")->mode = 06755;
         f.find("DOOR.SYS")->attributes["security.capability"] = "cap_net_bind_service";
       },
       false, Way::inPlace},
  };
  for (const WayCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    row.setUp(fake);
    fake.addFile("DOOR.SYS", kOld, 0644);
    row.withFile(fake);
    const Carried before = carriedAt(fake, "DOOR.SYS");
    const std::uint64_t oldInode = fake.find("DOOR.SYS")->inode;
    ReplacingFileSystem fs(fake, nullptr);
    const std::string& bytes = row.sameSize ? kNewSameSize : kNew;

    const Result result = replaceFile(fs, "DOOR.SYS", bytes);
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(result.way, row.way);
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), bytes);
    EXPECT_EQ(fake.find("DOOR.SYS")->inode == oldInode, row.way == Way::inPlace);
    EXPECT_EQ(carriedAt(fake, "DOOR.SYS"), before);
    EXPECT_FALSE(fake.find("DOOR.SYS")->dirty) << "not synced";
    EXPECT_EQ(fake.calls(Primitive::read), 0) << "what was written was read back";
    EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});
    if (fake.find("DOOR.BAK") != nullptr) {
      EXPECT_EQ(fake.bytesOf("DOOR.BAK"), bytes);
    }
  }
}

TEST(ReplacingExistingFileTest, ANameTakenMeanwhileGetsAnotherSuffixAndIsLeftAlone) {
  FakePlatform fake;
  fake.addFile("DOOR.SYS", kOld);
  std::string taken;
  fake.at(Primitive::createNew, 1, [&](const std::string& path) {
    taken = normalPath(path);
    fake.addFile(path, "another run's");
  });
  ReplacingFileSystem fs(fake, nullptr);
  const Result result = replaceFile(fs, "DOOR.SYS", kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(result.way, Way::whole);
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
  ASSERT_GE(fake.created.size(), 2u);
  EXPECT_NE(normalPath(fake.created[1].first), taken);
  EXPECT_EQ(fake.bytesOf(taken), "another run's");
}

TEST(ReplacingExistingFileTest, AFolderRefusingNewNamesFailsForAFileThatIsNotThere) {
  FakePlatform fake;
  fake.refuseCreateIn.insert(".");
  ReplacingFileSystem fs(fake, nullptr);
  const Result result = replaceFile(fs, "DOOR.SYS", kNew);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(fake.namesIn(), std::vector<std::string>{});
}

// Names that another user may have made in a sticky folder to point a
// root run at a file elsewhere.
struct LinkCase {
  const char* name;
  std::uint32_t folderMode;
  std::uint32_t folderOwner;
  std::uint32_t linkOwner;  // a symbolic link; 0xffff: a second hard link instead
  const char* refusal;      // null where the file is replaced
};

TEST(ReplacingLinksTest, FollowedOrRefusedAsTheKernelsProtectedLinkRulesSay) {
  constexpr std::uint32_t kHardLink = 0xffff;
  const LinkCase cases[] = {
      {"several names in a sticky world-writable folder", 01777, 0, kHardLink, "several names"},
      {"several names in a plain folder", 0755, 0, kHardLink, nullptr},
      {"another user's link in a sticky world-writable folder", 01777, 0, 1000,
       "refusing a link of another user in a sticky folder"},
      {"the run's own link there", 01777, 0, 0, nullptr},
      {"the folder owner's link there", 01777, 1000, 1000, nullptr},
      {"another user's link in a sticky folder not world-writable", 01775, 0, 1000, nullptr},
      {"another user's link in a world-writable folder not sticky", 0777, 0, 1000, nullptr},
  };
  for (const LinkCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.find(".")->mode = row.folderMode;
    fake.find(".")->owner = row.folderOwner;
    fake.addFolder("game", 0755);
    std::string target = "game/DOOR.SYS";
    fake.addFile(target, kOld);
    if (row.linkOwner == kHardLink) {
      fake.addName(target, "DOOR.SYS");
      target = "DOOR.SYS";
    } else {
      fake.addLink("DOOR.SYS", target).owner = row.linkOwner;
    }
    const std::uint64_t inode = fake.find(target)->inode;
    ReplacingFileSystem fs(fake, nullptr);

    const Result result = replaceFile(fs, "DOOR.SYS", kNew);
    if (row.refusal != nullptr) {
      ASSERT_TRUE(result.error);
      EXPECT_TRUE(contains(result.error->reason(), row.refusal)) << result.error->what();
      EXPECT_EQ(fake.bytesOf(target), kOld);
      EXPECT_EQ(fake.calls(Primitive::writeAt), 0);
    } else {
      ASSERT_FALSE(result.error) << result.error->what();
      EXPECT_EQ(fake.bytesOf(target), kNew);
      EXPECT_EQ(fake.bytesOf("game/DOOR.SYS"), kNew);
      if (row.linkOwner == kHardLink) {
        EXPECT_EQ(result.way, Way::inPlace);
      } else {
        EXPECT_EQ(result.way, Way::whole);
        EXPECT_NE(fake.find(target)->inode, inode);
      }
    }
    if (row.linkOwner != kHardLink) {
      EXPECT_EQ(fake.find("DOOR.SYS")->kind, Kind::link);
      EXPECT_EQ(fake.find("DOOR.SYS")->bytes, "game/DOOR.SYS");
    }
    EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});
    EXPECT_EQ(fake.temporariesOf("DOOR.SYS", "game"), std::vector<std::string>{});
  }
}

TEST(ReplacingLinksTest, EachLinkInAChainIsReadFromItsOwnFolder) {
  FakePlatform fake;
  fake.addFolder("game");
  fake.addFile("game/DOOR.SYS", kOld);
  fake.addLink("game/door.lnk", "DOOR.SYS");
  fake.addLink("DOOR.SYS", "game/door.lnk");
  ReplacingFileSystem fs(fake, nullptr);
  const Result result = replaceFile(fs, "DOOR.SYS", kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(fake.bytesOf("game/DOOR.SYS"), kNew);
  EXPECT_EQ(fake.find("DOOR.SYS")->kind, Kind::link);
  EXPECT_EQ(fake.find("game/door.lnk")->kind, Kind::link);
  EXPECT_EQ(fake.temporariesOf("DOOR.SYS", "game"), std::vector<std::string>{});
}

// What another program may do to the file between its reading and its
// replacement.
struct ChangeCase {
  const char* name;
  std::function<void(FakePlatform&)> change;
};

const ChangeCase kChanges[] = {
    {"a longer file", [](FakePlatform& f) { f.writeFile("DOOR.SYS", kOld + "more\r\n"); }},
    {"the same size, other bytes", [](FakePlatform& f) { f.writeFile("DOOR.SYS", kNewSameSize); }},
    {"the same size and times, other bytes (a file system that keeps no times)",
     [](FakePlatform& f) {
       const FakePlatform::Node old = *f.find("DOOR.SYS");
       f.writeFile("DOOR.SYS", kNewSameSize);
       FakePlatform::Node& node = *f.find("DOOR.SYS");
       node.changed = old.changed;
       node.modified = old.modified;
     }},
    {"another file of the same size and times",
     [](FakePlatform& f) {
       const FakePlatform::Node old = *f.find("DOOR.SYS");
       f.remove("DOOR.SYS");
       FakePlatform::Node& other = f.addFile("DOOR.SYS", kNewSameSize);
       other.changed = old.changed;
       other.modified = old.modified;
     }},
};

TEST(ReplacingWhatWasReadTest, AFileChangedSinceItWasReadIsNotOpened) {
  for (const ChangeCase& row : kChanges) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.addFile("DOOR.SYS", kOld);
    ReplacingFileSystem fs(fake, nullptr);
    const AsRead read = readThrough(fs, "DOOR.SYS");
    fake.tick();
    row.change(fake);
    const std::string board = fake.bytesOf("DOOR.SYS");

    const Result result = replaceFile(fs, "DOOR.SYS", kNew, &read);
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(contains(result.error->reason(), "the file changed since it was read"))
        << result.error->what();
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), board);
    EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});
  }
}

TEST(ReplacingWhatWasReadTest, AFileRemovedSinceItWasReadIsNotMadeAgain) {
  FakePlatform fake;
  fake.addFile("DOOR.SYS", kOld);
  ReplacingFileSystem fs(fake, nullptr);
  const AsRead read = readThrough(fs, "DOOR.SYS");
  fake.remove("DOOR.SYS");
  const Result result = replaceFile(fs, "DOOR.SYS", kNew, &read);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(contains(result.error->reason(), "the file changed since it was read"))
      << result.error->what();
  EXPECT_EQ(fake.namesIn(), std::vector<std::string>{});
}

// Only the data counts: an overlay copying the file up for writing, or
// someone changing its mode, moves its change time alone.
TEST(ReplacingWhatWasReadTest, AFileWithItsDataUnchangedIsReplaced) {
  for (const bool statusChanged : {false, true}) {
    SCOPED_TRACE(statusChanged ? "its change time moved" : "untouched");
    FakePlatform fake;
    fake.addFile("DOOR.SYS", kOld);
    ReplacingFileSystem fs(fake, nullptr);
    const AsRead read = readThrough(fs, "DOOR.SYS");
    fake.tick(kHour);
    if (statusChanged) fake.changed(*fake.find("DOOR.SYS"), false);
    const Result result = replaceFile(fs, "DOOR.SYS", kNew, &read);
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
  }
}

// The board writes a new DOOR.SYS while the run converts the old one: the
// board's file is kept, either way.
TEST(ReplacingWhatWasReadTest, TheBoardsNewFileWrittenBeforeTheCommitStays) {
  struct WayOf {
    const char* name;
    std::function<void(FakePlatform&)> setUp;
    bool duringCommit;  // at the temporary's sync, else just before commit
  };
  const WayOf ways[] = {
      {"whole", [](FakePlatform&) {}, false},
      {"whole, at the temporary's sync", [](FakePlatform&) {}, true},
      {"in place, two names", [](FakePlatform& f) { f.addName("DOOR.SYS", "DOOR.BAK"); }, false},
      {"in place, the rename refused", [](FakePlatform& f) { f.refuseRename = true; }, false},
  };
  for (const WayOf& way : ways) {
    for (const ChangeCase& change : kChanges) {
      SCOPED_TRACE(std::string(way.name) + ": " + change.name);
      FakePlatform fake;
      fake.addFile("DOOR.SYS", kOld);
      way.setUp(fake);
      ReplacingFileSystem fs(fake, nullptr);
      const AsRead read = readThrough(fs, "DOOR.SYS");
      std::string board;
      const auto boardWrites = [&] {
        fake.tick();
        change.change(fake);
        board = fake.bytesOf("DOOR.SYS");
      };
      if (way.duringCommit) fake.at(Primitive::sync, 1, [&](const std::string&) { boardWrites(); });
      const Result result = replaceFile(fs, "DOOR.SYS", kNew, &read,
                                        way.duringCommit ? std::function<void()>() : boardWrites);
      ASSERT_FALSE(board.empty()) << "the board never wrote";
      ASSERT_TRUE(result.error) << "the board's new file was overwritten";
      EXPECT_EQ(fake.bytesOf("DOOR.SYS"), board);
      EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});
    }
  }
}

// tolvek's order: read the file through, then write it anew under the same
// name.
TEST(ReplacingWhatWasReadTest, SeqFileRereadForOutputKeepsTheBoardsNewFile) {
  FakePlatform fake;
  fake.addFile("DOOR.SYS", "COM1:\r\n19200\r\n8\r\n");
  ReplacingFileSystem fs(fake, nullptr);
  SeqFile file(fs);
  file.openInput("DOOR.SYS");
  EXPECT_EQ(file.readLine(), "COM1:");
  EXPECT_EQ(file.readLine(), "19200");
  file.close();
  file.openOutput("DOOR.SYS");
  file.writeLine("COM2:");
  fake.tick();
  fake.writeFile("DOOR.SYS", "the next caller\r\n");
  EXPECT_THROW(file.commit(), TextIoError);
  try {
    file.close();
  } catch (const TextIoError&) {
    // The failed commit, reported again.
  }
  EXPECT_EQ(file.state(), SeqFile::State::closed);
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), "the next caller\r\n");
  EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});

  // And without the board, the same steps replace it.
  file.openInput("DOOR.SYS");
  EXPECT_EQ(file.readLine(), "the next caller");
  file.close();
  file.openOutput("DOOR.SYS");
  file.writeLine("COM2:");
  file.close();
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), "COM2:\r\n");
}

TEST(ReplacingWhatWasReadTest, SeqFileRefusesToOpenAFileChangedSinceItWasRead) {
  FakePlatform fake;
  fake.addFile("DOOR.SYS", "COM1:\r\n");
  ReplacingFileSystem fs(fake, nullptr);
  SeqFile file(fs);
  file.openInput("DOOR.SYS");
  file.readLine();
  file.close();
  fake.tick();
  fake.writeFile("DOOR.SYS", "COM3:\r\n");
  try {
    file.openOutput("DOOR.SYS");
    ADD_FAILURE() << "opened";
  } catch (const TextIoError& error) {
    EXPECT_TRUE(contains(error.reason(), "the file changed since it was read")) << error.what();
  }
  file.close();
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), "COM3:\r\n");
}

// Every primitive failed once, at each of its calls in a run: the run
// either succeeds, or says it failed and leaves the old file (or, past the
// rename, the new one), never a mix, a temporary file or a silent loss.
struct FaultScenario {
  const char* name;
  std::function<void(FakePlatform&)> setUp;
  bool inPlace;
};

void runOnce(FakePlatform& fake, bool locked, Result& result) {
  ReplacingFileSystem fs(fake, nullptr);
  try {
    const auto lock = locked ? fs.lockFolder() : nullptr;
    result = replaceFile(fs, findExistingName(fs, "DOOR.SYS"), kNew);
  } catch (const TextIoError& error) {
    result.error = error;
  }
}

TEST(ReplacingFaultsTest, EachPrimitiveFailingOnceFailsCleanlyOrNotAtAll) {
  const FaultScenario scenarios[] = {
      {"a new file", [](FakePlatform&) {}, false},
      {"an existing file", [](FakePlatform& f) { f.addFile("DOOR.SYS", kOld); }, false},
      {"an existing file with a stale temporary",
       [](FakePlatform& f) {
         f.addFile("DOOR.SYS", kOld);
         f.addFile("DOOR.SYS.tmp-abcdef", "left").modified = f.clock - 2 * kHour;
       },
       false},
      {"two names",
       [](FakePlatform& f) {
         f.addFile("DOOR.SYS", kOld);
         f.addName("DOOR.SYS", "DOOR.BAK");
       },
       true},
      {"chmod ignored",
       [](FakePlatform& f) {
         f.ignoresChmod = true;
         f.addFile("DOOR.SYS", kOld);
       },
       true},
      {"the rename refused",
       [](FakePlatform& f) {
         f.refuseRename = true;
         f.addFile("DOOR.SYS", kOld);
       },
       true},
      {"a new file in an append-only folder",
       [](FakePlatform& f) { f.find(".")->appendOnly = true; }, true},
  };
  for (const bool locked : {true, false}) {
    for (const FaultScenario& scenario : scenarios) {
      FakePlatform clean;
      scenario.setUp(clean);
      Result cleanResult;
      runOnce(clean, locked, cleanResult);
      ASSERT_FALSE(cleanResult.error) << scenario.name << ": " << cleanResult.error->what();
      ASSERT_EQ(cleanResult.way == Way::inPlace, scenario.inPlace) << scenario.name;

      for (int primitive = 0; primitive < static_cast<int>(Primitive::pause); ++primitive) {
        const auto failing = static_cast<Primitive>(primitive);
        for (int nth = 1; nth <= clean.calls(failing); ++nth) {
          SCOPED_TRACE(std::string(locked ? "" : "unlocked, ") + scenario.name + ", " +
                       testing_support::primitiveName(failing) + " #" + std::to_string(nth));
          FakePlatform fake;
          scenario.setUp(fake);
          const bool existed = fake.find("DOOR.SYS") != nullptr;
          const Carried before = existed ? carriedAt(fake, "DOOR.SYS") : Carried{};
          fake.failAt(failing, nth);
          Result result;
          runOnce(fake, locked, result);

          // A sweep cut short may leave an earlier run's file; never one of this run.
          std::vector<std::string> left = fake.temporariesOf("DOOR.SYS");
          left.erase(std::remove(left.begin(), left.end(), "DOOR.SYS.tmp-abcdef"), left.end());
          if (failing != Primitive::remove) {
            EXPECT_EQ(left, std::vector<std::string>{});
          }
          for (const FakePlatform::Call& call : fake.log) {
            if (call.primitive != Primitive::createNew || !call.failed) continue;
            for (const FakePlatform::Call& removal : fake.log) {
              EXPECT_FALSE(removal.primitive == Primitive::remove &&
                           normalPath(removal.path) == normalPath(call.path))
                  << "removed " << call.path << ", which it never made";
            }
          }
          if (!result.error) {
            ASSERT_NE(fake.find("DOOR.SYS"), nullptr);
            EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew) << "a silent loss";
            EXPECT_FALSE(fake.find("DOOR.SYS")->dirty) << "success shown, but never synced";
            // Unlocked, a folder that cannot be opened is taken for one that
            // may be written in but not read, with nothing to sync it by.
            if (fake.renamesDone > 0 && (locked || failing != Primitive::openFolder)) {
              EXPECT_FALSE(fake.find(".")->dirty) << "folder unsynced";
            }
            if (existed) {
              EXPECT_EQ(carriedAt(fake, "DOOR.SYS"), before);
            }
          } else if (scenario.inPlace) {
            // Written in place, a failure can only be reported.
          } else if (fake.renamesDone > 0) {
            EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
          } else if (existed) {
            EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kOld);
            EXPECT_EQ(carriedAt(fake, "DOOR.SYS"), before);
          } else {
            EXPECT_EQ(fake.find("DOOR.SYS"), nullptr);
          }
        }
      }
    }
  }
}

// A sibling is removed only when it cannot be anyone's live file: an old,
// plain file of the run's own user with one name that nobody holds.
TEST(ReplacingStaleTemporariesTest, OnlyOldUnlockedPlainFilesOfTheRunsUserGo) {
  struct StaleCase {
    const char* name;
    std::function<void(FakePlatform&, const std::string&)> make;
    bool removed;
  };
  const auto old = [](FakePlatform& f, const std::string& n) -> FakePlatform::Node& {
    FakePlatform::Node& node = f.addFile(n, "left");
    node.modified = f.clock - 2 * kHour;
    return node;
  };
  const StaleCase cases[] = {
      {"DOOR.SYS.tmp-abcdef", [&](FakePlatform& f, const std::string& n) { old(f, n); }, true},
      {"DOOR.SYS.tmp-0a1b2c",
       [](FakePlatform& f, const std::string& n) {
         f.addFile(n, "live").modified = f.clock - kHour / 2;
       },
       false},
      {"DOOR.SYS.tmp-other1",
       [&](FakePlatform& f, const std::string& n) { old(f, n).owner = 1000; }, false},
      {"DOOR.SYS.tmp-twonam",
       [&](FakePlatform& f, const std::string& n) {
         old(f, n);
         f.addName(n, "SECOND.NAM");
       },
       false},
      {"DOOR.SYS.tmp-locked",
       [&](FakePlatform& f, const std::string& n) {
         old(f, n).heldElsewhereUntil = FakePlatform::kForever;
       },
       false},
      {"DOOR.SYS.tmp-linked",
       [](FakePlatform& f, const std::string& n) {
         f.addLink(n, "KEEP.DAT").modified = f.clock - 2 * kHour;
       },
       false},
      {"DOOR.SYS.tmp-device",
       [](FakePlatform& f, const std::string& n) { f.addOther(n).modified = f.clock - 2 * kHour; },
       false},
      {"DOOR.SYS.tmp-abcdefg", [&](FakePlatform& f, const std::string& n) { old(f, n); }, false},
      {"DOOR.SYS.tmp-ABCDEF", [&](FakePlatform& f, const std::string& n) { old(f, n); }, false},
      {"DOOR.SYS.tmp-abcde", [&](FakePlatform& f, const std::string& n) { old(f, n); }, false},
      {"DOOR.SYS-tmp-abcdef", [&](FakePlatform& f, const std::string& n) { old(f, n); }, false},
      {"DOOR.SY.tmp-abcdef", [&](FakePlatform& f, const std::string& n) { old(f, n); }, false},
  };
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "DOOR.SYS there" : "no DOOR.SYS");
    FakePlatform fake;
    fake.addFile("KEEP.DAT", "keep");
    if (exists) fake.addFile("DOOR.SYS", kOld);
    for (const StaleCase& row : cases) row.make(fake, row.name);
    ReplacingFileSystem fs(fake, nullptr);

    const Result result = replaceFile(fs, "DOOR.SYS", kNew);
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
    for (const StaleCase& row : cases) {
      EXPECT_EQ(fake.find(row.name) == nullptr, row.removed) << row.name;
    }
    EXPECT_FALSE(opened(fake, "DOOR.SYS.tmp-device")) << "a device node was opened";
    EXPECT_FALSE(opened(fake, "DOOR.SYS.tmp-linked")) << "a link was opened";
    EXPECT_EQ(fake.bytesOf("KEEP.DAT"), "keep");
  }
}

TEST(ReplacingLockTest, ASecondRunWaitsThenFailsSayingAnotherRunHoldsTheFolder) {
  FakePlatform fake;
  ReplacingFileSystem first(fake, nullptr);
  ReplacingFileSystem second(fake, nullptr);
  const auto held = first.lockFolder();
  const std::int64_t start = fake.clock;
  try {
    second.lockFolder();
    ADD_FAILURE() << "both runs hold the folder";
  } catch (const TextIoError& error) {
    EXPECT_TRUE(contains(error.reason(), "another run holds the folder")) << error.what();
  }
  const std::int64_t waited = (fake.clock - start) / 1'000'000;
  EXPECT_GE(waited, ReplacingFileSystem::kLockWaitMilliseconds);
  EXPECT_LE(waited, 2 * ReplacingFileSystem::kLockWaitMilliseconds);
}

TEST(ReplacingLockTest, ALockOfAnotherProcessIsWaitedForAndTakenWhenLetGo) {
  struct LockCase {
    const char* name;
    std::int64_t heldFor;  // milliseconds, from the start
    bool noLocks;
    bool taken;
  };
  const LockCase cases[] = {
      {"let go during the wait", ReplacingFileSystem::kLockWaitMilliseconds / 2, false, true},
      {"held throughout", 1'000'000'000, false, false},
      {"a file system without locks", 1'000'000'000, true, true},
  };
  for (const LockCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.noLocks = row.noLocks;
    fake.find(".")->heldElsewhereUntil = fake.clock + row.heldFor * 1'000'000;
    ReplacingFileSystem fs(fake, nullptr);
    std::optional<TextIoError> error;
    try {
      fs.lockFolder();
    } catch (const TextIoError& failure) {
      error = failure;
    }
    EXPECT_EQ(!error, row.taken) << (error ? error->what() : "taken");
    if (row.noLocks) {
      EXPECT_EQ(fake.calls(Primitive::pause), 0);
    }
  }
}

TEST(ReplacingLockTest, TheHolderLettingGoDuringTheWaitLetsTheSecondRunIn) {
  FakePlatform fake;
  ReplacingFileSystem first(fake, nullptr);
  ReplacingFileSystem second(fake, nullptr);
  auto held = first.lockFolder();
  fake.at(Primitive::pause, 2, [&](const std::string&) { held.reset(); });
  EXPECT_NO_THROW(second.lockFolder());
  EXPECT_EQ(held, nullptr) << "taken without waiting";
}

TEST(ReplacingLockTest, ALockedFolderIsListedOnceForTheRun) {
  FakePlatform fake;
  for (const char* name : {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"}) {
    fake.addFile(name, kOld);
    fake.addFile(std::string(name) + ".tmp-abcdef", "left").modified = fake.clock - 2 * kHour;
  }
  ReplacingFileSystem fs(fake, nullptr);
  const auto lock = fs.lockFolder();
  for (const char* name : {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"}) {
    const Result result = replaceFile(fs, findExistingName(fs, name), kNew);
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(fake.bytesOf(name), kNew);
    EXPECT_EQ(fake.temporariesOf(name), std::vector<std::string>{}) << name;
  }
  EXPECT_EQ(fake.calls(Primitive::listFolder), 1);
}

// The in-place way opens the file again by its name: a user who may rename
// in the folder can point the name at a file of theirs for the moment of
// that open, and back again before the name is looked at. The file opened
// must be the one that was looked at.
TEST(ReplacingInPlaceTest, ANameThatLedElsewhereForTheOpenIsNotWritten) {
  FakePlatform fake;
  fake.addFile("REGIONS.DAT", kOld);
  fake.addName("REGIONS.DAT", "regions-link");  // several names: in place
  const std::string theirs = "another user's file\r\n";
  fake.addFile("X", theirs);
  ReplacingFileSystem fs(fake, nullptr);
  fake.at(Primitive::openExisting, 1, [&](const std::string&) {
    fake.replaceName("REGIONS.DAT", "saved");
    fake.addName("X", "REGIONS.DAT");
    fake.at(Primitive::lookAt, fake.calls(Primitive::lookAt) + 1,
            [&](const std::string&) { fake.replaceName("saved", "REGIONS.DAT"); });
  });
  const Result result = replaceFile(fs, "REGIONS.DAT", kNew);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(contains(result.error->reason(), "the file changed")) << result.error->what();
  EXPECT_EQ(fake.bytesOf("X"), theirs);
  EXPECT_EQ(fake.bytesOf("regions-link"), kOld);
}

#ifndef _WIN32
bool terminationHeld() {
  sigset_t now;
  sigemptyset(&now);
  ::sigprocmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGTERM) == 1;
}

// A signal that would end the run waits from before a temporary file
// exists (one between its creation and its registering would leave it),
// while a new file made under its own name is not yet written, and while a
// caller holds a set of files together.
TEST(ReplacingSignalsTest, HeldFromBeforeANewFileExistsUntilItIsWhole) {
  ASSERT_FALSE(terminationHeld()) << "the test runner holds SIGTERM itself";
  PendingFiles pending;
  {
    FakePlatform fake;
    ReplacingFileSystem fs(fake, &pending);
    bool heldAtCreate = false;
    fake.at(Primitive::createNew, 1, [&](const std::string&) { heldAtCreate = terminationHeld(); });
    const Result result = replaceFile(fs, "DOOR.SYS", kNew);
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_TRUE(heldAtCreate) << "the temporary file";
    EXPECT_FALSE(terminationHeld());
  }
  {
    FakePlatform fake;
    fake.find(".")->appendOnly = true;
    ReplacingFileSystem fs(fake, &pending);
    bool heldAtCreate = false;
    fake.at(Primitive::createNew, 1, [&](const std::string&) { heldAtCreate = terminationHeld(); });
    auto file = fs.openReplacement("NEW.DAT");
    EXPECT_TRUE(heldAtCreate) << "the file under its own name";
    EXPECT_TRUE(terminationHeld()) << "the file under its own name, not yet written";
    file->write(kNew.data(), kNew.size());
    file->commit();
    EXPECT_FALSE(terminationHeld());
    EXPECT_EQ(fake.bytesOf("NEW.DAT"), kNew);
  }
  {
    FakePlatform fake;
    ReplacingFileSystem fs(fake, &pending);
    const auto held = fs.holdSignals();
    EXPECT_TRUE(terminationHeld()) << "held by the caller";
    ASSERT_FALSE(replaceFile(fs, "DOOR.SYS", kNew).error);
    EXPECT_TRUE(terminationHeld()) << "held by the caller, after one file";
  }
  EXPECT_FALSE(terminationHeld());
}
#endif

TEST(ReplacingCaseTest, ANameFoundIgnoringCaseKeepsItsCase) {
  FakePlatform fake;
  fake.ignoresCase = true;
  fake.addFile("door.sys", kOld);
  ReplacingFileSystem fs(fake, nullptr);
  ASSERT_EQ(fake.lookAt("DOOR.SYS").kind, Kind::regular) << "the fake should ignore case";
  const std::string name = findExistingName(fs, "DOOR.SYS");
  EXPECT_EQ(name, "door.sys");
  const Result result = replaceFile(fs, name, kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(fake.namesIn(), std::vector<std::string>{"door.sys"});
  EXPECT_EQ(fake.bytesOf("door.sys"), kNew);
}

}  // namespace
}  // namespace textio
