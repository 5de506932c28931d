/*
 * Drives replaceFile and SeqFile against a FakePlatform, which holds the files in memory, logs the
 * calls made on it and can be told to refuse, alter or interrupt them. A typical test sets up the
 * fake, builds a Folder over it, calls replaceIn and then checks the bytes, the metadata, the sync
 * state and the temporary files left behind. replaceIn turns a thrown TextIoError into a value and
 * works out from the fake's counters which way the file was replaced. Hooks and failures counted
 * by call number have to be registered before the call they aim at, and state of the old file has
 * to be copied before the replacement, because a rename puts another node under the name.
 */
#include "replace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "folder.hpp"
#include "names.hpp"
#include "seq_file.hpp"
#include "signal_hold.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::contains;
using testing_support::FakePlatform;
using testing_support::kHour;
using testing_support::normalPath;
using testing_support::Primitive;
using Kind = FileStatus::Kind;

const std::string kOld = "old contents\r\n";
const std::string kNew = "new contents, a little longer\r\n";
// This has to stay as long as kOld, 14 bytes each, because the change cases and the same-size rows
// depend on a length that tells nothing. kNew is 31 bytes, so it outgrows kOld but is shorter than
// three copies of it (42 bytes), which is how some tests force a truncate.
const std::string kNewSameSize = "NEW CONTENTS\r\n";

// How the file was replaced, as the fake saw it.
enum class WaySeen {
  rename,        // a temporary sibling renamed over the name
  inPlace,       // the file itself rewritten
  createItself,  // made under its own name
};

// An empty error means that replaceFile returned normally. The way is filled in after a failure
// too, so it tells something about the outcome only once error has been found empty.
struct Replaced {
  std::optional<TextIoError> error;
  WaySeen way = WaySeen::rename;
};

Replaced replaceIn(Folder& folder, const std::string& name, const std::string& bytes,
                   std::optional<AsRead> asRead = std::nullopt) {
  // The reference form of dynamic_cast throws std::bad_cast when the folder stands on another
  // platform, so the helper cannot quietly read counters that are not there.
  auto& fake = dynamic_cast<FakePlatform&>(folder.platform());
  // Both counters are taken before the call because a test may replace several files on one fake;
  // only the growth belongs to this replacement.
  const int renamesBefore = fake.renamesDone;
  const std::size_t createdBefore = fake.created.size();
  Replaced result;
  try {
    // Only TextIoError is turned into a result. Another exception passes through and fails the
    // test by itself.
    replaceFile(folder, name, bytes, std::move(asRead));
  } catch (const TextIoError& error) {
    result.error = error;
  }
  // Looks only at the entries added by this call. A created name for which temporaryBaseOf gives
  // an empty base is not a temporary one, so the file was made directly under its own name.
  const bool madeItself = std::any_of(
      fake.created.begin() + static_cast<std::ptrdiff_t>(createdBefore), fake.created.end(),
      [&](const auto& made) { return temporaryBaseOf(baseNameOf(made.first)).empty(); });
  // The rename is asked about first, then a file made under its own name; in place is what
  // remains. A call that threw before it made or renamed anything therefore also reads as inPlace.
  result.way = fake.renamesDone > renamesBefore ? WaySeen::rename
               : madeItself                     ? WaySeen::createItself
                                                : WaySeen::inPlace;
  return result;
}

// Whether a file was read after the run began writing one: the old bytes
// may be read, never what the run wrote.
bool readAfterWrite(const FakePlatform& fake) {
  // Paths are normalised before they are compared, so two spellings of one path count as the same
  // file.
  std::set<std::string> written;
  for (const FakePlatform::Call& call : fake.log) {
    if (call.primitive == Primitive::writeAt) written.insert(normalPath(call.path));
    // The log is walked in call order, so a read followed by a write of the same path passes,
    // while a write followed by a read of it returns true.
    if (call.primitive == Primitive::readAt && written.count(normalPath(call.path)) != 0) {
      return true;
    }
  }
  return false;
}

// The file as a reader that read it to its end saw it.
AsRead readThrough(Folder& folder, const std::string& name) {
  // The bytes in the buffer are dropped, since only the record in read is wanted. The loop runs
  // until readOn gives nothing more, because a check against the whole content needs the file to
  // have been read to its end.
  AsRead read = openToRead(folder, name);
  char buffer[256];
  while (readOn(read, buffer, sizeof buffer) > 0) {
  }
  return read;
}

// The path must exist in the fake, as the pointer from find is dereferenced without a look at it.
// Callers that may have no file test for null first.
Metadata metadataOf(FakePlatform& fake, const std::string& path) {
  return fake.metadataOf(*fake.find(path));
}

