// The Windows file primitives one by one, under Wine as on Windows: what a
// look at a name tells, what an open refuses, locks between holders, what
// a file carries, and ReplaceFileW's half-done failures, after which the
// old file must be under its name and the new one under its own.
#include "file_platform_win32.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "file_platform.hpp"
#include "pending_files.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::exists;
using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::writeBytes;

using Names = std::vector<std::string>;
using Kind = FileStatus::Kind;

class Win32PlatformTest : public ::testing::Test {
 protected:
  std::unique_ptr<PlatformFile> created(const std::string& path) {
    std::unique_ptr<PlatformFile> file;
    EXPECT_EQ(platform_.createNew(path, false, file), Outcome::done) << path;
    return file;
  }

  Outcome open(const std::string& path, FilePlatform::Access access) {
    std::unique_ptr<PlatformFile> file;
    return platform_.openExisting(path, access, file);
  }

  ScopedTempDir folder_;
  FilePlatform& platform_ = systemPlatform();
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
  ASSERT_EQ(platform_.openExisting("NODE1.DAT", FilePlatform::Access::read, opened), Outcome::done);
  EXPECT_TRUE(opened->status().unchangedSince(again));
}

TEST_F(Win32PlatformTest, AnOpenReadsWhatABoardHoldsAndRefusesWhatItMayNotWrite) {
  writeBytes("DOOR.SYS", "COM1:\r\n");
  // The board keeps its drop file open, sharing reading and writing only.
  const HANDLE board =
      ::CreateFileA("DOOR.SYS", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(board, INVALID_HANDLE_VALUE);
  std::unique_ptr<PlatformFile> file;
  ASSERT_EQ(platform_.openExisting("DOOR.SYS", FilePlatform::Access::read, file), Outcome::done);
  char buffer[16];
  EXPECT_EQ(file->read(buffer, sizeof buffer), 7U);
  EXPECT_EQ(file->read(buffer, sizeof buffer), 0U);
  file.reset();
  ::CloseHandle(board);

  writeBytes("LOCKED.DAT", "old\r\n");
  ASSERT_TRUE(::SetFileAttributesA("LOCKED.DAT", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(open("LOCKED.DAT", FilePlatform::Access::readWrite), Outcome::refused);
  EXPECT_FALSE(platform_.lastRefusal().empty());
  EXPECT_EQ(open("LOCKED.DAT", FilePlatform::Access::read), Outcome::done);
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
  EXPECT_EQ(platform_.createNew("TAKEN.DAT", true, file), Outcome::taken);
  EXPECT_EQ(platform_.createNew("GAME", true, file), Outcome::taken);
  EXPECT_THROW(platform_.createNew("gone/NEW.DAT", true, file), TextIoError);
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

  auto folder = platform_.openFolder(".");
  EXPECT_NO_THROW(folder->sync());
  EXPECT_EQ(folder->status().kind, Kind::folder);
  EXPECT_THROW(platform_.openFolder("OUT.DAT"), TextIoError);
  EXPECT_THROW(platform_.openFolder("gone"), TextIoError);
}

TEST_F(Win32PlatformTest, ACarryTellsWhetherTheFileNowCarriesIt) {
  writeBytes("OLD.DAT", "old\r\n");
  ASSERT_TRUE(::SetFileAttributesA("OLD.DAT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  std::unique_ptr<PlatformFile> old;
  ASSERT_EQ(platform_.openExisting("OLD.DAT", FilePlatform::Access::read, old), Outcome::done);
  const Carried wanted = old->carried();
  EXPECT_EQ(wanted.mode & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

  auto fresh = created("NEW.DAT");
  EXPECT_NE(fresh->carried(), wanted);
  EXPECT_TRUE(fresh->carry(wanted));
  EXPECT_EQ(fresh->carried(), wanted);
  EXPECT_TRUE(::GetFileAttributesA("NEW.DAT") & FILE_ATTRIBUTE_HIDDEN);
  // What Windows files cannot carry is never said to be carried.
  Carried owned = wanted;
  owned.owner = 1000;
  EXPECT_FALSE(fresh->carry(owned));
  Carried extended = wanted;
  extended.attributes = {{"user.note", "x"}};
  EXPECT_FALSE(fresh->carry(extended));
  // Back to plain (Wine keeps the archive bit on every file).
  fresh->carry(Carried{});
  EXPECT_FALSE(::GetFileAttributesA("NEW.DAT") & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(Win32PlatformTest, OneHolderOfAFileOrAFolderLockAtATime) {
  writeBytes("DOOR.SYS.tmp-live00", "");
  std::unique_ptr<PlatformFile> first;
  std::unique_ptr<PlatformFile> second;
  ASSERT_EQ(platform_.openExisting("DOOR.SYS.tmp-live00", FilePlatform::Access::read, first),
            Outcome::done);
  ASSERT_EQ(platform_.openExisting("DOOR.SYS.tmp-live00", FilePlatform::Access::read, second),
            Outcome::done);
  EXPECT_EQ(first->tryLock(), Outcome::done);
  EXPECT_EQ(second->tryLock(), Outcome::refused);
  first->close();
  EXPECT_EQ(second->tryLock(), Outcome::done);

  // The folder by any of its names, from this process as from another.
  char full[MAX_PATH];
  ASSERT_GT(::GetFullPathNameA(".", MAX_PATH, full, nullptr), 0U);
  auto held = platform_.openFolder(".");
  EXPECT_EQ(held->tryLock(), Outcome::done);
  EXPECT_EQ(held->tryLock(), Outcome::done);  // already its own
  for (const std::string& name : {std::string("."), std::string(full), std::string(full) + "\\"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform_.openFolder(name)->tryLock(), Outcome::refused);
  }
  ASSERT_TRUE(::CreateDirectoryA("OTHER", nullptr));
  EXPECT_EQ(platform_.openFolder("OTHER")->tryLock(), Outcome::done);
  held->close();
  EXPECT_EQ(platform_.openFolder(full)->tryLock(), Outcome::done);
  held = platform_.openFolder(".");
  EXPECT_EQ(held->tryLock(), Outcome::done);
  held.reset();  // destroyed without a close, it lets go too
  EXPECT_EQ(platform_.openFolder(".")->tryLock(), Outcome::done);
}

TEST_F(Win32PlatformTest, AFolderListsItsEntriesOnly) {
  for (const char* name : {"B.DAT", "a.dat", "DOOR.SYS.tmp-abc123"}) writeBytes(name, "");
  ASSERT_TRUE(::CreateDirectoryA("GAME", nullptr));
  auto names = platform_.listFolder(".");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Names{"B.DAT", "DOOR.SYS.tmp-abc123", "GAME", "a.dat"}));
  EXPECT_TRUE(platform_.listFolder("GAME").empty());
  EXPECT_THROW(platform_.listFolder("gone"), TextIoError);
}

TEST_F(Win32PlatformTest, ALinkIsReadAsTheFileItLeadsTo) {
  writeBytes("REAL.DAT", "real\r\n");
  if (!::CreateSymbolicLinkA("LINK.DAT", "REAL.DAT",
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "skipped: no symbolic links here (error " << ::GetLastError() << ")";
  }
  const FileStatus link = platform_.lookAt("LINK.DAT");
  if (link.kind != Kind::link) GTEST_SKIP() << "skipped: links here are not reparse points";
  char full[MAX_PATH];
  ASSERT_GT(::GetFullPathNameA("REAL.DAT", MAX_PATH, full, nullptr), 0U);
  EXPECT_EQ(platform_.readLink("LINK.DAT"), full);
  EXPECT_THROW(open("LINK.DAT", FilePlatform::Access::read), TextIoError);
}

TEST_F(Win32PlatformTest, ANameIsReplacedWholeAndNothingIsLeftBeside) {
  writeBytes("OLD.DAT", "old\r\n");
  writeBytes("OLD.DAT.new", "new\r\n");
  ASSERT_EQ(platform_.replaceName("OLD.DAT.new", "OLD.DAT"), Outcome::done);
  EXPECT_EQ(readBytes("OLD.DAT"), "new\r\n");

  writeBytes("NEW.DAT.new", "fresh\r\n");
  ASSERT_EQ(platform_.replaceName("NEW.DAT.new", "NEW.DAT"), Outcome::done);
  EXPECT_EQ(readBytes("NEW.DAT"), "fresh\r\n");

  // A read-only file is not replaced: both stay as they were.
  writeBytes("LOCKED.DAT", "old\r\n");
  writeBytes("LOCKED.DAT.new", "new\r\n");
  ASSERT_TRUE(::SetFileAttributesA("LOCKED.DAT", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(platform_.replaceName("LOCKED.DAT.new", "LOCKED.DAT"), Outcome::refused);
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
  void SetUp() override {
    gFake = GetParam();
    detail::replaceFileFunction = fakeReplaceFile;
  }
  void TearDown() override { detail::replaceFileFunction = ::ReplaceFileW; }
};

TEST_P(HalfDoneReplaceTest, TheOldFileIsUnderItsNameOrTheFailureNamesWhereEachIs) {
  writeBytes("DOOR.SYS", "old\r\n");
  writeBytes("DOOR.SYS.tmp-new000", "new\r\n");
  if (GetParam().leaves == Leaves::oldAtBackupAndAnotherAtTheName) {
    std::string message;
    try {
      platform_.replaceName("DOOR.SYS.tmp-new000", "DOOR.SYS");
      ADD_FAILURE() << "the replace did not fail";
    } catch (const TextIoError& error) {
      message = error.what();
    }
    EXPECT_EQ(readBytes("DOOR.SYS"), "board\r\n");
    Names names = listFolder(".");
    std::erase(names, "DOOR.SYS");
    std::erase(names, "DOOR.SYS.tmp-new000");
    ASSERT_EQ(names.size(), 1U);
    EXPECT_EQ(readBytes(names[0]), "old\r\n");
    // The message says where each file is now.
    EXPECT_NE(message.find("the old file is now"), std::string::npos) << message;
    EXPECT_NE(message.find(names[0]), std::string::npos) << message;
    EXPECT_NE(message.find("DOOR.SYS.tmp-new000"), std::string::npos) << message;
    EXPECT_EQ(readBytes("DOOR.SYS.tmp-new000"), "new\r\n");
    return;
  }
  EXPECT_EQ(platform_.replaceName("DOOR.SYS.tmp-new000", "DOOR.SYS"), Outcome::refused);
  EXPECT_EQ(readBytes("DOOR.SYS"), "old\r\n");
  EXPECT_EQ(readBytes("DOOR.SYS.tmp-new000"), "new\r\n");
  EXPECT_EQ(listFolder("."), (Names{"DOOR.SYS", "DOOR.SYS.tmp-new000"}));
}

// Through the whole rule: after a replace that failed halfway and was put
// back, the run rewrites the file in place, or fails where the renames
// back and forth moved the file's change time; either way the file is
// whole and nothing is left beside it.
TEST_P(HalfDoneReplaceTest, TheRunEndsWithTheNewContentsOrTheOldFile) {
  writeBytes("DOOR.SYS", "old\r\n");
  if (GetParam().leaves == Leaves::oldAtBackupAndAnotherAtTheName) {
    EXPECT_THROW(testing_support::replaceAndTellTheWay("DOOR.SYS", "new"), TextIoError);
    EXPECT_EQ(readBytes("DOOR.SYS"), "board\r\n");
    Names names = listFolder(".");
    std::erase(names, "DOOR.SYS");
    ASSERT_EQ(names.size(), 1U);
    EXPECT_EQ(readBytes(names[0]), "old\r\n");
    return;
  }
  try {
    EXPECT_EQ(testing_support::replaceAndTellTheWay("DOOR.SYS", "new"),
              ReplacementFile::Way::inPlace);
    EXPECT_EQ(readBytes("DOOR.SYS"), "new\r\n");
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

// ------------------------------------------------------------ case twins

// Wine on a Linux folder holds names that differ only in case, which no
// Windows call makes there: a Linux shell does, in the current folder.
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
    EXPECT_EQ(platform_.replaceName("DOOR.SYS.tmp-new000", "DOOR.SYS"), Outcome::done);
    // Wine opens a name as given first, and only then one in another case.
    EXPECT_EQ(readBytes("DOOR.SYS"), "new\r\n");
    if (!folderTwin) {
      EXPECT_EQ(readBytes("door.sys"), "twin");
    }
    EXPECT_EQ(listFolder("."), (Names{"DOOR.SYS", "door.sys"}));
  }
}

// Runs this test program again with only `test`, with `variable` set, in
// the current folder, and waits for it (killing it past a deadline).
DWORD runChildTest(const char* test, const char* variable) {
  wchar_t program[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return 1;
  std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=";
  for (const char* c = test; *c != '\0'; ++c) command += static_cast<wchar_t>(*c);
  ::SetEnvironmentVariableA(variable, "1");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const bool started = ::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &child) != 0;
  ::SetEnvironmentVariableA(variable, nullptr);
  if (!started) return 1;
  if (::WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0) {
    ::TerminateProcess(child.hProcess, 1);
    ::WaitForSingleObject(child.hProcess, INFINITE);
  }
  DWORD code = 1;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return code;
}

constexpr char kLockChildVariable[] = "KAZ_FOLDER_LOCK_CHILD";

TEST(FolderLockChild, AsksForTheFolder) {
  if (std::getenv(kLockChildVariable) == nullptr) GTEST_SKIP() << "run by the folder lock case";
  const Outcome outcome = systemPlatform().openFolder(".")->tryLock();
  writeBytes("ANSWER", outcome == Outcome::done ? "done" : "refused");
}

TEST(FolderLockTest, AnotherProcessIsRefusedTheFolderWhileItIsHeld) {
  ScopedTempDir folder;
  auto held = systemPlatform().openFolder(".");
  ASSERT_EQ(held->tryLock(), Outcome::done);
  ASSERT_EQ(runChildTest("FolderLockChild.AsksForTheFolder", kLockChildVariable), 0U);
  EXPECT_EQ(readBytes("ANSWER"), "refused");
  held.reset();
  ASSERT_EQ(runChildTest("FolderLockChild.AsksForTheFolder", kLockChildVariable), 0U);
  EXPECT_EQ(readBytes("ANSWER"), "done");
}

// ------------------------------------------------------------ pending files

TEST(PendingFilesTest, TheHandlerRemovesTheCurrentRunsPendingFilesOnly) {
  ScopedTempDir folder;
  for (const char* name : {"OUTER.DAT", "PENDING.DAT", "RELEASED.DAT", "LATER.DAT"}) {
    writeBytes(name, "");
  }
  PendingFiles outer;
  ASSERT_NE(outer.add("OUTER.DAT"), PendingFiles::kNoSlot);
  {
    PendingFiles current;
    const std::size_t pending = current.add("PENDING.DAT");
    ASSERT_NE(pending, PendingFiles::kNoSlot);
    current.release(current.add("RELEASED.DAT"));
    // By its full path: a later change of folder does not matter.
    ASSERT_TRUE(::SetCurrentDirectoryA(".."));
    EXPECT_FALSE(detail::removePendingOnControl(CTRL_C_EVENT));  // the default handler ends it
    ASSERT_TRUE(::SetCurrentDirectoryA(folder.path().c_str()));
    EXPECT_EQ(listFolder("."), (Names{"LATER.DAT", "OUTER.DAT", "RELEASED.DAT"}));
  }
  // Gone, its predecessor is the current one again.
  EXPECT_FALSE(detail::removePendingOnControl(CTRL_CLOSE_EVENT));
  EXPECT_EQ(listFolder("."), (Names{"LATER.DAT", "RELEASED.DAT"}));
  EXPECT_EQ(outer.add(std::string(40000, 'x')), PendingFiles::kNoSlot);

  // A registry destroyed with a file still listed forgets it, even for one
  // made later in the same place.
  writeBytes("FORGOTTEN.DAT", "");
  for (int round = 0; round < 2; ++round) {
    PendingFiles pending;
    if (round == 0) {
      ASSERT_NE(pending.add("FORGOTTEN.DAT"), PendingFiles::kNoSlot);
    } else {
      detail::removePendingOnControl(CTRL_BREAK_EVENT);
    }
  }
  EXPECT_TRUE(exists("FORGOTTEN.DAT"));
}

// The child of the Ctrl-Break case, run as its own process group.
constexpr char kChildVariable[] = "KAZ_PENDING_FILES_CHILD";

TEST(PendingFilesChild, WaitsForControlBreak) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "run by the Ctrl-Break case";
  PendingFiles outer;
  PendingFiles pending;
  std::unique_ptr<PlatformFile> file;
  for (const char* name : {"PENDING.DAT", "RELEASED.DAT", "UNLISTED.DAT"}) {
    ASSERT_EQ(systemPlatform().createNew(name, true, file), Outcome::done);
  }
  ASSERT_NE(pending.add("PENDING.DAT"), PendingFiles::kNoSlot);
  pending.release(pending.add("RELEASED.DAT"));
  ASSERT_NE(outer.add("UNLISTED.DAT"), PendingFiles::kNoSlot);  // not the current one
  writeBytes("READY", "");
  ::Sleep(20000);
}

TEST(PendingFilesTest, ControlBreakRemovesThePendingFilesAndEndsTheRun) {
  ScopedTempDir folder;
  wchar_t program[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0U);
  std::wstring command =
      L"\"" + std::wstring(program) + L"\" --gtest_filter=PendingFilesChild.WaitsForControlBreak";
  ::SetEnvironmentVariableA(kChildVariable, "1");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const bool started =
      ::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                       nullptr, nullptr, &startup, &child) != 0;
  ::SetEnvironmentVariableA(kChildVariable, nullptr);
  ASSERT_TRUE(started) << ::GetLastError();
  for (int waited = 0; !exists("READY") && waited < 20000; waited += 50) ::Sleep(50);
  const bool sent =
      exists("READY") && ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.dwProcessId);
  if (!sent || ::WaitForSingleObject(child.hProcess, 10000) != WAIT_OBJECT_0) {
    ::TerminateProcess(child.hProcess, 1);
    ::WaitForSingleObject(child.hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(child.hProcess, &code);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ASSERT_TRUE(exists("READY")) << "the child never got ready";
  if (!sent) GTEST_SKIP() << "skipped: no console to send Ctrl-Break through (Wine's headless one)";
  EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(listFolder("."), (Names{"READY", "RELEASED.DAT", "UNLISTED.DAT"}));
}

}  // namespace
}  // namespace textio
