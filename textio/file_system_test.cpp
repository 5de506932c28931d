/*
 * Checks two helpers that work on file names alone, each through a table of cases compared with
 * the target DOOR.SYS. The lookup runs against a folder held in memory, so its answers depend on
 * the listed names and not on how a real disk treats case. The check for temporary names needs no
 * folder at all.
 */
#include "file_system.hpp"

#include <gtest/gtest.h>

namespace textio {
namespace {

// A folder that holds just the given names; opening anything is a fault.
class ListedFolder final : public FileSystem {
 public:
  explicit ListedFolder(std::vector<std::string> names) : names_(std::move(names)) {}

  std::unique_ptr<InputFile> openInput(const std::string&) override { return nullptr; }
  std::unique_ptr<ReplacementFile> openReplacement(const std::string&, const AsRead*) override {
    return nullptr;
  }
  std::unique_ptr<FolderLock> lockFolder() override { return nullptr; }
  std::vector<std::string> listFolder() override { return names_; }

 private:
  std::vector<std::string> names_;
};

// An exact name wins even beside a variant in another case. Without one, a single variant is
// returned as the folder spells it; with none, or with two that tie, the requested DOOR.SYS comes
// back unchanged.
TEST(FindExistingNameTest, TheNameItselfElseItsOneMatchIgnoringCase) {
  struct Case {
    const char* name;
    std::vector<std::string> folder;
    const char* found;
  };
  const Case cases[] = {
      {"the name itself", {"DOOR.SYS", "door.sys"}, "DOOR.SYS"},
      {"one match in lower case", {"NEWS.TXT", "door.sys"}, "door.sys"},
      {"one match in mixed case", {"Door.Sys"}, "Door.Sys"},
      {"two matches: neither", {"door.sys", "Door.Sys"}, "DOOR.SYS"},
      {"no match", {"DOOR.SY", "DOOR.SYS.tmp-abc123", "DOOR.SYSX"}, "DOOR.SYS"},
      {"an empty folder", {}, "DOOR.SYS"},
      {"only ASCII letters fold", {"DOOR\xc2\xb7SYS"}, "DOOR.SYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListedFolder folder(c.folder);
    EXPECT_EQ(findExistingName(folder, "DOOR.SYS"), c.found);
  }
}

// The base name is matched with its case and from the first character, and the suffix must be
// exactly six lower-case letters or digits: k3x9q2 passes, while k3x9q (five), k3x9q22 (seven) and
// K3X9Q2 do not.
TEST(TemporaryNameTest, OnlyTheNameTheInfixAndSixLettersOrDigits) {
  struct Case {
    const char* entry;
    bool temporary;
  };
  const Case cases[] = {
      {"DOOR.SYS.tmp-k3x9q2", true},
      {"DOOR.SYS.tmp-000000", true},
      {"DOOR.SYS", false},
      {"DOOR.SYS.tmp-k3x9q", false},
      {"DOOR.SYS.tmp-k3x9q22", false},
      {"DOOR.SYS.tmp-K3X9Q2", false},
      {"door.sys.tmp-k3x9q2", false},
      {"DOOR.SYS.bak-k3x9q2", false},
      {"XDOOR.SYS.tmp-k3x9q2", false},
      {"DOOR.SYS.tmp-k3x/q2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(isTemporaryNameOf(c.entry, "DOOR.SYS"), c.temporary);
  }
}

}  // namespace
}  // namespace textio