// With no old file there is no metadata to carry over, so the temporary gets the ordinary mode
// from the start. The checks follow the order that makes the result durable: the data synced
// before the rename, the folder synced after it.
TEST(ReplacingNewFileTest, ComesFromATemporarySiblingWithTheUsualModeAndTheFolderSynced) {
  FakePlatform fake;
  Folder folder(fake, {"DOOR.SYS"});
  const Replaced result = replaceIn(folder, "DOOR.SYS", kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(result.way, WaySeen::rename);
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
  // Exactly one file was created, and its name is a temporary one belonging to DOOR.SYS, so the
  // final name can only have come from the rename.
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
  Folder folder(fake, {"DOOR.SYS"});
  const Replaced result = replaceIn(folder, "DOOR.SYS", kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
  // The one name in the folder also shows that no temporary was tried and left behind, which such
  // a folder would keep for good.
  EXPECT_EQ(fake.namesIn(), std::vector<std::string>{"DOOR.SYS"});
  EXPECT_FALSE(fake.find("DOOR.SYS")->dirty);
}

// The old file has a set-user-id mode, a foreign owner and group and two attributes, so that
// something is lost if any part of the metadata is not carried to the new file.
TEST(ReplacingExistingFileTest, WholeWayCarriesEverythingAndClosesTheOldFileBeforeTheRename) {
  FakePlatform fake;
  // With these two flags a write strips the set-id bits and the capability. The metadata can come
  // out equal only if it is applied, or applied again, after the last write.
  fake.writeClearsSetId = true;
  fake.writeClearsCapability = true;
  FakePlatform::Node& old = fake.addFile("DOOR.SYS", kOld, 04750);
  old.owner = 1000;
  old.group = 100;
  old.attributes = {{"security.capability", "cap"}, {"user.note", "kept"}};
  const Metadata before = metadataOf(fake, "DOOR.SYS");
  // Copied now because old refers to the node that the rename takes away from this name.
  const std::uint64_t oldInode = old.inode;
  Folder folder(fake, {"DOOR.SYS"});

  const Replaced result = replaceIn(folder, "DOOR.SYS", kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(result.way, WaySeen::rename);
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
  EXPECT_NE(fake.find("DOOR.SYS")->inode, oldInode) << "not renamed into place";
  EXPECT_EQ(metadataOf(fake, "DOOR.SYS"), before);
  ASSERT_EQ(fake.created.size(), 1u);
  // The old mode 04750 gives nothing to other users, so the temporary has to start out owner-only;
  // a wider mode would show the new text until the metadata was applied. Compare the new-file
  // test, where the same flag must be false.
  EXPECT_TRUE(fake.created[0].second) << "the temporary file was readable by all meanwhile";
  // Windows can refuse to replace a file that is still open, so the handle on the old one has to
  // be closed first.
  EXPECT_FALSE(fake.renamedWhileOpen) << "the old file was still open at the rename";
  EXPECT_FALSE(fake.renamedUnsynced);
  EXPECT_FALSE(fake.find(".")->dirty) << "the folder was not synced after the rename";
  EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});
}

// The way a file on each kind of folder is replaced, and that it comes out
// with its bytes and with all it carried, either way.
struct WayCase {
  const char* name;
  // Kept apart from withFile because it changes the folder or the platform, which must already
  // behave that way when the file is added, while withFile alters the file itself and needs it to
  // exist.
  std::function<void(FakePlatform&)> setUp;  // before the file is made
  std::function<void(FakePlatform&)> withFile;
  // Picks the 14-byte kNewSameSize instead of the 31-byte kNew as the text to write.
  bool sameSize;
  WaySeen way;
};

// The table fixes one rule: a rename is used when the new file can be given all that the old one
// carried, and the file is rewritten in place when it cannot or when the folder does not let the
// rename happen. Having no owners or attributes at all still allows the rename, since nothing is
// lost.
TEST(ReplacingWaysTest, EachFolderGetsItsWayAndTheFileKeepsWhatItCarried) {
  const auto none = [](FakePlatform&) {};
  const auto owner1000 = [](FakePlatform& fake) { fake.find("DOOR.SYS")->owner = 1000; };
  // A rename would move only DOOR.SYS to the new file and leave DOOR.BAK on the old one, so a file
  // with two names has to be rewritten in place.
  const auto twoNames = [](FakePlatform& fake) { fake.addName("DOOR.SYS", "DOOR.BAK"); };
  // Bundles limits that have to be met together. Since a truncate to the present size is refused,
  // a 14-byte rewrite of the 14-byte file must do without one, and since unsynced data reads as
  // zeros, nothing may be verified by reading it back.
  const auto fat = [](FakePlatform& fake) {
    fake.noOwners = true;
    fake.noXattrs = true;
    fake.readBackZeros = true;
    fake.truncateToSameSizeRefused = true;
  };
  const WayCase cases[] = {
      {"a plain folder", none, none, false, WaySeen::rename},
      {"chmod ignored, the old mode not the new file's",
       [](FakePlatform& f) { f.ignoresChmod = true; }, none, false, WaySeen::inPlace},
      {"chown ignored, another owner", [](FakePlatform& f) { f.ignoresChown = true; }, owner1000,
       false, WaySeen::inPlace},
      {"every file showing one forced owner", [](FakePlatform& f) { f.forcedOwner = 1000; }, none,
       false, WaySeen::inPlace},
      {"an append-only folder", [](FakePlatform& f) { f.find(".")->appendOnly = true; }, none,
       false, WaySeen::inPlace},
      {"a default ACL that can be removed", [](FakePlatform& f) { f.folderAddsDefaultAcl = true; },
       none, false, WaySeen::rename},
      {"a default ACL that stays",
       [](FakePlatform& f) {
         // The folder gives new files an ACL that the old file does not have. If it can be
         // removed, the temporary can still match and be renamed; once it stays, as here, only the
         // old file itself keeps the right metadata.
         f.folderAddsDefaultAcl = true;
         f.defaultAclStays = true;
       },
       none, false, WaySeen::inPlace},
      {"no owners, the owner matching", [](FakePlatform& f) { f.noOwners = true; }, none, false,
       WaySeen::rename},
      {"no extended attributes", [](FakePlatform& f) { f.noXattrs = true; }, none, false,
       WaySeen::rename},
      {"the folder refuses new names", [](FakePlatform& f) { f.refuseCreateIn.insert("."); }, none,
       false, WaySeen::inPlace},
      {"the rename refused", [](FakePlatform& f) { f.refuseRename = true; }, none, false,
       WaySeen::inPlace},
      {"two names", none, twoNames, false, WaySeen::inPlace},
      {"FAT, same size", fat, none, true, WaySeen::rename},
      {"FAT, same size, the rename refused",
       [&](FakePlatform& f) {
         // The local lambda fat is captured by reference, which is sound because the rows are
         // called only inside this test.
         fat(f);
         f.refuseRename = true;
       },
       none, true, WaySeen::inPlace},
      {"FAT, the rename refused, unsynced data reads as zeros",
       [&](FakePlatform& f) {
         // Here 31 bytes go over 14, so unlike the row before the file grows and the refusal of a
         // same-size truncate does not come into play.
         fat(f);
         f.refuseRename = true;
       },
       none, false, WaySeen::inPlace},
      {"in place, a write clearing set-id bits and a capability",
       [](FakePlatform& f) {
         f.writeClearsSetId = true;
         f.writeClearsCapability = true;
       },
       [&](FakePlatform& f) {
         twoNames(f);
         // 06755 is set-user-id and set-group-id over 0755. Both bits and the capability are
         // cleared by the write in place, so they have to be put back after it for the metadata to
         // compare equal.
         f.find("DOOR.SYS")->mode = 06755;
         f.find("DOOR.SYS")->attributes["security.capability"] = "cap_net_bind_service";
       },
       false, WaySeen::inPlace},
  };
  for (const WayCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    // The order matters: the folder's behaviour first, then the file, then what is special about
    // the file, and only then the snapshot it is compared with.
    row.setUp(fake);
    fake.addFile("DOOR.SYS", kOld, 0644);
    row.withFile(fake);
    const Metadata before = metadataOf(fake, "DOOR.SYS");
    const std::uint64_t oldInode = fake.find("DOOR.SYS")->inode;
    Folder folder(fake, {"DOOR.SYS"});
    const std::string& bytes = row.sameSize ? kNewSameSize : kNew;

    const Replaced result = replaceIn(folder, "DOOR.SYS", bytes);
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(result.way, row.way);
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), bytes);
    // Compares two booleans: the inode must be the old one exactly when the row expects a rewrite
    // in place. This checks the way independently of the counters used by replaceIn.
    EXPECT_EQ(fake.find("DOOR.SYS")->inode == oldInode, row.way == WaySeen::inPlace);
    EXPECT_EQ(metadataOf(fake, "DOOR.SYS"), before);
    EXPECT_FALSE(fake.find("DOOR.SYS")->dirty) << "not synced";
    EXPECT_FALSE(readAfterWrite(fake)) << "what was written was read back";
    EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});
    // Only rows with a second name have this file. Both names lead to one node, so the new text
    // must show under either.
    if (fake.find("DOOR.BAK") != nullptr) {
      EXPECT_EQ(fake.bytesOf("DOOR.BAK"), bytes);
    }
  }
}

