/*
 * Makes Folder objects on a FakePlatform and judges them by what the fake then holds: its files,
 * its log of calls and its clock. Nearly everything under test happens in Folder's constructor,
 * which locks, lists, sweeps and compares the names, so a test must set up files, owners, modes
 * and locks before it makes the Folder. Two Folders on one fake stand for two runs that compete
 * for a lock. Most tests walk a table of cases, with SCOPED_TRACE telling which one failed.
 */
#include "folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.hpp"
#include "sweep_cases.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::contains;
using testing_support::FakePlatform;
using testing_support::kHour;
using testing_support::normalPath;
using testing_support::Primitive;

// The fake's clock counts nanoseconds and Folder's wait is in milliseconds, so the wait of 5000 is
// 5,000,000,000 on the clock.
constexpr std::int64_t kMillisecond = 1'000'000;

// Whether a file was opened at `path` (as given or in its normal form).
bool opened(const FakePlatform& fake, const std::string& path) {
  return std::any_of(fake.log.begin(), fake.log.end(), [&](const FakePlatform::Call& call) {
    // Only the logged path is brought to normal form, so `path` must already be in it, or a call
    // that was made would be missed.
    return call.primitive == Primitive::open && normalPath(call.path) == path;
  });
}

// Whether another process could take the lock of the folder at `path` now.
bool lockFree(FakePlatform& fake, const std::string& path) {
  // The lock taken here goes with this handle on return, so asking does not itself keep the folder
  // from anyone.
  std::unique_ptr<PlatformFile> other;
  // A folder that cannot be opened also counts as not free, so a false answer shows a held lock
  // only where the folder is there and may be opened.
  if (!fake.open(path, FilePlatform::Access::folder, other).isDone()) return false;
  return other->tryLock().isDone();
}

