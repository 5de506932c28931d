// The Windows file primitives one by one, under Wine as on Windows: what a
// look at a name tells, what an open refuses, locks between holders, what
// a file carries, and ReplaceFileW's half-done failures, after which the
// old file must be under its name and the new one under its own.
#include "platform_win32.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "folder.hpp"
#include "names.hpp"
#include "replace.hpp"
#include "signal_hold.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::ageByTwoHours;
using testing_support::exists;
using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::writeBytes;

using Names = std::vector<std::string>;
using Kind = FileStatus::Kind;
using Result = Outcome::Kind;

class Win32PlatformTest : public ::testing::Test {
 protected:
  std::unique_ptr<PlatformFile> created(const std::string& path) {
    std::unique_ptr<PlatformFile> file;
    EXPECT_EQ(platform_.create(path, FilePlatform::Protection::usual, file).kind, Result::done)
        << path;
    return file;
  }

  Outcome open(const std::string& path, FilePlatform::Access access) {
    std::unique_ptr<PlatformFile> file;
    return platform_.open(path, access, file);
  }

  std::unique_ptr<PlatformFile> openFolder(const std::string& path) {
    std::unique_ptr<PlatformFile> folder;
    EXPECT_EQ(platform_.open(path, FilePlatform::Access::folder, folder).kind, Result::done)
        << path;
    return folder;
  }

  ScopedTempDir folder_;
  Win32Platform platform_;
};