// The name chosen for the temporary is occupied by the hook just before the first create. The
// replacement has to try another name and must neither write nor remove the file it ran into.
TEST(ReplacingExistingFileTest, ANameTakenMeanwhileGetsAnotherSuffixAndIsLeftAlone) {
  FakePlatform fake;
  fake.addFile("DOOR.SYS", kOld);
  std::string taken;
  fake.at(Primitive::create, 1, [&](const std::string& path) {
    taken = normalPath(path);
    fake.addFile(path, "another run's");
  });
  Folder folder(fake, {"DOOR.SYS"});
  const Replaced result = replaceIn(folder, "DOOR.SYS", kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(result.way, WaySeen::rename);
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
  ASSERT_GE(fake.created.size(), 2u);
  // The second create has to use a different name from the one taken; trying the same one again
  // would meet the same file.
  EXPECT_NE(normalPath(fake.created[1].first), taken);
  EXPECT_EQ(fake.bytesOf(taken), "another run's");
}

// An existing file in such a folder is rewritten in place, as the table above has it. With no file
// there is nothing to fall back on, so the call must report an error and leave the folder empty.
TEST(ReplacingExistingFileTest, AFolderRefusingNewNamesFailsForAFileThatIsNotThere) {
  FakePlatform fake;
  fake.refuseCreateIn.insert(".");
  Folder folder(fake, {"DOOR.SYS"});
  const Replaced result = replaceIn(folder, "DOOR.SYS", kNew);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(fake.namesIn(), std::vector<std::string>{});
}

// Names that another user may have made in a sticky folder to point a
// root run at a file elsewhere.
struct PlantedName {
  const char* name;
  std::uint32_t folderMode;
  std::uint32_t folderOwner;
  std::uint32_t linkOwner;  // a symbolic link; 0xffff: a second hard link instead
  // Searched for within the reason of the error, so it may be just a part of the message.
  const char* refusal;      // null where the file is replaced
  // Last and defaulted so that only the rows run by a user other than 0 need to give it.
  std::uint32_t runUser = 0;
};

// The outcome for a symbolic link depends on its owner, the run's user and the folder. With mode
// 0775, folder owner 2000 and link owner 1000, a run by 0 is refused, since the group could have
// planted the link; with 0755 the same link is followed. Root's link is followed by user 3000 in
// the 0775 folder but refused in the 01777 one, where owner 0 is neither the run's user nor the
// folder's owner.
TEST(ReplacingLinksTest, FollowedOrRefusedAsTheKernelsProtectedLinkRulesSay) {
  constexpr std::uint32_t kHardLink = 0xffff;
  const PlantedName cases[] = {
      {"several names in a sticky world-writable folder", 01777, 0, kHardLink, "several names"},
      {"several names in a plain folder", 0755, 0, kHardLink, nullptr},
      {"another user's link in a sticky world-writable folder", 01777, 0, 1000,
       "refusing a link of another user in a shared folder"},
      {"the run's own link there", 01777, 0, 0, nullptr},
      {"the folder owner's link there", 01777, 1000, 1000, nullptr},
      {"another user's link in a sticky folder not world-writable", 01775, 0, 1000,
       "refusing a link of another user in a shared folder"},
      {"another user's link in a world-writable folder not sticky", 0777, 0, 1000,
       "refusing a link of another user in a shared folder"},
      {"another user's link in a group-writable folder", 0775, 2000, 1000,
       "refusing a link of another user in a shared folder"},
      {"another user's link in a folder only its owner writes", 0755, 2000, 1000, nullptr},
      {"root's link in a group-writable folder, run by another user", 0775, 2000, 0, nullptr, 3000},
      // As the kernel's rule has it there.
      {"root's link in a sticky world-writable folder, run by another user", 01777, 2000, 0,
       "refusing a link of another user in a shared folder", 3000},
  };
  for (const PlantedName& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.runUser = row.runUser;
    fake.find(".")->mode = row.folderMode;
    fake.find(".")->owner = row.folderOwner;
    fake.addFolder("game", 0755);
    // Names the path at which the replaced file is looked for afterwards: the real file for a
    // symbolic link, the planted name itself for a hard link.
    std::string target = "game/DOOR.SYS";
    fake.addFile(target, kOld);
    if (row.linkOwner == kHardLink) {
      // A second hard link shares the node, so the bytes under both paths change or stay together.
      fake.addName(target, "DOOR.SYS");
      target = "DOOR.SYS";
    } else {
      fake.addLink("DOOR.SYS", target).owner = row.linkOwner;
    }
    const std::uint64_t inode = fake.find(target)->inode;
    Folder folder(fake, {"DOOR.SYS"});

    const Replaced result = replaceIn(folder, "DOOR.SYS", kNew);
    if (row.refusal != nullptr) {
      ASSERT_TRUE(result.error);
      EXPECT_TRUE(contains(result.error->reason(), row.refusal)) << result.error->what();
      EXPECT_EQ(fake.bytesOf(target), kOld);
      // A refusal has to come before the first write; unchanged bytes alone would not show that
      // nothing had been written and put back.
      EXPECT_EQ(fake.calls(Primitive::writeAt), 0);
    } else {
      ASSERT_FALSE(result.error) << result.error->what();
      // For a hard link this and the next check look at two names of one node; for a symbolic link
      // they are the same path.
      EXPECT_EQ(fake.bytesOf(target), kNew);
      EXPECT_EQ(fake.bytesOf("game/DOOR.SYS"), kNew);
      if (row.linkOwner == kHardLink) {
        EXPECT_EQ(result.way, WaySeen::inPlace);
      } else {
        // The link is followed and the file it leads to is replaced by a rename in its own folder,
        // so the inode there changes.
        EXPECT_EQ(result.way, WaySeen::rename);
        EXPECT_NE(fake.find(target)->inode, inode);
      }
    }
    if (row.linkOwner != kHardLink) {
      // The link must still be a link with its old target text. A rename over the planted name
      // would have turned it into a regular file.
      EXPECT_EQ(fake.find("DOOR.SYS")->kind, Kind::link);
      EXPECT_EQ(fake.find("DOOR.SYS")->bytes, "game/DOOR.SYS");
    }
    EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});
    // The temporary is a sibling of the file that is really replaced, so the folder of the target
    // has to be searched as well as the one holding the link.
    EXPECT_EQ(fake.temporariesOf("DOOR.SYS", "game"), std::vector<std::string>{});
  }
}