TEST(FolderCaseTest, ANameIsFoundInTheOneCaseItHasOrRefusedWhenItHasSeveral) {
  struct Case {
    const char* name;
    std::vector<const char*> entries;
    bool unreadable;
    // Where the folder cannot be listed, no entries are kept and the name comes back as given,
    // even with a case twin on the disk.
    const char* found;  // null where it is refused
  };
  const Case cases[] = {
      {"the exact name", {"DOOR.SYS"}, false, "DOOR.SYS"},
      {"one case twin", {"door.sys"}, false, "door.sys"},
      {"the exact name beside case twins", {"door.sys", "DOOR.SYS", "Door.Sys"}, false, "DOOR.SYS"},
      {"two case twins and no exact name", {"door.sys", "Door.Sys"}, false, nullptr},
      {"none", {"DOOR.BAK"}, false, "DOOR.SYS"},
      {"a folder that cannot be listed", {"door.sys"}, true, "DOOR.SYS"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    // Each file holds its own name as its bytes, so the check at the end of the row shows that
    // none was removed, overwritten or swapped with a twin.
    for (const char* entry : row.entries) fake.addFile(entry, entry);
    if (row.unreadable) fake.unreadable.insert(".");
    // This must not throw even for the two twins: the constructor passes over a name it cannot
    // settle, and the refusal comes only when existingName is called for it below.
    Folder folder(fake, {"DOOR.SYS"});
    if (row.found == nullptr) {
      try {
        folder.existingName("DOOR.SYS", "cannot open");
        ADD_FAILURE() << "one of the twins was taken";
      } catch (const TextIoError& error) {
        EXPECT_EQ(error.fileName(), "DOOR.SYS");
        EXPECT_EQ(error.reason(), "several files have this name in other cases");
      }
    } else {
      EXPECT_EQ(folder.existingName("DOOR.SYS", "cannot open"), row.found);
    }
    for (const char* entry : row.entries) EXPECT_EQ(fake.bytesOf(entry), entry);
  }
}

// The constructor keeps every entry that equals one of the names ignoring case, and the nine
// look-ups below read that kept list. A list call made per name or per look-up would raise the
// count above one.
TEST(FolderCaseTest, TheFolderIsListedOnceForEveryNameAndLookUp) {
  FakePlatform fake;
  for (const char* name : {"regions.dat", "NATIONS.DAT", "World.Dat"}) fake.addFile(name, "x");
  Folder folder(fake, {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"});
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(folder.existingName("REGIONS.DAT", "cannot open"), "regions.dat");
    EXPECT_EQ(folder.existingName("NATIONS.DAT", "cannot open"), "NATIONS.DAT");
    EXPECT_EQ(folder.existingName("WORLD.DAT", "cannot open"), "World.Dat");
  }
  EXPECT_EQ(fake.calls(Primitive::list), 1);
}

TEST(FolderLockTest, ASecondRunWaitsThenFailsSayingAnotherRunHoldsTheFolder) {
  FakePlatform fake;
  // Stays alive to the end of the test, and its lock with it; the second Folder is refused
  // although both use the same fake.
  const Folder first(fake, {"DOOR.SYS"});
  const std::int64_t start = fake.clock;
  try {
    const Folder second(fake, {"DOOR.SYS"});
    ADD_FAILURE() << "both runs hold the folder";
  } catch (const TextIoError& error) {
    EXPECT_EQ(error.fileName(), "the current folder");
    EXPECT_EQ(error.reason(), "another run holds the folder");
  }
  const std::int64_t waited = (fake.clock - start) / kMillisecond;
  // The lock is tried every 50 ms until 5000 ms have been counted, which makes 100 pauses. The
  // upper bound of twice the wait leaves room for another polling step, but not for a wait without
  // end.
  EXPECT_GE(waited, Folder::kLockWaitMilliseconds);
  EXPECT_LE(waited, 2 * Folder::kLockWaitMilliseconds);
}

TEST(FolderLockTest, ALockOfAnotherProcessIsWaitedForAndTakenWhenLetGo) {
  struct LockCase {
    const char* name;
    // Half the wait is 2500 ms, which is reached after about 50 pauses. The other value, a billion
    // milliseconds, is far past the 5000 at which Folder gives up.
    std::int64_t heldFor;  // milliseconds, from the start
    bool noLocks;
    bool taken;
  };
  const LockCase cases[] = {
      {"let go during the wait", Folder::kLockWaitMilliseconds / 2, false, true},
      {"held throughout", 1'000'000'000, false, false},
      {"a file system without locks", 1'000'000'000, true, true},
  };
  for (const LockCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.noLocks = row.noLocks;
    fake.find(".")->heldElsewhereUntil = fake.clock + row.heldFor * kMillisecond;
    std::optional<TextIoError> error;
    try {
      const Folder folder(fake, {"DOOR.SYS"});
    } catch (const TextIoError& failure) {
      error = failure;
    }
    EXPECT_EQ(!error, row.taken) << (error ? error->what() : "taken");
    // Folder waits only while the lock is refused. A file system without locks gives another
    // outcome, so the folder is taken at the first try, whoever else claims it.
    if (row.noLocks) {
      EXPECT_EQ(fake.calls(Primitive::pause), 0);
    }
  }
}

TEST(FolderLockTest, TheHolderLettingGoDuringTheWaitLetsTheSecondRunIn) {
  FakePlatform fake;
  std::optional<Folder> first;
  // The list's type is spelled out because emplace cannot deduce one from bare braces.
  first.emplace(fake, std::initializer_list<std::string_view>{"DOOR.SYS"});
  // Runs inside the second Folder's constructor, while that is waiting, so a single thread can
  // play both runs.
  fake.at(Primitive::pause, 2, [&](const std::string&) { first.reset(); });
  EXPECT_NO_THROW(Folder(fake, {"DOOR.SYS"}));
  // An empty `first` proves that the hook ran; without this check the test would also pass if the
  // second Folder ignored the lock.
  EXPECT_FALSE(first) << "taken without waiting";
}

// Two game folders whose files are links into one shared folder: the runs
// of both replace files there, so each must hold it, not only its own.
TEST(FolderLockTest, AFolderThatANameLeadsIntoIsHeldToo) {
  FakePlatform fake;
  fake.addFolder("shared");
  fake.addFile("shared/REGIONS.DAT", "x");
  fake.addLink("REGIONS.DAT", "shared/REGIONS.DAT");
  // A link to a missing file still gives a path, and so a folder to hold. Both names lead into
  // `shared`, which must be locked once only: a second handle would be refused by the run's own
  // first lock.
  fake.addLink("WORLD.DAT", "shared/WORLD.DAT");  // not there yet
  {
    const Folder folder(fake, {"REGIONS.DAT", "WORLD.DAT"});
    EXPECT_FALSE(lockFree(fake, "shared")) << "the shared folder is not held";
    EXPECT_FALSE(lockFree(fake, "."));
  }
  EXPECT_TRUE(lockFree(fake, "shared")) << "still held after the run";

  // The current folder is locked first, so this run already holds one lock when it fails on the
  // second.
  fake.find("shared")->heldElsewhereUntil = FakePlatform::kForever;
  try {
    const Folder folder(fake, {"REGIONS.DAT"});
    ADD_FAILURE() << "the shared folder is held by both runs";
  } catch (const TextIoError& error) {
    EXPECT_EQ(error.fileName(), "shared");
    EXPECT_EQ(error.reason(), "another run holds the folder");
  }
  // A constructor that throws runs no destructor of its own, but the members already built are
  // destroyed, and the handles in them let go of their locks.
  EXPECT_TRUE(lockFree(fake, ".")) << "a failed run kept its lock";
}

// The sweep is done when the Folder is made, before any file is written.
TEST(FolderStaleTemporariesTest, OnlyOldUnlockedPlainFilesOfTheRunsUserGo) {
  using Kind = testing_support::SweepCase::Kind;
  // Without DOOR.SYS there is no file whose owner a leftover could share, yet its siblings are
  // still found, because they are matched by the name alone.
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "DOOR.SYS there" : "no DOOR.SYS");
    FakePlatform fake;
    fake.addFile("KEEP.DAT", "keep");
    if (exists) fake.addFile("DOOR.SYS", "old\r\n");
    for (const testing_support::SweepCase& row : testing_support::sweepCases()) {
      FakePlatform::Node& node = row.kind == Kind::file   ? fake.addFile(row.name, "left")
                                 : row.kind == Kind::link ? fake.addLink(row.name, "KEEP.DAT")
                                                          : fake.addOther(row.name);
      // Half an hour and two hours lie on either side of the one hour after which a sibling counts
      // as left behind.
      node.modified = fake.clock - (row.young ? kHour / 2 : 2 * kHour);
      if (row.othersOwner) node.owner = 1000;
      if (row.locked) node.heldElsewhereUntil = FakePlatform::kForever;
      // This raises the link count to two, and the file is not one that the run's names lead to,
      // so the sweep passes it over.
      if (row.secondName) fake.addName(row.name, "SECOND.NAM");
    }

    const Folder folder(fake, {"DOOR.SYS"});
    for (const testing_support::SweepCase& row : testing_support::sweepCases()) {
      EXPECT_EQ(fake.find(row.name) == nullptr, row.removed) << row.name;
      // Opening a device may do anything, a FIFO may wait for ever, and a
      // live run's file is not the sweep's to touch.
      if (row.kind != Kind::file || row.young) {
        // An old plain file is left out of this check even where it stays, since its lock can be
        // tried only through an open handle.
        EXPECT_FALSE(opened(fake, row.name)) << row.name << " was opened";
      }
    }
    // The link rows lead to this file: removing such a name, or following it, must not touch what
    // it points to.
    EXPECT_EQ(fake.bytesOf("KEEP.DAT"), "keep");
    if (exists) {
      EXPECT_EQ(fake.bytesOf("DOOR.SYS"), "old\r\n");
    }
  }
}

// A run killed while it kept the world it replaces leaves a second name of
// an old file beside the backup's name: the file is the board user's, but
// the name goes, taking nothing from anyone.
TEST(FolderStaleTemporariesTest, AKilledRunsSecondNameOfItsOwnFileGoes) {
  FakePlatform fake;
  fake.addFile("REGIONS.DAT", "played\r\n").owner = 1000;
  fake.addName("REGIONS.DAT", "REGIONS.BAK.tmp-abcdef");
  // The age belongs to the file and not to a name, so this makes the leftover name two hours old
  // as well.
  fake.find("REGIONS.DAT")->modified = fake.clock - 2 * kHour;
  // REGIONS.BAK does not exist, but it has to be passed: the sweep looks only for siblings of the
  // names it is given. REGIONS.DAT must be among them too, for the leftover to be known as a
  // second name of a file of the run.
  const Folder folder(fake, {"REGIONS.DAT"}, {"REGIONS.BAK"});
  EXPECT_EQ(fake.find("REGIONS.BAK.tmp-abcdef"), nullptr);
  EXPECT_EQ(fake.bytesOf("REGIONS.DAT"), "played\r\n");
  EXPECT_EQ(fake.lookAt("REGIONS.DAT").links, 1u);
}

// A root run killed after its temporary file took the board user's owner
// left a file of that user: the next root run removes it, unless the
// folder is one where anyone may make names (the file may be that user's
// own, then, not the run's).
TEST(FolderStaleTemporariesTest, ARootRunsLeftoverCarryingTheFilesOwnerGoes) {
  struct OwnerCase {
    const char* name;
    std::uint32_t runUser;
    std::uint32_t folderMode;
    std::optional<std::uint32_t> fileOwner;  // none: no DOOR.SYS
    std::uint32_t leftoverOwner;
    bool removed;
  };
  // In the first three rows the leftover is not the run user's but has the file's owner, so the
  // folder's mode decides. 01777 has both the sticky bit and write for others, and the leftover
  // stays; 01775 lacks write for others, and it goes. A leftover of the run's own user goes under
  // either mode.
  const OwnerCase cases[] = {
      {"root, the board user's file and leftover", 0, 0755, 1000, 1000, true},
      {"root, the same in a sticky world-writable folder", 0, 01777, 1000, 1000, false},
      {"root, the same in a sticky folder not world-writable", 0, 01775, 1000, 1000, true},
      {"root, a leftover of a third user", 0, 0755, 1000, 2000, false},
      {"root, a leftover of another user and no file", 0, 0755, std::nullopt, 1000, false},
      {"the board user, its own leftover", 1000, 0755, 0, 1000, true},
      {"the board user, its own leftover in a sticky shared folder", 1000, 01777, 0, 1000, true},
      {"the board user, root's leftover, the file root's, in a sticky shared folder", 1000, 01777,
       0, 0, false},
  };
  for (const OwnerCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.find(".")->mode = row.folderMode;
    if (row.fileOwner) fake.addFile("DOOR.SYS", "old\r\n").owner = *row.fileOwner;
    FakePlatform::Node& left = fake.addFile("DOOR.SYS.tmp-k3x9q2", "left");
    left.owner = row.leftoverOwner;
    // Thirty days is far past the limit, so that age never decides a row and ownership alone does.
    left.modified = fake.clock - 30 * 24 * kHour;
    fake.runUser = row.runUser;

    const Folder folder(fake, {"DOOR.SYS"});
    EXPECT_EQ(fake.find("DOOR.SYS.tmp-k3x9q2") == nullptr, row.removed);
  }
}

TEST(FolderStaleTemporariesTest, TheSiblingsOfAFileInAnotherFolderAreSweptThere) {
  FakePlatform fake;
  fake.addFolder("shared");
  fake.addFile("shared/REGIONS.DAT", "x");
  fake.addLink("REGIONS.DAT", "shared/REGIONS.DAT");
  fake.addFile("shared/REGIONS.DAT.tmp-abcdef", "left").modified = fake.clock - 2 * kHour;
  // The same name, age and owner as the one in `shared`, so only the folder tells the two apart.
  fake.addFile("REGIONS.DAT.tmp-abcdef", "left").modified = fake.clock - 2 * kHour;
  const Folder folder(fake, {"REGIONS.DAT"});
  EXPECT_EQ(fake.find("shared/REGIONS.DAT.tmp-abcdef"), nullptr);
  // Beside the link, a leftover of a file that does not live here.
  EXPECT_NE(fake.find("REGIONS.DAT.tmp-abcdef"), nullptr);
}

// Hard links joining the world's three files (a backup restored with its
// links, or "hardlink ."), or one a link to another: each would be written
// over the last. The run must fail before it writes anything, naming both.
TEST(FolderSameFileTest, TwoNamesThatLeadToOneFileAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setUp;
    // Names are compared in the order they are passed, each with those before it, and the first
    // pair found is reported. With three hard links that is NATIONS.DAT against REGIONS.DAT, and
    // WORLD.DAT is never reached.
    const char* refused;  // the later name; null where the names are apart
    const char* sameAs;
  };
  const Case cases[] = {
      {"three hard links",
       [](FakePlatform& f) {
         f.addFile("REGIONS.DAT", "placeholder\r\n");
         f.addName("REGIONS.DAT", "NATIONS.DAT");
         f.addName("REGIONS.DAT", "WORLD.DAT");
       },
       "NATIONS.DAT", "REGIONS.DAT"},
      {"a link to another of the names",
       [](FakePlatform& f) {
         f.addFile("REGIONS.DAT", "placeholder\r\n");
         f.addFile("NATIONS.DAT", "placeholder\r\n");
         f.addLink("WORLD.DAT", "REGIONS.DAT");
       },
       "WORLD.DAT", "REGIONS.DAT"},
      {"two links to one file elsewhere",
       [](FakePlatform& f) {
         f.addFolder("shared");
         f.addFile("shared/ONE.DAT", "placeholder\r\n");
         // REGIONS.DAT is missing here, and a missing file is never the same as one that exists,
         // so the first pair to match is the two links.
         f.addLink("NATIONS.DAT", "shared/ONE.DAT");
         f.addLink("WORLD.DAT", "shared/ONE.DAT");
       },
       "WORLD.DAT", "NATIONS.DAT"},
      {"a dangling link to another name, neither there",
       [](FakePlatform& f) { f.addLink("NATIONS.DAT", "REGIONS.DAT"); }, "NATIONS.DAT",
       "REGIONS.DAT"},
      {"two links that spell one missing file differently",
       [](FakePlatform& f) {
         f.addLink("REGIONS.DAT", "game.dat");
         // The two paths differ as text. Missing files have no identity to compare, so they are
         // matched by the folder held and the last part of the path, which are equal here.
         f.addLink("NATIONS.DAT", "./game.dat");
       },
       "NATIONS.DAT", "REGIONS.DAT"},
      {"a link to a case twin of another name",
       [](FakePlatform& f) {
         f.addFile("regions.dat", "placeholder\r\n");
         // REGIONS.DAT is first found as its one case twin, regions.dat, which is the file this
         // link leads to.
         f.addLink("WORLD.DAT", "regions.dat");
       },
       "WORLD.DAT", "REGIONS.DAT"},
      {"three files of equal bytes",
       [](FakePlatform& f) {
         // Sameness is a matter of which file it is, never of what is in it.
         for (const char* name : {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"}) {
           f.addFile(name, "placeholder\r\n");
         }
       },
       nullptr, nullptr},
      {"a link to a file elsewhere",
       [](FakePlatform& f) {
         f.addFolder("shared");
         f.addFile("shared/REGIONS.DAT", "placeholder\r\n");
         f.addLink("REGIONS.DAT", "shared/REGIONS.DAT");
         f.addFile("WORLD.DAT", "placeholder\r\n");
       },
       nullptr, nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    row.setUp(fake);
    // Marks where the set-up's own calls end, so that only those made by Folder are judged.
    const auto before = fake.log.size();
    std::optional<TextIoError> error;
    try {
      const Folder folder(fake, {"REGIONS.DAT", "NATIONS.DAT", "WORLD.DAT"});
    } catch (const TextIoError& failure) {
      error = failure;
    }
    if (row.refused == nullptr) {
      // GoogleTest evaluates the message only when the check fails, so the empty optional is not
      // read on success.
      EXPECT_FALSE(error) << error->what();
      continue;
    }
    // An ASSERT, because the lines below read the error; without one the whole test ends here,
    // later rows included.
    ASSERT_TRUE(error) << "each name would be written over the last";
    EXPECT_EQ(error->fileName(), row.refused);
    EXPECT_TRUE(contains(error->what(), row.sameAs)) << error->what();
    EXPECT_TRUE(contains(error->reason(), "the same file as")) << error->what();
    for (std::size_t at = before; at < fake.log.size(); ++at) {
      const Primitive call = fake.log[at].primitive;
      EXPECT_TRUE(call != Primitive::create && call != Primitive::writeAt &&
                  call != Primitive::truncate && call != Primitive::rename &&
                  call != Primitive::remove && call != Primitive::applyMetadata)
          << testing_support::primitiveName(call) << " " << fake.log[at].path;
    }
    EXPECT_TRUE(lockFree(fake, ".")) << "a refused run kept its lock";
  }
}

}  // namespace
}  // namespace textio