TEST_F(Win32PlatformTest, ALookTellsWhatIsThere) {
  writeBytes("FILE.DAT", "12345");
  ASSERT_TRUE(::CreateDirectoryA("GAME", nullptr));
  ASSERT_TRUE(::SetFileAttributesA("FILE.DAT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  const struct {
    const char* path;
    Kind kind;
  } cases[] = {{"FILE.DAT", Kind::regular},
               {"GAME", Kind::folder},
               {"NUL", Kind::other},
               {"GONE.DAT", Kind::missing},
               {"gone/FILE.DAT", Kind::missing}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.path);
    EXPECT_EQ(platform_.lookAt(item.path).kind, item.kind);
  }
  const FileStatus file = platform_.lookAt("FILE.DAT");
  EXPECT_EQ(file.size, 5U);
  EXPECT_EQ(file.links, 1U);
  EXPECT_TRUE(file.mode & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(file.mode & FILE_ATTRIBUTE_DIRECTORY, 0U);
  // Not long before now, by the clock that dates stale files.
  EXPECT_LT(platform_.now() - file.modified, 600LL * 1000 * 1000 * 1000);
  EXPECT_GT(platform_.now() - file.modified, -600LL * 1000 * 1000 * 1000);

  // One file under two names is one file, and another is another.
  ASSERT_TRUE(::CreateHardLinkA("NODE1.DAT", "FILE.DAT", nullptr));
  writeBytes("OTHER.DAT", "12345");
  const FileStatus again = platform_.lookAt("FILE.DAT");
  EXPECT_EQ(again.links, 2U);
  EXPECT_TRUE(platform_.lookAt("NODE1.DAT").sameFile(again));
  EXPECT_FALSE(platform_.lookAt("OTHER.DAT").sameFile(again));
  std::unique_ptr<PlatformFile> opened;
  ASSERT_EQ(platform_.open("NODE1.DAT", FilePlatform::Access::read, opened).kind, Result::done);
  const FileStatus reached = opened->status();
  EXPECT_TRUE(reached.sameFile(again));
  EXPECT_EQ(reached.size, again.size);
  EXPECT_EQ(reached.modified, again.modified);
}

TEST_F(Win32PlatformTest, AnOpenReadsWhatABoardHoldsAndRefusesWhatItMayNotWrite) {
  writeBytes("DOOR.SYS", "COM1:\r\n");
  // The board keeps its drop file open, sharing reading and writing only.
  const HANDLE board =
      ::CreateFileA("DOOR.SYS", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(board, INVALID_HANDLE_VALUE);
  std::unique_ptr<PlatformFile> file;
  ASSERT_EQ(platform_.open("DOOR.SYS", FilePlatform::Access::read, file).kind, Result::done);
  char buffer[16];
  EXPECT_EQ(file->readAt(0, buffer, sizeof buffer), 7U);
  EXPECT_EQ(std::string(buffer, 7), "COM1:\r\n");
  EXPECT_EQ(file->readAt(7, buffer, sizeof buffer), 0U);
  file.reset();
  ::CloseHandle(board);

  writeBytes("LOCKED.DAT", "old\r\n");
  ASSERT_TRUE(::SetFileAttributesA("LOCKED.DAT", FILE_ATTRIBUTE_READONLY));
  const Outcome refused = open("LOCKED.DAT", FilePlatform::Access::readWrite);
  EXPECT_EQ(refused.kind, Result::refused);
  EXPECT_FALSE(refused.reason.empty());
  // Only an open tells whether the run may write a file here.
  EXPECT_EQ(platform_.mayWrite("LOCKED.DAT").kind, Result::unknown);
  EXPECT_EQ(open("LOCKED.DAT", FilePlatform::Access::read).kind, Result::done);
  ::SetFileAttributesA("LOCKED.DAT", FILE_ATTRIBUTE_NORMAL);

  ASSERT_TRUE(::CreateDirectoryA("GAME", nullptr));
  for (const char* path : {"GAME", "NUL", "GONE.DAT", "gone/GONE.DAT"}) {
    SCOPED_TRACE(path);
    for (const auto access : {FilePlatform::Access::read, FilePlatform::Access::readWrite}) {
      EXPECT_THROW(open(path, access), TextIoError);
    }
  }
  try {
    open("NUL", FilePlatform::Access::read);
  } catch (const TextIoError& error) {
    EXPECT_EQ(error.reason(), "not a regular file");
  }
  EXPECT_EQ(listFolder("."), (Names{"DOOR.SYS", "GAME", "LOCKED.DAT"}));
}

TEST_F(Win32PlatformTest, ANewFileTakesNoNameTwiceAndCanBeRemovedWhileOpen) {
  writeBytes("TAKEN.DAT", "mine\r\n");
  ASSERT_TRUE(::CreateDirectoryA("GAME", nullptr));
  std::unique_ptr<PlatformFile> file;
  EXPECT_EQ(platform_.create("TAKEN.DAT", FilePlatform::Protection::ownerOnly, file).kind,
            Result::taken);
  EXPECT_EQ(platform_.create("GAME", FilePlatform::Protection::ownerOnly, file).kind,
            Result::taken);
  EXPECT_THROW(platform_.create("gone/NEW.DAT", FilePlatform::Protection::ownerOnly, file),
               TextIoError);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(readBytes("TAKEN.DAT"), "mine\r\n");

  auto fresh = created("NEW.DAT.tmp-abc123");
  ASSERT_NE(fresh, nullptr);
  // The console's control handler removes it while the run holds it open.
  EXPECT_TRUE(platform_.remove("NEW.DAT.tmp-abc123"));
  fresh.reset();
  EXPECT_FALSE(platform_.remove("NEW.DAT.tmp-abc123"));
  EXPECT_EQ(listFolder("."), (Names{"GAME", "TAKEN.DAT"}));
}

TEST_F(Win32PlatformTest, WritesAtOffsetsCutsAndSyncs) {
  auto file = created("OUT.DAT");
  file->writeAt(0, "hello world", 11);
  file->writeAt(6, "WORLD!", 6);
  EXPECT_EQ(file->status().size, 12U);
  file->truncate(5);
  file->sync();
  EXPECT_EQ(file->status().size, 5U);
  file->close();
  EXPECT_THROW(file->writeAt(0, "x", 1), TextIoError);
  EXPECT_EQ(readBytes("OUT.DAT"), "hello");

  auto folder = openFolder(".");
  EXPECT_NO_THROW(folder->sync());
  EXPECT_EQ(folder->status().kind, Kind::folder);
  std::unique_ptr<PlatformFile> other;
  EXPECT_THROW(platform_.open("OUT.DAT", FilePlatform::Access::folder, other), TextIoError);
  EXPECT_THROW(platform_.open("gone", FilePlatform::Access::folder, other), TextIoError);
}

TEST_F(Win32PlatformTest, AFileCarriesItsAttributesOnly) {
  writeBytes("OLD.DAT", "old\r\n");
  ASSERT_TRUE(::SetFileAttributesA("OLD.DAT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  std::unique_ptr<PlatformFile> old;
  ASSERT_EQ(platform_.open("OLD.DAT", FilePlatform::Access::read, old).kind, Result::done);
  const Metadata wanted = old->metadata();
  EXPECT_EQ(platform_.metadataAt("OLD.DAT", platform_.lookAt("OLD.DAT")), wanted);
  EXPECT_EQ(wanted.mode & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

  auto fresh = created("NEW.DAT");
  EXPECT_NE(fresh->metadata(), wanted);
  fresh->applyMetadata(wanted);
  EXPECT_EQ(fresh->metadata(), wanted);
  EXPECT_TRUE(::GetFileAttributesA("NEW.DAT") & FILE_ATTRIBUTE_HIDDEN);
  // What Windows files cannot carry never reads back as carried.
  Metadata owned = wanted;
  owned.owner = 1000;
  fresh->applyMetadata(owned);
  EXPECT_NE(fresh->metadata(), owned);
  Metadata extended = wanted;
  extended.attributes = {{"user.note", "x"}};
  fresh->applyMetadata(extended);
  EXPECT_NE(fresh->metadata(), extended);
  // Back to plain (Wine keeps the archive bit on every file).
  fresh->applyMetadata(Metadata{});
  EXPECT_FALSE(::GetFileAttributesA("NEW.DAT") & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(Win32PlatformTest, OneHolderOfAFileOrAFolderLockAtATime) {
  writeBytes("DOOR.SYS.tmp-live00", "");
  std::unique_ptr<PlatformFile> first;
  std::unique_ptr<PlatformFile> second;
  ASSERT_EQ(platform_.open("DOOR.SYS.tmp-live00", FilePlatform::Access::read, first).kind,
            Result::done);
  ASSERT_EQ(platform_.open("DOOR.SYS.tmp-live00", FilePlatform::Access::read, second).kind,
            Result::done);
  EXPECT_EQ(first->tryLock().kind, Result::done);
  EXPECT_EQ(second->tryLock().kind, Result::refused);
  first->close();
  EXPECT_EQ(second->tryLock().kind, Result::done);

  // The folder by any of its names, from this process as from another.
  char full[MAX_PATH];
  ASSERT_GT(::GetFullPathNameA(".", MAX_PATH, full, nullptr), 0U);
  auto held = openFolder(".");
  EXPECT_EQ(held->tryLock().kind, Result::done);
  EXPECT_EQ(held->tryLock().kind, Result::done);  // already its own
  for (const std::string& name : {std::string("."), std::string(full), std::string(full) + "\\"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(openFolder(name)->tryLock().kind, Result::refused);
  }
  ASSERT_TRUE(::CreateDirectoryA("OTHER", nullptr));
  EXPECT_EQ(openFolder("OTHER")->tryLock().kind, Result::done);
  held->close();
  EXPECT_EQ(openFolder(full)->tryLock().kind, Result::done);
  held = openFolder(".");
  EXPECT_EQ(held->tryLock().kind, Result::done);
  held.reset();  // destroyed without a close, it lets go too
  EXPECT_EQ(openFolder(".")->tryLock().kind, Result::done);
}

TEST_F(Win32PlatformTest, AFolderListsItsEntriesOnly) {
  for (const char* name : {"B.DAT", "a.dat", "DOOR.SYS.tmp-abc123"}) writeBytes(name, "");
  ASSERT_TRUE(::CreateDirectoryA("GAME", nullptr));
  const auto entries = [&](const std::string& path) {
    Names names;
    openFolder(path)->list([&](std::string_view entry) { names.emplace_back(entry); });
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(entries("."), (Names{"B.DAT", "DOOR.SYS.tmp-abc123", "GAME", "a.dat"}));
  EXPECT_TRUE(entries("GAME").empty());
  std::unique_ptr<PlatformFile> gone;
  EXPECT_THROW(platform_.open("gone", FilePlatform::Access::folder, gone), TextIoError);
  EXPECT_THROW(platform_.open("B.DAT", FilePlatform::Access::folder, gone), TextIoError);
}

// Wine on a Linux folder holds names that differ only in case, and links
// that no Windows call makes there (Wine's CreateSymbolicLink is not
// there): a Linux shell makes them, in the current folder.
bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Runs `command`, waiting until `done` says it ran: Wine gives no handle
// that tells when a Linux program ends.
template <typename Done>
bool runLinuxShell(const std::string& command, Done done) {
  std::string line = "/bin/sh -c \"" + command + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION shell{};
  if (!::CreateProcessA("/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &shell)) {
    return false;
  }
  ::CloseHandle(shell.hThread);
  ::CloseHandle(shell.hProcess);
  for (int waited = 0; waited < 10000; waited += 20) {
    if (done()) return true;
    ::Sleep(20);
  }
  return false;
}

// A symbolic link at `link` with the text `target`: under Wine a Linux
// one, as a board or an operator on Linux makes it; on Windows its own,
// where the run may make one. False where it cannot be made.
bool makeLink(const std::string& link, const std::string& target) {
  if (underWine()) {
    std::string unixLink = link;
    std::string unixTarget = target;
    std::replace(unixLink.begin(), unixLink.end(), '\\', '/');
    std::replace(unixTarget.begin(), unixTarget.end(), '\\', '/');
    return runLinuxShell("ln -s " + unixTarget + " " + unixLink, [&] { return exists(link); });
  }
  return ::CreateSymbolicLinkA(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

// Removes the link at `path` as a link, when it goes: a removal through
// Wine would remove what the link leads to and leave the link, and with it
// the test's folder, behind.
class LinkRemoval {
 public:
  explicit LinkRemoval(std::string path) : path_(std::move(path)) {}
  ~LinkRemoval() {
    if (underWine() && Win32Platform().lookAt(path_).kind == Kind::link) {
      std::string unixPath = path_;
      std::replace(unixPath.begin(), unixPath.end(), '\\', '/');
      runLinuxShell("rm " + unixPath, [&] { return !exists(path_); });
    }
  }
  LinkRemoval(const LinkRemoval&) = delete;
  LinkRemoval& operator=(const LinkRemoval&) = delete;

 private:
  std::string path_;
};

// However the system shows a link (a reparse point on Windows, nothing at
// all under Wine, which follows every link it opens), a look sees a link,
// reading it tells the file it leads to, and an open of the name refuses.
TEST_F(Win32PlatformTest, ALinkIsALinkHoweverTheSystemShowsIt) {
  ASSERT_TRUE(::CreateDirectoryA("GAME", nullptr));
  ASSERT_TRUE(::CreateDirectoryA("OTHER", nullptr));
  writeBytes("REAL.DAT", "real\r\n");
  writeBytes("OTHER\\REAL.SYS", "other\r\n");
  const struct {
    const char* link;
    const char* target;
    const char* reached;
  } cases[] = {{"LINK.DAT", "REAL.DAT", "REAL.DAT"},
               {"GAME\\DOOR.SYS", "..\\OTHER\\REAL.SYS", "OTHER\\REAL.SYS"}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.link);
    const LinkRemoval removal(item.link);
    if (!makeLink(item.link, item.target)) {
      GTEST_SKIP() << "skipped: no symbolic links here (error " << ::GetLastError() << ")";
    }
    EXPECT_EQ(platform_.lookAt(item.link).kind, Kind::link);
    char full[MAX_PATH];
    ASSERT_GT(::GetFullPathNameA(item.reached, MAX_PATH, full, nullptr), 0U);
    const std::string target = platform_.readLink(item.link);
    EXPECT_TRUE(equalIgnoringCase(target, full)) << target << " against " << full;
    EXPECT_EQ(platform_.lookAt(target).kind, Kind::regular);
    EXPECT_EQ(platform_.lookAt(item.reached).kind, Kind::regular);
    for (const auto access : {FilePlatform::Access::read, FilePlatform::Access::readWrite}) {
      EXPECT_THROW(open(item.link, access), TextIoError);
    }
    EXPECT_EQ(open(item.reached, FilePlatform::Access::read).kind, Result::done);
    // A removal takes the link, or nothing where the system does not show
    // it, never the file it leads to.
    const std::string reachedBytes = readBytes(item.reached);
    platform_.remove(item.link);
    EXPECT_EQ(readBytes(item.reached), reachedBytes);
  }
  // The folder itself is no link, by whichever of its names.
  EXPECT_EQ(platform_.lookAt(".").kind, Kind::folder);
  EXPECT_EQ(platform_.lookAt("GAME").kind, Kind::folder);
  EXPECT_EQ(platform_.lookAt("GAME\\..\\REAL.DAT").kind, Kind::regular);
}

// The whole rule over such a link: the link stays, and the file it leads
// to, in a folder of its own, is replaced; nothing else moves.
TEST_F(Win32PlatformTest, AReplacedLinkStaysALinkAndItsFileTakesTheNewContents) {
  ASSERT_TRUE(::CreateDirectoryA("GAME", nullptr));
  ASSERT_TRUE(::CreateDirectoryA("OTHER", nullptr));
  writeBytes("OTHER\\REAL.SYS", "old\r\n");
  const LinkRemoval removal("GAME\\DOOR.SYS");
  ASSERT_TRUE(::SetCurrentDirectoryA("GAME"));
  const bool made = makeLink("DOOR.SYS", "..\\OTHER\\REAL.SYS");
  if (!made) {
    ::SetCurrentDirectoryA("..");
    GTEST_SKIP() << "skipped: no symbolic links here";
  }
  {
    Folder folder(platform_, {"DOOR.SYS"});
    AsRead read = openToRead(folder, "DOOR.SYS");
    char buffer[16];
    while (readOn(read, buffer, sizeof buffer) > 0) {
    }
    EXPECT_EQ(read.bytes, "old\r\n");
    replaceFile(folder, "DOOR.SYS", "new\r\n", std::move(read));
  }
  const Kind kind = platform_.lookAt("DOOR.SYS").kind;
  ASSERT_TRUE(::SetCurrentDirectoryA(".."));
  EXPECT_EQ(kind, Kind::link);
  EXPECT_EQ(readBytes("OTHER\\REAL.SYS"), "new\r\n");
  EXPECT_EQ(listFolder("OTHER"), Names{"REAL.SYS"});
  EXPECT_EQ(listFolder("GAME"), Names{"DOOR.SYS"});
  EXPECT_EQ(readBytes("GAME\\DOOR.SYS"), "new\r\n");
}

TEST_F(Win32PlatformTest, ANameIsReplacedWholeAndNothingIsLeftBeside) {
  writeBytes("OLD.DAT", "old\r\n");
  writeBytes("OLD.DAT.new", "new\r\n");
  ASSERT_EQ(platform_.rename("OLD.DAT.new", "OLD.DAT").kind, Result::done);
  EXPECT_EQ(readBytes("OLD.DAT"), "new\r\n");

  writeBytes("NEW.DAT.new", "fresh\r\n");
  ASSERT_EQ(platform_.rename("NEW.DAT.new", "NEW.DAT").kind, Result::done);
  EXPECT_EQ(readBytes("NEW.DAT"), "fresh\r\n");

  // A read-only file is not replaced: both stay as they were.
  writeBytes("LOCKED.DAT", "old\r\n");
  writeBytes("LOCKED.DAT.new", "new\r\n");
  ASSERT_TRUE(::SetFileAttributesA("LOCKED.DAT", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(platform_.rename("LOCKED.DAT.new", "LOCKED.DAT").kind, Result::refused);
  ::SetFileAttributesA("LOCKED.DAT", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(readBytes("LOCKED.DAT"), "old\r\n");
  EXPECT_EQ(readBytes("LOCKED.DAT.new"), "new\r\n");
  EXPECT_EQ(listFolder("."), (Names{"LOCKED.DAT", "LOCKED.DAT.new", "NEW.DAT", "OLD.DAT"}));
}

// ------------------------------------------------------------ half-done replaces

// What the fake ReplaceFileW does before it fails with `error`.
enum class Leaves {
  both,                            // both files as they were
  oldAtBackup,                     // the old file moved to the backup name
  oldAtBackupAndAnotherAtTheName,  // and then someone wrote a new file there
};

struct HalfDone {
  const char* what;
  DWORD error;
  Leaves leaves;
};

void PrintTo(const HalfDone& item, std::ostream* out) { *out << item.what; }

HalfDone gFake;

BOOL WINAPI fakeReplaceFile(LPCWSTR replaced, LPCWSTR, LPCWSTR backup, DWORD, LPVOID, LPVOID) {
  if (gFake.leaves != Leaves::both) {
    if (backup == nullptr || !::MoveFileExW(replaced, backup, 0)) {
      ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);  // and the old file lost
      ::DeleteFileW(replaced);
      return FALSE;
    }
  }
  if (gFake.leaves == Leaves::oldAtBackupAndAnotherAtTheName) {
    const HANDLE other = ::CreateFileW(replaced, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ::WriteFile(other, "board\r\n", 7, &written, nullptr);
    ::CloseHandle(other);
  }
  ::SetLastError(gFake.error);
  return FALSE;
}

class HalfDoneReplaceTest : public Win32PlatformTest,
                            public ::testing::WithParamInterface<HalfDone> {
 protected:
  void SetUp() override { gFake = GetParam(); }

  // Replaces DOOR.SYS through the whole rule, in a run of its own.
  void replaceDoor() {
    Folder folder(halfDone_, {"DOOR.SYS"});
    replaceFile(folder, "DOOR.SYS", "new\r\n");
  }

  Win32Platform halfDone_{fakeReplaceFile};
};

// Where the old file is kept when the board wrote a new one meanwhile: a
// backup name, never one that a later run's sweep takes for a temporary
// file, and the only file beside DOOR.SYS.
void expectTheOldFileKeptAsABackup(const std::string& message) {
  EXPECT_EQ(readBytes("DOOR.SYS"), "board\r\n");
  Names names = listFolder(".");
  std::erase(names, "DOOR.SYS");
  ASSERT_EQ(names.size(), 1U) << ::testing::PrintToString(names);
  const std::string backup = names[0];
  EXPECT_EQ(readBytes(backup), "old\r\n");
  EXPECT_EQ(backup.rfind(std::string("DOOR.SYS") + std::string(kBackupInfix), 0), 0U) << backup;
  EXPECT_TRUE(temporaryBaseOf(backup).empty()) << backup;
  // The message names where the old file is, and no file that is gone.
  EXPECT_NE(message.find("the old file is now"), std::string::npos) << message;
  EXPECT_NE(message.find(backup), std::string::npos) << message;
  EXPECT_EQ(message.find(std::string(kTemporaryInfix)), std::string::npos) << message;
  // An hour and more later, a run's sweep leaves it.
  ageByTwoHours(backup);
  {
    Win32Platform platform;
    Folder later(platform, {"DOOR.SYS"});
  }
  EXPECT_EQ(readBytes(backup), "old\r\n");
}

TEST_P(HalfDoneReplaceTest, TheOldFileIsUnderItsNameOrTheFailureNamesWhereItIs) {
  writeBytes("DOOR.SYS", "old\r\n");
  writeBytes("DOOR.SYS.tmp-new000", "new\r\n");
  if (GetParam().leaves == Leaves::oldAtBackupAndAnotherAtTheName) {
    std::string message;
    try {
      halfDone_.rename("DOOR.SYS.tmp-new000", "DOOR.SYS");
      ADD_FAILURE() << "the replace did not fail";
    } catch (const TextIoError& error) {
      message = error.what();
    }
    // The new file is left to the caller, who removes it.
    EXPECT_EQ(readBytes("DOOR.SYS.tmp-new000"), "new\r\n");
    ASSERT_TRUE(platform_.remove("DOOR.SYS.tmp-new000"));
    expectTheOldFileKeptAsABackup(message);
    return;
  }
  EXPECT_EQ(halfDone_.rename("DOOR.SYS.tmp-new000", "DOOR.SYS").kind, Result::refused);
  EXPECT_EQ(readBytes("DOOR.SYS"), "old\r\n");
  EXPECT_EQ(readBytes("DOOR.SYS.tmp-new000"), "new\r\n");
  EXPECT_EQ(listFolder("."), (Names{"DOOR.SYS", "DOOR.SYS.tmp-new000"}));
}

// Through the whole rule: after a replace that failed halfway and was put
// back, the run rewrites the file in place, or fails where the renames
// back and forth moved the file; either way the file is whole and nothing
// is left beside it.
TEST_P(HalfDoneReplaceTest, TheRunEndsWithTheNewContentsOrTheOldFile) {
  writeBytes("DOOR.SYS", "old\r\n");
  if (GetParam().leaves == Leaves::oldAtBackupAndAnotherAtTheName) {
    std::string message;
    try {
      replaceDoor();
      ADD_FAILURE() << "the replace did not fail";
    } catch (const TextIoError& error) {
      message = error.what();
    }
    expectTheOldFileKeptAsABackup(message);
    return;
  }
  const FileStatus before = platform_.lookAt("DOOR.SYS");
  try {
    replaceDoor();
    EXPECT_EQ(readBytes("DOOR.SYS"), "new\r\n");
    EXPECT_TRUE(platform_.lookAt("DOOR.SYS").sameFile(before)) << "not rewritten in place";
  } catch (const TextIoError& error) {
    EXPECT_EQ(error.reason(), "the file changed since it was read");
    EXPECT_EQ(readBytes("DOOR.SYS"), "old\r\n");
  }
  EXPECT_EQ(listFolder("."), Names{"DOOR.SYS"});
}

INSTANTIATE_TEST_SUITE_P(
    Errors, HalfDoneReplaceTest,
    ::testing::Values(
        HalfDone{"RemoveReplaced", ERROR_UNABLE_TO_REMOVE_REPLACED, Leaves::both},
        HalfDone{"MoveReplacementBothKept", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Leaves::both},
        HalfDone{"MoveReplacementOldMoved", ERROR_UNABLE_TO_MOVE_REPLACEMENT, Leaves::oldAtBackup},
        HalfDone{"MoveReplacement2", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, Leaves::oldAtBackup},
        HalfDone{"SharingViolation", ERROR_SHARING_VIOLATION, Leaves::both},
        HalfDone{"AccessDeniedOldMoved", ERROR_ACCESS_DENIED, Leaves::oldAtBackup},
        HalfDone{"MoveReplacement2AndABoardWrote", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2,
                 Leaves::oldAtBackupAndAnotherAtTheName}),
    [](const ::testing::TestParamInfo<HalfDone>& param) { return std::string(param.param.what); });

// ------------------------------------------------------------ a world the game holds

// kazsetup's world: each file and the name its played one is kept under.
constexpr const char* kWorld[][2] = {
    {"REGIONS.DAT", "REGIONS.BAK"}, {"NATIONS.DAT", "NATIONS.BAK"}, {"WORLD.DAT", "WORLD.BAK"}};

std::string played(const char* name) { return "played " + std::string(name) + "\r\n"; }
std::string older(const char* name) { return "older " + std::string(name) + "\r\n"; }
std::string fresh(const char* name) { return "new " + std::string(name) + "\r\n"; }

// The world being played, in `folder` ("" for the current one), with the
// one before it as the backups where `olderBackups`.
void writePlayedWorld(const std::string& folder, bool olderBackups) {
  const std::string in = folder.empty() ? "" : folder + "\\";
  for (const auto& [file, backup] : kWorld) {
    writeBytes(in + file, played(file));
    if (olderBackups) writeBytes(in + backup, older(file));
  }
}

// Replaces the world as kazsetup does, over the system's own calls (with
// `replace` for ReplaceFileW): the failure's text, or empty where it went
// through.
std::string replaceTheWorld(ReplaceFileFunction replace = ::ReplaceFileW) {
  try {
    Win32Platform platform(replace);
    Folder folder(platform, {kWorld[0][0], kWorld[1][0], kWorld[2][0]},
                  {kWorld[0][1], kWorld[1][1], kWorld[2][1]});
    FileSet world(
        folder,
        {{kWorld[0][0], kWorld[0][1]}, {kWorld[1][0], kWorld[1][1]}, {kWorld[2][0], kWorld[2][1]}});
    for (const auto& [file, backup] : kWorld) world.add(file, fresh(file), std::nullopt);
    world.replace();
    return {};
  } catch (const TextIoError& error) {
    return error.what();
  }
}

// How the game holds one of the files while it plays: as its C library's
// fopen(..., "r+b") does, sharing reading and writing but not deletion, so
// that no rename may take the name; or shared with nobody at all.
enum class Holding { asFopenDoes, alone };

class GameHold {
 public:
  GameHold(const char* name, Holding holding) {
    if (holding == Holding::asFopenDoes) {
      game_ = std::fopen(name, "r+b");
    } else {
      alone_ = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
  }
  ~GameHold() { release(); }
  GameHold(const GameHold&) = delete;
  GameHold& operator=(const GameHold&) = delete;

  bool held() const { return game_ != nullptr || alone_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (game_ != nullptr) std::fclose(std::exchange(game_, nullptr));
    if (alone_ != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(alone_, INVALID_HANDLE_VALUE));
  }

 private:
  std::FILE* game_ = nullptr;
  HANDLE alone_ = INVALID_HANDLE_VALUE;
};

// Whichever file the game holds, and however, the run ends with the new
// world and the played one kept as the backups, or fails naming the held
// file, with the played world under its names and nothing of the run left
// beside it. Where the first name refused is the first one a rename would
// change (REGIONS.BAK before the backups, REGIONS.DAT before the world's
// files, so nothing was replaced yet), the world goes in place, and a file
// that fopen holds must not stop it.
TEST(HeldWorldTest, TheNewWorldOrThePlayedOneWhole) {
  for (const auto& [heldFile, heldBackup] : kWorld) {
    for (const char* held : {heldFile, heldBackup}) {
      for (const Holding holding : {Holding::asFopenDoes, Holding::alone}) {
        for (const bool olderBackups : {true, false}) {
          if (!olderBackups && held == heldBackup) continue;
          SCOPED_TRACE(
              std::string(held) +
              (holding == Holding::alone ? ", shared with nobody" : ", as fopen holds it") +
              (olderBackups ? ", older backups there" : ", no backups yet"));
          ScopedTempDir folder;
          writePlayedWorld("", olderBackups);
          GameHold game(held, holding);
          ASSERT_TRUE(game.held());
          const std::string failure = replaceTheWorld();
          game.release();
          const bool refusedBeforeAnyReplaced = held == heldBackup || held == kWorld[0][0];
          if (holding == Holding::asFopenDoes && refusedBeforeAnyReplaced) {
            EXPECT_EQ(failure, "");
          }
          Names names;
          for (const auto& [file, backup] : kWorld) {
            SCOPED_TRACE(file);
            if (failure.empty()) {
              EXPECT_EQ(readBytes(file), fresh(file));
              EXPECT_EQ(readBytes(backup), played(file));
            } else {
              EXPECT_EQ(readBytes(file), played(file));
              if (exists(backup)) {
                const std::string kept = readBytes(backup);
                EXPECT_TRUE(kept == played(file) || (olderBackups && kept == older(file))) << kept;
              }
            }
            names.push_back(file);
            if (exists(backup)) names.push_back(backup);
          }
          if (!failure.empty()) {
            EXPECT_NE(failure.find(held), std::string::npos) << failure;
          }
          std::sort(names.begin(), names.end());
          EXPECT_EQ(listFolder("."), names);
        }
      }
    }
  }
}

// tolvek's one file, which the board holds as fopen does: it is rewritten
// in place, and what was read still counts as unchanged.
TEST(HeldWorldTest, ADropFileTheBoardHoldsIsRewrittenInPlace) {
  ScopedTempDir folder;
  writeBytes("DOOR.SYS", "COM1:\r\n");
  Win32Platform platform;
  const FileStatus before = platform.lookAt("DOOR.SYS");
  GameHold board("DOOR.SYS", Holding::asFopenDoes);
  ASSERT_TRUE(board.held());
  {
    Folder held(platform, {"DOOR.SYS"});
    AsRead read = openToRead(held, "DOOR.SYS");
    char buffer[16];
    while (readOn(read, buffer, sizeof buffer) > 0) {
    }
    EXPECT_NO_THROW(replaceFile(held, "DOOR.SYS", "COM1:\r\nnew\r\n", std::move(read)));
  }
  board.release();
  EXPECT_EQ(readBytes("DOOR.SYS"), "COM1:\r\nnew\r\n");
  EXPECT_TRUE(platform.lookAt("DOOR.SYS").sameFile(before));
  EXPECT_EQ(listFolder("."), Names{"DOOR.SYS"});
}

// A backup name is replaced as a name: a link there, a board's or another
// user's, has no say in where the played file goes, and what it leads to
// is never written or removed through it, be it a file elsewhere or one of
// the world. The run goes through, or fails with the played world whole
// (Wine will not rename over a link to a file the run holds open).
TEST_F(Win32PlatformTest, ABackupNameThatIsALinkIsReplacedAndItsFileStays) {
  const struct {
    const char* target;
    const char* keeps;  // what the target holds, where it is no file of the world
  } cases[] = {{"OTHER\\KEEP.DAT", "keep\r\n"}, {kWorld[1][0], nullptr}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.target);
    ScopedTempDir inner;
    ASSERT_TRUE(::CreateDirectoryA("OTHER", nullptr));
    if (item.keeps != nullptr) writeBytes(item.target, item.keeps);
    writePlayedWorld("", false);
    const LinkRemoval removal(kWorld[1][1]);
    if (!makeLink(kWorld[1][1], item.target)) {
      GTEST_SKIP() << "skipped: no symbolic links here";
    }
    ASSERT_EQ(platform_.lookAt(kWorld[1][1]).kind, Kind::link);
    const std::string failure = replaceTheWorld();
    if (item.keeps != nullptr) {
      EXPECT_EQ(failure, "");
    }
    for (const auto& [file, backup] : kWorld) {
      SCOPED_TRACE(file);
      if (failure.empty()) {
        EXPECT_EQ(readBytes(file), fresh(file));
        EXPECT_EQ(readBytes(backup), played(file));
        EXPECT_EQ(platform_.lookAt(backup).kind, Kind::regular);
      } else {
        EXPECT_NE(failure.find(kWorld[1][1]), std::string::npos) << failure;
        EXPECT_EQ(readBytes(file), played(file));
      }
    }
    EXPECT_EQ(listFolder("OTHER"), item.keeps != nullptr ? Names{"KEEP.DAT"} : Names{});
    if (item.keeps != nullptr) {
      EXPECT_EQ(readBytes(item.target), item.keeps);
    }
    const Names names = listFolder(".");
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& name) {
      return name.find('-') != std::string::npos;
    })) << ::testing::PrintToString(names);
  }
}

// ------------------------------------------------------------ case twins

TEST_F(Win32PlatformTest, ReplacingANameNeverTouchesItsTwinInAnotherCase) {
  if (!underWine()) GTEST_SKIP() << "skipped: twins in case are made here only under Wine";
  for (const bool folderTwin : {false, true}) {
    SCOPED_TRACE(folderTwin ? "a folder door.sys" : "a file door.sys");
    ScopedTempDir inner;
    writeBytes("DOOR.SYS", "old\r\n");
    const bool made = runLinuxShell(
        folderTwin ? "mkdir door.sys" : "printf twin >door.sys.new && mv door.sys.new door.sys",
        [] {
          return listFolder(".") == Names{"DOOR.SYS", "door.sys"};
        });
    if (!made) {
      GTEST_SKIP() << "skipped: this folder cannot hold names that differ only in case ("
                   << ::testing::PrintToString(listFolder(".")) << ")";
    }
    writeBytes("DOOR.SYS.tmp-new000", "new\r\n");
    EXPECT_EQ(platform_.rename("DOOR.SYS.tmp-new000", "DOOR.SYS").kind, Result::done);
    // Wine opens a name as given first, and only then one in another case.
    EXPECT_EQ(readBytes("DOOR.SYS"), "new\r\n");
    if (!folderTwin) {
      EXPECT_EQ(readBytes("door.sys"), "twin");
    }
    EXPECT_EQ(listFolder("."), (Names{"DOOR.SYS", "door.sys"}));
  }
}

// Starts this test program again with only `test`, with `variable` set to
// `value`, in `folder` (the current one where empty).
PROCESS_INFORMATION startChildTest(const char* test, const char* variable,
                                   const std::string& value = "1", const std::string& folder = "") {
  PROCESS_INFORMATION child{};
  wchar_t program[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return child;
  std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=";
  for (const char* c = test; *c != '\0'; ++c) command += static_cast<wchar_t>(*c);
  std::wstring where = win32::wide(folder);
  std::replace(where.begin(), where.end(), L'/', L'\\');
  ::SetEnvironmentVariableA(variable, value.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        where.empty() ? nullptr : where.c_str(), &startup, &child)) {
    child = {};
  }
  ::SetEnvironmentVariableA(variable, nullptr);
  return child;
}

// Waits for the child (killing it past a deadline), and gives its status.
DWORD waitForChild(PROCESS_INFORMATION& child) {
  if (child.hProcess == nullptr) return 1;
  if (::WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0) {
    ::TerminateProcess(child.hProcess, 1);
    ::WaitForSingleObject(child.hProcess, INFINITE);
  }
  DWORD code = 1;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(std::exchange(child.hProcess, nullptr));
  return code;
}

DWORD runChildTest(const char* test, const char* variable) {
  PROCESS_INFORMATION child = startChildTest(test, variable);
  return waitForChild(child);
}

constexpr char kLockChildVariable[] = "KAZ_FOLDER_LOCK_CHILD";

TEST(FolderLockChild, AsksForTheFolder) {
  if (std::getenv(kLockChildVariable) == nullptr) GTEST_SKIP() << "run by the folder lock case";
  Win32Platform platform;
  std::unique_ptr<PlatformFile> folder;
  ASSERT_TRUE(platform.open(".", FilePlatform::Access::folder, folder).isDone());
  writeBytes("ANSWER", folder->tryLock().isDone() ? "done" : "refused");
}

TEST(FolderLockTest, AnotherProcessIsRefusedTheFolderWhileItIsHeld) {
  ScopedTempDir folder;
  Win32Platform platform;
  std::unique_ptr<PlatformFile> held;
  ASSERT_TRUE(platform.open(".", FilePlatform::Access::folder, held).isDone());
  ASSERT_EQ(held->tryLock().kind, Result::done);
  ASSERT_EQ(runChildTest("FolderLockChild.AsksForTheFolder", kLockChildVariable), 0U);
  EXPECT_EQ(readBytes("ANSWER"), "refused");
  held.reset();
  ASSERT_EQ(runChildTest("FolderLockChild.AsksForTheFolder", kLockChildVariable), 0U);
  EXPECT_EQ(readBytes("ANSWER"), "done");
}

// ------------------------------------------------------------ signal holds

// The child of the Ctrl-Break case, run as its own process group: it holds
// while the parent sends the event, and goes on to the end of its hold.
constexpr char kHoldChildVariable[] = "KAZ_SIGNAL_HOLD_CHILD";

TEST(SignalHoldChild, HoldsThroughControlBreak) {
  if (std::getenv(kHoldChildVariable) == nullptr) GTEST_SKIP() << "run by the Ctrl-Break case";
  {
    const SignalHold outer;
    writeBytes("READY", "");
    for (int waited = 0; !exists("SENT") && waited < 20000; waited += 20) ::Sleep(20);
    // The handler has the event by now, and waits.
    ::Sleep(300);
    {
      const SignalHold inner("INNER.DAT");  // a hold within one goes on
      writeBytes("INNER.DAT", "");
      ::DeleteFileA("INNER.DAT");
    }
    writeBytes("HELD", "");
  }
  writeBytes("AFTER", "");
  ::Sleep(20000);
}

// A Ctrl-Break while the run holds waits for the hold to end, then ends
// the run, before anything after the hold, with a status that a batch
// file's `if errorlevel 1` catches.
// Sends the child Ctrl-C as Wine takes it from Linux: a SIGINT, which it
// turns into the console's Ctrl-C event. The child is found by the word
// on its command line that marks it, with this run's own value (the
// pattern's brackets keep the shell from finding itself).
bool interruptUnderWine(const std::string& marker) {
  const std::string command =
      "for c in /proc/[0-9]*/cmdline; do if tr '\\000' ' ' <$c 2>/dev/null | grep -q "
      "'kaz-hold-chil[d]-" +
      marker + "'; then p=${c#/proc/}; kill -INT ${p%/cmdline}; fi; done; touch SENT";
  return runLinuxShell(command, [] { return exists("SENT"); });
}

// A Ctrl-Break or a Ctrl-C while the run holds waits for the hold to end,
// then ends the run, before anything after the hold, with a status that a
// batch file's `if errorlevel 1` catches.
TEST(SignalHoldTest, ControlBreakWaitsForTheHoldsAndEndsTheRunFailing) {
  ScopedTempDir folder;
  wchar_t program[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0U);
  const std::string marker =
      std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
  const std::wstring command = L"\"" + std::wstring(program) +
                               L"\" --gtest_filter=SignalHoldChild.HoldsThroughControlBreak "
                               L"kaz-hold-child-" +
                               win32::wide(marker);
  ::SetEnvironmentVariableA(kHoldChildVariable, "1");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // Windows sends Ctrl-Break to a process group of its own; such a group
  // ignores Ctrl-C, which is what Wine's SIGINT becomes.
  const bool wine = underWine();
  const bool started = ::CreateProcessW(program, std::wstring(command).data(), nullptr, nullptr,
                                        FALSE, wine ? 0 : CREATE_NEW_PROCESS_GROUP, nullptr,
                                        nullptr, &startup, &child) != 0;
  ::SetEnvironmentVariableA(kHoldChildVariable, nullptr);
  ASSERT_TRUE(started) << ::GetLastError();
  for (int waited = 0; !exists("READY") && waited < 20000; waited += 50) ::Sleep(50);
  bool sent = false;
  if (exists("READY")) {
    sent = wine ? interruptUnderWine(marker)
                : ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.dwProcessId) != 0;
  }
  if (!wine) writeBytes("SENT", "");
  if (!sent || ::WaitForSingleObject(child.hProcess, 10000) != WAIT_OBJECT_0) {
    ::TerminateProcess(child.hProcess, 1);
    ::WaitForSingleObject(child.hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ASSERT_TRUE(exists("READY")) << "the child never got ready";
  if (!sent) GTEST_SKIP() << "skipped: no console to send Ctrl-Break through";
  EXPECT_EQ(code, win32::kInterruptedStatus);
  EXPECT_EQ(listFolder("."), (Names{"HELD", "READY", "SENT"}));
}

// The console closed while a set is slow to take its names: the handler
// waits for it only so long (Windows would end the run soon after), then
// removes the temporary files the holds name and ends the run. None may
// hold the only copy of a played file: the backups take their names
// before any file of the world does.
constexpr char kClosingChildVariable[] = "KAZ_CONSOLE_CLOSES_AT";

// The name whose replacing hangs, as on a slow share, while the console
// closes.
std::wstring gHangsAt;

DWORD WINAPI closeTheConsole(LPVOID) {
  win32::endRunOnControl(CTRL_CLOSE_EVENT);
  return 0;
}

BOOL WINAPI hangingReplaceFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                               LPVOID exclude, LPVOID reserved) {
  const std::wstring name = replaced;
  if (name.size() > gHangsAt.size() && name.ends_with(L"\\" + gHangsAt)) {
    const HANDLE closing = ::CreateThread(nullptr, 0, closeTheConsole, nullptr, 0, nullptr);
    if (closing != nullptr) ::CloseHandle(closing);
    ::Sleep(20000);
  }
  return ::ReplaceFileW(replaced, replacement, backup, flags, exclude, reserved);
}

TEST(ClosedConsoleChild, ReplacesTheWorld) {
  const char* at = std::getenv(kClosingChildVariable);
  if (at == nullptr) GTEST_SKIP() << "run by the closed console case";
  gHangsAt = win32::wide(at);
  replaceTheWorld(hangingReplaceFile);
  ADD_FAILURE() << "the run went on";
}

TEST(ClosedConsoleTest, AtTheCapOnlyTemporariesThatHoldNoPlayedFileAreRemoved) {
  // In the order the set takes its names; each hangs in its turn, in a
  // run of its own, all at once.
  const char* const order[] = {kWorld[0][1], kWorld[1][1], kWorld[2][1],
                               kWorld[0][0], kWorld[1][0], kWorld[2][0]};
  std::vector<std::unique_ptr<ScopedTempDir>> folders;
  std::vector<PROCESS_INFORMATION> runs;
  for (const char* hangsAt : order) {
    folders.push_back(std::make_unique<ScopedTempDir>(ScopedTempDir::Enter::no));
    writePlayedWorld(folders.back()->path(), true);
    runs.push_back(startChildTest("ClosedConsoleChild.ReplacesTheWorld", kClosingChildVariable,
                                  hangsAt, folders.back()->path()));
  }
  for (std::size_t run = 0; run < runs.size(); ++run) {
    SCOPED_TRACE(std::string("the console closed while ") + order[run] + " was being replaced");
    ASSERT_NE(runs[run].hProcess, nullptr) << ::GetLastError();
    EXPECT_EQ(waitForChild(runs[run]), win32::kInterruptedStatus);
    const std::string in = folders[run]->path() + "\\";
    // What took its name before the hang holds what it was given; the rest
    // is as it was.
    for (std::size_t name = 0; name < std::size(order); ++name) {
      const bool backup = name < std::size(kWorld);
      const char* file = kWorld[name % std::size(kWorld)][0];
      const std::string kept = readBytes(in + order[name]);
      if (name < run) {
        EXPECT_EQ(kept, backup ? played(file) : fresh(file)) << order[name];
      } else {
        EXPECT_EQ(kept, backup ? older(file) : played(file)) << order[name];
      }
    }
    Names names(std::begin(order), std::end(order));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(listFolder(folders[run]->path()), names);
  }
}

}  // namespace
}  // namespace textio