// DOOR.SYS leads to game/door.lnk, whose own text is again DOOR.SYS. Read from the folder game
// that means game/DOOR.SYS; read from the starting folder it would lead back to the first link and
// go round without end.
TEST(ReplacingLinksTest, EachLinkInAChainIsReadFromItsOwnFolder) {
  FakePlatform fake;
  fake.addFolder("game");
  fake.addFile("game/DOOR.SYS", kOld);
  fake.addLink("game/door.lnk", "DOOR.SYS");
  fake.addLink("DOOR.SYS", "game/door.lnk");
  Folder folder(fake, {"DOOR.SYS"});
  const Replaced result = replaceIn(folder, "DOOR.SYS", kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  EXPECT_EQ(fake.bytesOf("game/DOOR.SYS"), kNew);
  EXPECT_EQ(fake.find("DOOR.SYS")->kind, Kind::link);
  EXPECT_EQ(fake.find("game/door.lnk")->kind, Kind::link);
  EXPECT_EQ(fake.temporariesOf("DOOR.SYS", "game"), std::vector<std::string>{});
}

// What another program may do to the file between its reading and its
// replacement.
struct ChangeCase {
  // Goes into SCOPED_TRACE, and one test also searches it for the words "keeps no times" to leave
  // a case out, so rewording it can change what runs.
  const char* name;
  std::function<void(FakePlatform&)> change;
};

// The cases run from the easiest change to notice to the hardest: first the length differs, then
// only the times and bytes, then only the bytes, then the file's identity. A check that looks at
// fewer properties passes the early rows and fails a later one.
const ChangeCase kChanges[] = {
    {"a longer file", [](FakePlatform& f) { f.writeFile("DOOR.SYS", kOld + "more\r\n"); }},
    {"the same size, other bytes", [](FakePlatform& f) { f.writeFile("DOOR.SYS", kNewSameSize); }},
    {"the same size and times, other bytes (a file system that keeps no times)",
     [](FakePlatform& f) {
       // Taken as a copy, not a reference, because the write that follows moves the times that are
       // put back afterwards.
       const FakePlatform::Node old = *f.find("DOOR.SYS");
       f.writeFile("DOOR.SYS", kNewSameSize);
       FakePlatform::Node& node = *f.find("DOOR.SYS");
       // With both times put back, the length and the node are the same as before, so only a
       // comparison of the contents can tell the two versions apart.
       node.changed = old.changed;
       node.modified = old.modified;
     }},
    {"another file of the same size and times",
     [](FakePlatform& f) {
       const FakePlatform::Node old = *f.find("DOOR.SYS");
       // Removing the file and adding it again makes a new node, which differs from the file that
       // was read even though its size and times agree.
       f.remove("DOOR.SYS");
       FakePlatform::Node& other = f.addFile("DOOR.SYS", kNewSameSize);
       other.changed = old.changed;
       other.modified = old.modified;
     }},
    // sameFile comparing numbers alone would take it for the file read.
    {"another file with the same number, size and times on another device",
     [](FakePlatform& f) {
       const FakePlatform::Node old = *f.find("DOOR.SYS");
       FakePlatform::Node& other = f.swapIn("DOOR.SYS", kNewSameSize);
       other.device = old.device + 1;
       other.inode = old.inode;
       other.changed = old.changed;
       other.modified = old.modified;
     }},
};

TEST(ReplacingWhatWasReadTest, AFileChangedSinceItWasReadIsNotOpened) {
  for (const ChangeCase& row : kChanges) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.addFile("DOOR.SYS", kOld);
    Folder folder(fake, {"DOOR.SYS"});
    AsRead read = readThrough(folder, "DOOR.SYS");
    // Moves the clock on so that the change gets a later time than the reading; the cases that
    // need equal times set them back themselves.
    fake.tick();
    row.change(fake);
    // What the other program left is recorded after the change and must still be there after the
    // refused replacement.
    const std::string board = fake.bytesOf("DOOR.SYS");

    const Replaced result = replaceIn(folder, "DOOR.SYS", kNew, std::move(read));
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(contains(result.error->reason(), "the file changed since it was read"))
        << result.error->what();
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), board);
    EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});
  }
}

