#include "names.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace textio {
namespace {

TEST(TemporaryNamesTest, EachIsASiblingOfItsFileAndNoTwoAreAlike) {
  std::set<std::string> seen;
  for (unsigned attempt = 0; attempt < 50; ++attempt) {
    const std::string name = temporaryName("game/DOOR.SYS", 1'800'000'000'000'000'000, attempt);
    EXPECT_EQ(folderOf(name), "game") << name;
    EXPECT_TRUE(isTemporaryNameOf(baseNameOf(name), "DOOR.SYS")) << name;
    EXPECT_EQ(temporaryBaseOf(baseNameOf(name)), "DOOR.SYS") << name;
    EXPECT_TRUE(seen.insert(name).second) << "a name given twice: " << name;
  }
  // The same clock and attempt in a later call still gives another name.
  EXPECT_NE(temporaryName("DOOR.SYS", 7, 0), temporaryName("DOOR.SYS", 7, 0));
}

// The old file may be kept only under a backup name after a replace cut
// short: a sweep that took it for a leftover would destroy the only copy.
TEST(TemporaryNamesTest, ABackupNameIsNeverTakenForATemporaryOne) {
  for (unsigned attempt = 0; attempt < 50; ++attempt) {
    const std::string backup = backupName("DOOR.SYS", 1'800'000'000'000'000'000, attempt);
    EXPECT_EQ(backup.rfind("DOOR.SYS.old-", 0), 0u) << backup;
    EXPECT_FALSE(isTemporaryNameOf(backup, "DOOR.SYS")) << backup;
    EXPECT_EQ(temporaryBaseOf(backup), "") << backup;
  }
}

TEST(TemporaryNamesTest, OnlyTheExactFormMatches) {
  struct Case {
    const char* entry;
    const char* base;  // empty where it is no temporary name
  };
  const Case cases[] = {
      {"DOOR.SYS.tmp-abc123", "DOOR.SYS"},
      {"DOOR.SYS.tmp-000000", "DOOR.SYS"},
      {"x.tmp-zzzzzz", "x"},
      {".tmp-abc123", ""},  // no name before the infix
      {"DOOR.SYS.tmp-abc12", ""},
      {"DOOR.SYS.tmp-abc1234", ""},
      {"DOOR.SYS.tmp-ABC123", ""},
      {"DOOR.SYS.tmp-abc_23", ""},
      {"DOOR.SYS-tmp-abc123", ""},
      {"DOOR.SYS.old-abc123", ""},
      {"DOOR.SYS", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.entry);
    EXPECT_EQ(temporaryBaseOf(row.entry), row.base);
    EXPECT_EQ(isTemporaryNameOf(row.entry, "DOOR.SYS"), std::string(row.base) == "DOOR.SYS");
  }
  EXPECT_FALSE(isTemporaryNameOf("DOOR.SYS.tmp-abc123", "DOOR.SY"));
  EXPECT_FALSE(isTemporaryNameOf(".tmp-abc123", ""));
}

// A Windows file system takes "door.sys" for DOOR.SYS: a temporary left
// beside the one is the other's, and the sweep must find it. Linux keeps
// them apart: there another file's temporary is no business of this one.
TEST(TemporaryNamesTest, TheNameBeforeTheInfixMatchesAsTheSystemComparesNames) {
#ifdef _WIN32
  constexpr bool kOtherCaseMatches = true;
#else
  constexpr bool kOtherCaseMatches = false;
#endif
  struct Case {
    const char* entry;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"DOOR.SYS.tmp-abc123", "DOOR.SYS", true},
      {"door.sys.tmp-abc123", "DOOR.SYS", kOtherCaseMatches},
      {"DOOR.SYS.tmp-abc123", "door.sys", kOtherCaseMatches},
      {"Door.Sys.tmp-k3x9q2", "dOOR.sYS", kOtherCaseMatches},
      // Only the name's case: the infix and suffix are the programs' own.
      {"door.sys.TMP-abc123", "DOOR.SYS", false},
      {"door.sys.tmp-ABC123", "DOOR.SYS", false},
      {"door.sy.tmp-abc123", "DOOR.SYS", false},
      {"door\xe9.tmp-abc123", "DOOR\xc9", false},  // no letters outside ASCII
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.entry) + " of " + row.name);
    EXPECT_EQ(isTemporaryNameOf(row.entry, row.name), row.matches);
  }
}

TEST(NamesTest, CaseIsIgnoredForAsciiLettersOnly) {
  EXPECT_TRUE(equalIgnoringCase("door.sys", "DOOR.SYS"));
  EXPECT_TRUE(equalIgnoringCase("Door.Sys", "dOOR.sYS"));
  EXPECT_FALSE(equalIgnoringCase("DOOR.SYS", "DOOR.SY"));
  EXPECT_FALSE(equalIgnoringCase("DOOR.SYS", "DOOR SYS"));
  EXPECT_FALSE(equalIgnoringCase("\xe9", "\xc9"));  // no letters outside ASCII
  EXPECT_FALSE(equalIgnoringCase("@", "`"));        // 0x40 and 0x60 differ by the case bit
}

TEST(NamesTest, APathSplitsIntoItsFolderAndItsName) {
  struct Case {
    const char* path;
    const char* folder;
    const char* base;
  };
  const Case cases[] = {
      {"DOOR.SYS", ".", "DOOR.SYS"},
      {"game/DOOR.SYS", "game", "DOOR.SYS"},
      {"/DOOR.SYS", "/", "DOOR.SYS"},
      {"/srv/bbs/DOOR.SYS", "/srv/bbs", "DOOR.SYS"},
      {"../other/real.sys", "../other", "real.sys"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(folderOf(row.path), row.folder);
    EXPECT_EQ(baseNameOf(row.path), row.base);
    EXPECT_EQ(inFolder(folderOf(row.path), baseNameOf(row.path)), row.path);
  }
  EXPECT_EQ(inFolder("game/", "DOOR.SYS"), "game/DOOR.SYS");
  EXPECT_TRUE(isAbsolute("/srv"));
  EXPECT_FALSE(isAbsolute("srv"));
  EXPECT_FALSE(isAbsolute(""));
}

}  // namespace
}  // namespace textio