// Without the record of the reading, a missing file would simply be made new. With it, the absence
// counts as a change, and neither the file nor a temporary may appear.
TEST(ReplacingWhatWasReadTest, AFileRemovedSinceItWasReadIsNotMadeAgain) {
  FakePlatform fake;
  fake.addFile("DOOR.SYS", kOld);
  Folder folder(fake, {"DOOR.SYS"});
  AsRead read = readThrough(folder, "DOOR.SYS");
  fake.remove("DOOR.SYS");
  const Replaced result = replaceIn(folder, "DOOR.SYS", kNew, std::move(read));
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
    Folder folder(fake, {"DOOR.SYS"});
    AsRead read = readThrough(folder, "DOOR.SYS");
    fake.tick(kHour);
    // The second argument false moves the change time and leaves the time of the data alone, which
    // is the difference this test is about.
    if (statusChanged) fake.changed(*fake.find("DOOR.SYS"), false);
    const Replaced result = replaceIn(folder, "DOOR.SYS", kNew, std::move(read));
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
    std::optional<Primitive> at;  // the call the board writes just before, else before the run
  };
  const WayOf ways[] = {
      {"whole", [](FakePlatform&) {}, std::nullopt},
      {"whole, at the temporary's sync", [](FakePlatform&) {}, Primitive::sync},
      // What came out of the swap is the board's file: it goes back.
      {"whole, just before the swap", [](FakePlatform&) {}, Primitive::exchange},
      {"in place, two names", [](FakePlatform& f) { f.addName("DOOR.SYS", "DOOR.BAK"); },
       std::nullopt},
      {"in place, the rename refused", [](FakePlatform& f) { f.refuseRename = true; },
       std::nullopt},
  };
  for (const WayOf& way : ways) {
    for (const ChangeCase& change : kChanges) {
      // Only the bytes would tell, read just before the swap: a file system
      // that keeps no times has no swap either.
      if (way.at == Primitive::exchange &&
          std::string(change.name).find("keeps no times") != std::string::npos) {
        // An exchange of two names lets the file that came out be examined after the swap, but
        // only by its identity, size and times. When those all agree there is nothing left to
        // notice, so this pair is not tried.
        continue;
      }
      SCOPED_TRACE(std::string(way.name) + ": " + change.name);
      FakePlatform fake;
      fake.addFile("DOOR.SYS", kOld);
      way.setUp(fake);
      Folder folder(fake, {"DOOR.SYS"});
      AsRead read = readThrough(folder, "DOOR.SYS");
      std::string board;
      // Shared by both timings: moves the clock, makes the change and records the bytes that have
      // to survive.
      const auto boardWrites = [&] {
        fake.tick();
        change.change(fake);
        board = fake.bytesOf("DOOR.SYS");
      };
      if (way.at) {
        // The number counts calls of that primitive from the making of the fake, so 1 means the
        // first sync or exchange. The lambda refers to locals of this iteration, which outlive the
        // replacement.
        fake.at(*way.at, 1, [&](const std::string&) { boardWrites(); });
      } else {
        boardWrites();
      }
      const Replaced result = replaceIn(folder, "DOOR.SYS", kNew, std::move(read));
      // If the hook's call never came, board would still be empty and the checks below would prove
      // nothing about the timing.
      ASSERT_FALSE(board.empty()) << "the board never wrote";
      // Only the presence of an error is required, because the reason may differ with the point at
      // which the change is noticed.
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
  Folder folder(fake, {"DOOR.SYS"});
  SeqFile file(folder);
  file.openInput("DOOR.SYS");
  EXPECT_EQ(file.readLine(), "COM1:");
  // The third line is left unread on purpose: closing the input early must not stop the later
  // output from being checked against the file.
  EXPECT_EQ(file.readLine(), "19200");
  file.close();
  file.openOutput("DOOR.SYS");
  file.writeLine("COM2:");
  fake.tick();
  fake.writeFile("DOOR.SYS", "the next caller\r\n");
  EXPECT_THROW(file.commit(), TextIoError);
  // Whether close throws again is left open; either outcome passes. What counts is that the object
  // ends up closed and can be opened again below.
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
  // No commit is called here, so close has to hand the line over itself. writeLine adds the
  // carriage return and line feed seen in the expected bytes.
  file.close();
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), "COM2:\r\n");
}

// The check is made where the lines are handed over: the commit fails and
// the board's file stays.
TEST(ReplacingWhatWasReadTest, SeqFileRefusesToReplaceAFileChangedSinceItWasRead) {
  FakePlatform fake;
  fake.addFile("DOOR.SYS", "COM1:\r\n");
  Folder folder(fake, {"DOOR.SYS"});
  SeqFile file(folder);
  file.openInput("DOOR.SYS");
  file.readLine();
  file.close();
  fake.tick();
  fake.writeFile("DOOR.SYS", "COM3:\r\n");
  file.openOutput("DOOR.SYS");
  file.writeLine("COM2:");
  try {
    file.close();
    // Reached only if close returns normally, which would mean that the changed file had been
    // replaced.
    ADD_FAILURE() << "replaced";
  } catch (const TextIoError& error) {
    EXPECT_TRUE(contains(error.reason(), "the file changed since it was read")) << error.what();
  }
  EXPECT_EQ(file.state(), SeqFile::State::closed);
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), "COM3:\r\n");
  // No create and no write at all: the change was noticed before a temporary was made, so there
  // was nothing to clean up.
  EXPECT_EQ(fake.calls(Primitive::create), 0);
  EXPECT_EQ(fake.calls(Primitive::writeAt), 0);
}

// Every primitive failed once, at each of its calls in a run: the run
// either succeeds, or says it failed and leaves the old file (or, past the
// rename, the new one), never a mix, a temporary file or a silent loss.
struct FaultScenario {
  const char* name;
  std::function<void(FakePlatform&)> setUp;
  // True for a file made under its own name as well, since the test compares it with whether the
  // way was anything other than a rename.
  bool inPlace;
};

// The Folder is built inside the try because the primitive made to fail may already be called
// while it is constructed or while it looks up the name. In that case result keeps its default way
// and only the error is set.
void runOnce(FakePlatform& fake, Replaced& result) {
  try {
    Folder folder(fake, {"DOOR.SYS"});
    result = replaceIn(folder, folder.existingName("DOOR.SYS", "cannot create"), kNew);
  } catch (const TextIoError& error) {
    result.error = error;
  }
}

// These lambdas run inside the tests, and kOld is defined earlier in the same file, so it is
// initialised before anything here can use it.
const FaultScenario kFaultScenarios[] = {
    {"a new file", [](FakePlatform&) {}, false},
    {"an existing file", [](FakePlatform& f) { f.addFile("DOOR.SYS", kOld); }, false},
    {"an existing file with a stale temporary",
     [](FakePlatform& f) {
       f.addFile("DOOR.SYS", kOld);
       // Dated two hours before the fake's clock, so it looks like the leftover of an earlier run
       // and not the work of one still going on.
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
    {"a new file in an append-only folder", [](FakePlatform& f) { f.find(".")->appendOnly = true; },
     true},
    {"only an open tells whether the file may be written",
     [](FakePlatform& f) {
       f.mayWriteUnknown = true;
       f.addFile("DOOR.SYS", kOld);
     },
     false},
};

// A run without failures first counts the calls of each primitive; then a fresh fake is made for
// each call with just that one failing. If the clean run writes three times, for example, the
// scenario is run three more times, failing the first, the second and the third write.
TEST(ReplacingFaultsTest, EachPrimitiveFailingOnceFailsCleanlyOrNotAtAll) {
  for (const FaultScenario& scenario : kFaultScenarios) {
    FakePlatform clean;
    scenario.setUp(clean);
    Replaced cleanResult;
    runOnce(clean, cleanResult);
    ASSERT_FALSE(cleanResult.error) << scenario.name << ": " << cleanResult.error->what();
    // Guards the table itself: if a scenario stopped taking the way it names, its failures would
    // be injected into the wrong steps.
    ASSERT_EQ(cleanResult.way != WaySeen::rename, scenario.inPlace) << scenario.name;

    // Relies on the order of the enumeration: only primitives declared before pause are made to
    // fail, so the position of a new one decides whether it is covered.
    for (int primitive = 0; primitive < static_cast<int>(Primitive::pause); ++primitive) {
      const auto failing = static_cast<Primitive>(primitive);
      for (int nth = 1; nth <= clean.calls(failing); ++nth) {
        SCOPED_TRACE(std::string(scenario.name) + ", " + testing_support::primitiveName(failing) +
                     " #" + std::to_string(nth));
        FakePlatform fake;
        scenario.setUp(fake);
        const bool existed = fake.find("DOOR.SYS") != nullptr;
        // Without an old file this stays a default value, and it is compared only where existed is
        // true.
        const Metadata before = existed ? metadataOf(fake, "DOOR.SYS") : Metadata{};
        fake.failAt(failing, nth);
        Replaced result;
        runOnce(fake, result);

        // A sweep cut short may leave an earlier run's file; never one of this run.
        std::vector<std::string> left = fake.temporariesOf("DOOR.SYS");
        // The leftover planted by the scenario is taken out of the list first, because a failed
        // listing or removal may rightly leave it there.
        left.erase(std::remove(left.begin(), left.end(), "DOOR.SYS.tmp-abcdef"), left.end());
        // When the failing call is a removal, the run's own temporary may be what could not be
        // removed, so its presence proves nothing.
        if (failing != Primitive::remove) {
          EXPECT_EQ(left, std::vector<std::string>{});
        }
        // A create that failed may have failed because the name belongs to someone else. Cleaning
        // up by name after it would delete a file that this run does not own, so no removal may
        // carry the path of a failed create.
        for (const FakePlatform::Call& call : fake.log) {
          if (call.primitive != Primitive::create || !call.failed) continue;
          for (const FakePlatform::Call& removal : fake.log) {
            EXPECT_FALSE(removal.primitive == Primitive::remove &&
                         normalPath(removal.path) == normalPath(call.path))
                << "removed " << call.path << ", which it never made";
          }
        }
        // A failure may also be absorbed, for instance by falling back to another way. Then the
        // result has to be as good as that of a clean run: new bytes, synced, with the old
        // metadata.
        if (!result.error) {
          ASSERT_NE(fake.find("DOOR.SYS"), nullptr);
          EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew) << "a silent loss";
          EXPECT_FALSE(fake.find("DOOR.SYS")->dirty) << "success shown, but never synced";
          // The folder's entry changes with a rename, so only then is a folder sync required; a
          // rewrite in place leaves the entry as it was.
          if (fake.renamesDone > 0) {
            EXPECT_FALSE(fake.find(".")->dirty) << "folder unsynced";
          }
          if (existed) {
            EXPECT_EQ(metadataOf(fake, "DOOR.SYS"), before);
          }
        } else if (failing == Primitive::folderSync && fake.renamesDone > 0) {
          // The new file has its name; only its durability is not known.
          EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
        } else if (existed) {
          // Rolled back, in place too: the old bytes written back over the
          // new ones.
          EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kOld);
          // The metadata has to be back as well, as a rewrite in place may have altered it before
          // the failure.
          EXPECT_EQ(metadataOf(fake, "DOOR.SYS"), before);
        } else if (!fake.find(".")->appendOnly) {
          // A folder that keeps every name keeps a new file cut short too.
          EXPECT_EQ(fake.find("DOOR.SYS"), nullptr);
        }
      }
    }
  }
}

// A rewrite in place must leave the old text until the new one is over
// it: a cut to zero before the write would leave an empty file when the
// write fails.
// A rewrite in place keeps the old bytes until the new ones are over them,
// and one that fails once some of it is written (the cut to a shorter
// length refused) puts the old bytes back.
TEST(ReplacingInPlaceTest, TheOldBytesStayUntilOverwrittenAndComeBackAfterAPartFailure) {
  // Three copies make 42 bytes against the 31 of kNew, so the rewrite has to cut off 11 bytes and
  // the truncate made to fail below is certain to be needed.
  const std::string longOld = kOld + kOld + kOld;
  {
    FakePlatform fake;
    fake.addFile("DOOR.SYS", longOld);
    fake.addName("DOOR.SYS", "DOOR.BAK");
    std::string seenAtTheWrite;
    // The hook runs just before the first write and records what the file holds then. A truncate
    // made before it would show up here as missing bytes.
    fake.at(Primitive::writeAt, 1,
            [&](const std::string&) { seenAtTheWrite = fake.bytesOf("DOOR.SYS"); });
    Folder folder(fake, {"DOOR.SYS"});
    const Replaced result = replaceIn(folder, "DOOR.SYS", kNew);
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(result.way, WaySeen::inPlace);
    EXPECT_EQ(seenAtTheWrite, longOld) << "cut before the new bytes were written";
  }
  {
    FakePlatform fake;
    fake.addFile("DOOR.SYS", longOld);
    fake.addName("DOOR.SYS", "DOOR.BAK");
    // At this point the file holds the 31 new bytes followed by the last 11 old ones, which is
    // neither text. The error alone is not enough; the old 42 bytes have to be written back and
    // synced.
    fake.failAt(Primitive::truncate, 1);
    Folder folder(fake, {"DOOR.SYS"});
    const Replaced result = replaceIn(folder, "DOOR.SYS", kNew);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), longOld) << "the new text over the old one's end";
    EXPECT_FALSE(fake.find("DOOR.SYS")->dirty) << "put back, but not synced";
  }
}

TEST(ReplacingInPlaceTest, AWriteFailingInPlaceLeavesTheOldBytes) {
  for (const FaultScenario& scenario : kFaultScenarios) {
    FakePlatform clean;
    scenario.setUp(clean);
    // Keeps the scenarios in which an existing file is rewritten. The one in the append-only
    // folder is marked inPlace too but has no old bytes to keep.
    if (!scenario.inPlace || clean.find("DOOR.SYS") == nullptr) continue;
    SCOPED_TRACE(scenario.name);
    Replaced cleanResult;
    runOnce(clean, cleanResult);
    ASSERT_FALSE(cleanResult.error) << cleanResult.error->what();
    ASSERT_EQ(cleanResult.way, WaySeen::inPlace);

    FakePlatform fake;
    scenario.setUp(fake);
    // The clean run gives the number of the last write. Earlier writes may go to a temporary
    // sibling, when the rename is tried first, so failing the first one would not always reach the
    // file itself.
    fake.failAt(Primitive::writeAt, clean.calls(Primitive::writeAt));
    Replaced result;
    runOnce(fake, result);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kOld);
    if (fake.find("DOOR.BAK") != nullptr) {
      EXPECT_EQ(fake.bytesOf("DOOR.BAK"), kOld);
    }
    EXPECT_EQ(fake.temporariesOf("DOOR.SYS"), std::vector<std::string>{});
  }
}

// Three files are replaced through one Folder, each with an old leftover beside it. The leftovers
// have to be found from a single listing, so the cost does not grow with the number of files.
TEST(ReplacingFolderTest, TheFolderIsListedOnceForTheRun) {
  FakePlatform fake;
  for (const char* name : {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"}) {
    fake.addFile(name, kOld);
    // Two hours old by the fake's clock, so the replacement of the file beside it is expected to
    // sweep it away.
    fake.addFile(std::string(name) + ".tmp-abcdef", "left").modified = fake.clock - 2 * kHour;
  }
  Folder folder(fake, {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"});
  for (const char* name : {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"}) {
    const Replaced result = replaceIn(folder, folder.existingName(name, "cannot create"), kNew);
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(fake.bytesOf(name), kNew);
    EXPECT_EQ(fake.temporariesOf(name), std::vector<std::string>{}) << name;
  }
  EXPECT_EQ(fake.calls(Primitive::list), 1);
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
  Folder folder(fake, {"REGIONS.DAT"});
  // The call number is taken from the current count because building the Folder may already have
  // opened something; this aims at the next open from here on.
  fake.at(Primitive::open, fake.calls(Primitive::open) + 1, [&](const std::string&) {
    fake.rename("REGIONS.DAT", "saved");
    fake.addName("X", "REGIONS.DAT");
    // Registered from inside the first hook so that it falls on the first look after the open. The
    // name leads to X only for the open and is back on the old file when it is examined.
    fake.at(Primitive::lookAt, fake.calls(Primitive::lookAt) + 1,
            [&](const std::string&) { fake.rename("saved", "REGIONS.DAT"); });
  });
  const Replaced result = replaceIn(folder, "REGIONS.DAT", kNew);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(contains(result.error->reason(), "the file changed")) << result.error->what();
  EXPECT_EQ(fake.bytesOf("X"), theirs);
  // The second name still leads to the original file, which has to be untouched as well: the run
  // stops and does not write to either file.
  EXPECT_EQ(fake.bytesOf("regions-link"), kOld);
}

// Kernel overlayfs copies a lower-layer file up when it is first opened
// for writing: its names then lead to a new file with the same bytes,
// length and data time, which is still the file that was read. A file
// really put in its place meanwhile is not.
TEST(ReplacingOverlayTest, ACopyUpOnOpeningForWritingIsTheSameFile) {
  struct Case {
    const char* name;
    bool twoNames;
    bool mayWriteUnknown;
    bool read;
  };
  const Case cases[] = {
      {"two names, read first (tolvek)", true, false, true},
      {"two names, not read (kazsetup)", true, false, false},
      {"one name, only an open tells whether it may be written", false, true, true},
      {"two names, only an open tells whether it may be written", true, true, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.mayWriteUnknown = row.mayWriteUnknown;
    fake.addFile("DOOR.SYS", kOld).lowerLayer = true;
    if (row.twoNames) fake.addName("DOOR.SYS", "DOOR.BAK");
    const std::uint64_t lower = fake.find("DOOR.SYS")->inode;
    Folder folder(fake, {"DOOR.SYS"});
    std::optional<AsRead> read;
    // Left empty otherwise, so that replaceFile gets no record of a reading and has to recognise
    // the copy without one.
    if (row.read) read = readThrough(folder, "DOOR.SYS");
    const Replaced result = replaceIn(folder, "DOOR.SYS", kNew, std::move(read));
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
    EXPECT_NE(fake.find("DOOR.SYS")->inode, lower) << "never copied up";
    if (row.twoNames) {
      EXPECT_EQ(result.way, WaySeen::inPlace);
      EXPECT_EQ(fake.bytesOf("DOOR.BAK"), kNew);
    }
  }
}

// The counterpart of the copy-up test: the inode changes at the open here too, but because another
// file was put there. A different length gives that away at once; with equal length and time only
// the bytes that were read can.
TEST(ReplacingOverlayTest, AnotherFilePutInPlaceAtTheOpenForWritingIsNotWritten) {
  struct Case {
    const char* name;
    bool sameSizeAndTime;
    const char* reason;
  };
  const Case cases[] = {
      {"another length", false, "the file changed while it was opened"},
      {"the same length and data time, other bytes", true, "the file changed since it was read"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.addFile("DOOR.SYS", kOld);
    fake.addName("DOOR.SYS", "DOOR.BAK");
    Folder folder(fake, {"DOOR.SYS"});
    AsRead read = readThrough(folder, "DOOR.SYS");
    std::string swapped;
    // Counted from the present number of opens, since readThrough has already opened the file
    // once; the swap falls on the first open made by the replacement.
    fake.at(Primitive::open, fake.calls(Primitive::open) + 1, [&](const std::string&) {
      const FakePlatform::Node old = *fake.find("DOOR.SYS");
      swapped = row.sameSizeAndTime ? kNewSameSize : kOld + "more\r\n";
      FakePlatform::Node& other = fake.swapIn("DOOR.SYS", swapped);
      // Copies only the time of the data, so the new node looks just like one that an overlay
      // would have made.
      if (row.sameSizeAndTime) other.modified = old.modified;
    });
    const Replaced result = replaceIn(folder, "DOOR.SYS", kNew, std::move(read));
    ASSERT_FALSE(swapped.empty()) << "never opened for writing";
    ASSERT_TRUE(result.error) << "another file was written";
    // Compared in full, because the two reasons tell which check caught the swap: the one at the
    // open or the one against the bytes read.
    EXPECT_EQ(result.error->reason(), row.reason);
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), swapped);
    // The swap moved only the name DOOR.SYS, so the second name still shows the original file,
    // which must not have been written either.
    EXPECT_EQ(fake.bytesOf("DOOR.BAK"), kOld);
  }
}

#ifndef _WIN32
// A signal that would end the run waits from before a temporary file
// exists (one between its creation and its registering would leave it),
// until the folder's sync has made the new name durable; while a new file
// made under its own name or a file rewritten in place is not yet whole;
// and while a caller holds a set of files together.
TEST(ReplacingSignalsTest, HeldFromBeforeANewFileExistsUntilItIsWhole) {
  // The checks below read the signal state of the process, so a SIGTERM already held on entry
  // would let them pass without any hold by the code under test.
  ASSERT_FALSE(testing_support::signalsHeld()) << "the test runner holds SIGTERM itself";
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setUp;
    WaySeen way;
    std::vector<Primitive> held;  // each call of these
  };
  const Case cases[] = {
      {"a temporary sibling renamed",
       [](FakePlatform& f) { f.addFile("DOOR.SYS", kOld); },
       WaySeen::rename,
       {Primitive::create, Primitive::writeAt, Primitive::sync, Primitive::exchange,
        Primitive::folderSync}},
      {"a new file under its own name",
       [](FakePlatform& f) { f.find(".")->appendOnly = true; },
       WaySeen::createItself,
       {Primitive::create, Primitive::writeAt, Primitive::sync, Primitive::folderSync}},
      {"in place",
       [](FakePlatform& f) {
         // The 42 bytes make the truncate necessary for the 31-byte text; with a shorter old file
         // the list of held calls would contain one that never happens.
         f.addFile("DOOR.SYS", kOld + kOld + kOld);
         f.addName("DOOR.SYS", "DOOR.BAK");
       },
       WaySeen::inPlace,
       {Primitive::writeAt, Primitive::truncate, Primitive::applyMetadata, Primitive::sync}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    row.setUp(fake);
    Folder folder(fake, {"DOOR.SYS"});
    const Replaced result = replaceIn(folder, "DOOR.SYS", kNew);
    ASSERT_FALSE(result.error) << result.error->what();
    EXPECT_EQ(result.way, row.way);
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), kNew);
    for (const Primitive primitive : row.held) {
      const auto calls = fake.callsOf(primitive);
      // An empty list would let the loop below pass without checking a single call.
      EXPECT_FALSE(calls.empty()) << testing_support::primitiveName(primitive);
      for (const FakePlatform::Call& call : calls) {
        EXPECT_TRUE(call.signalsHeld)
            << testing_support::primitiveName(primitive) << " " << call.path;
      }
    }
    // The hold has to end with the replacement, or the run could no longer be stopped by a signal
    // afterwards.
    EXPECT_FALSE(testing_support::signalsHeld());
  }
  {
    FakePlatform fake;
    Folder folder(fake, {"DOOR.SYS"});
    // Holds have to nest: the replacement takes and gives up its own while this one is still
    // alive, and the signals must stay held until the block ends and destroys it.
    const SignalHold held;
    EXPECT_TRUE(testing_support::signalsHeld()) << "held by the caller";
    ASSERT_FALSE(replaceIn(folder, "DOOR.SYS", kNew).error);
    EXPECT_TRUE(testing_support::signalsHeld()) << "held by the caller, after one file";
  }
  EXPECT_FALSE(testing_support::signalsHeld());
}
#endif

// The folder is asked for DOOR.SYS while the disk has door.sys. The replacement has to go by the
// spelling found there, as a rename to the requested one would change the case of the user's file.
TEST(ReplacingCaseTest, ANameFoundIgnoringCaseKeepsItsCase) {
  FakePlatform fake;
  fake.ignoresCase = true;
  fake.addFile("door.sys", kOld);
  Folder folder(fake, {"DOOR.SYS"});
  // Checks the fake first: if the upper-case name were not found, the rest would test the making
  // of a new file.
  ASSERT_EQ(fake.lookAt("DOOR.SYS").kind, Kind::regular) << "the fake should ignore case";
  const std::string name = folder.existingName("DOOR.SYS", "cannot create");
  EXPECT_EQ(name, "door.sys");
  const Replaced result = replaceIn(folder, name, kNew);
  ASSERT_FALSE(result.error) << result.error->what();
  // The single lower-case name shows both that the case was kept and that no second file or
  // temporary was left beside it.
  EXPECT_EQ(fake.namesIn(), std::vector<std::string>{"door.sys"});
  EXPECT_EQ(fake.bytesOf("door.sys"), kNew);
}

}  // namespace
}  // namespace textio
