// SeqFile and the replacement files on the Windows file system: folders,
// devices, the read-only attribute, what a replaced file keeps, and the
// temporary files that killed runs leave.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "seq_file.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::ageByTwoHours;
using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::replaceAndTellTheWay;
using testing_support::ScopedTempDir;
using testing_support::SystemFolder;
using testing_support::Way;
using testing_support::writeBytes;

using Names = std::vector<std::string>;

// GoogleTest builds a new fixture for each test. The tests use relative names and expect "." to
// list just what they made, so they rely on folder_ providing a fresh current folder.
class Win32FileSystemTest : public ::testing::Test {
 protected:
  ScopedTempDir folder_;
};

// Opens `name` for output and commits nothing, in a run of its own.
void writeNothingTo(const char* name) {
  // Declared before the SeqFile that refers to it, so it is destroyed after it.
  SystemFolder folder{name};
  SeqFile file(folder);
  file.openOutput(name);
  file.close();
}

// A missing parent folder is an error, not a new file: it gives ERROR_PATH_NOT_FOUND, and
// openReplacement goes on only after ERROR_FILE_NOT_FOUND.
TEST_F(Win32FileSystemTest, OutputRefusesFoldersAndDevices) {
  std::filesystem::create_directory("REGIONS.DAT");
  for (const char* name : {"REGIONS.DAT", "NUL", "missing/OUT.DAT"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(writeNothingTo(name), TextIoError);
  }
  // The refusals must come before a temporary sibling is made, or one could show up here.
  EXPECT_EQ(listFolder("."), Names{"REGIONS.DAT"});
}

TEST_F(Win32FileSystemTest, InputRefusesDevices) {
  SystemFolder folder{"NUL"};
  SeqFile file(folder);
  // NUL can be opened for reading like a file, so the refusal rests on the GetFileType check in
  // openInput.
  EXPECT_THROW(file.openInput("NUL"), TextIoError);
  EXPECT_EQ(file.state(), SeqFile::State::closed);
}

TEST_F(Win32FileSystemTest, AReadOnlyFileStaysProtected) {
  writeBytes("LOCKED.DAT", "old\r\n");
  // The attribute comes off again after the attempt, because DeleteFile refuses a read-only file.
  ASSERT_TRUE(::SetFileAttributesA("LOCKED.DAT", FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(writeNothingTo("LOCKED.DAT"), TextIoError);
  ::SetFileAttributesA("LOCKED.DAT", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(readBytes("LOCKED.DAT"), "old\r\n");
  EXPECT_EQ(listFolder("."), Names{"LOCKED.DAT"});
}

TEST_F(Win32FileSystemTest, AReplacedFileKeepsItsAttributes) {
  writeBytes("OLD.DAT", "old\r\n");
  ASSERT_TRUE(::SetFileAttributesA("OLD.DAT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(replaceAndTellTheWay("OLD.DAT", "new"), Way::whole);
  EXPECT_EQ(readBytes("OLD.DAT"), "new\r\n");
  // Hidden is the telling attribute: the temporary is created with FILE_ATTRIBUTE_NORMAL, so this
  // bit can only come from the old file.
  EXPECT_TRUE(::GetFileAttributesA("OLD.DAT") & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(listFolder("."), Names{"OLD.DAT"});
}

TEST_F(Win32FileSystemTest, AFileWithSeveralNamesIsRewrittenInPlace) {
  // The old contents are far longer than the new ones. If the commit did not cut the file at the
  // write position, 995 of the 1000 x's would remain after the five bytes of "new\r\n".
  writeBytes("DOOR.SYS", std::string(1000, 'x'));
  // The second hard link raises the link count to 2, which makes openReplacement choose the
  // in-place way.
  ASSERT_TRUE(::CreateHardLinkA("NODE1.SYS", "DOOR.SYS", nullptr));
  EXPECT_EQ(replaceAndTellTheWay("DOOR.SYS", "new"), Way::inPlace);
  // Reading through the other name proves that both still lead to the same file.
  EXPECT_EQ(readBytes("NODE1.SYS"), "new\r\n");
  EXPECT_EQ(listFolder("."), (Names{"DOOR.SYS", "NODE1.SYS"}));
}

// Only a file that no live run can own goes: unlocked, and older than a
// run lasts.
TEST_F(Win32FileSystemTest, TemporaryFilesOfKilledRunsGoAndThoseOfLiveRunsStay) {
  writeBytes("OUT.DAT", "old\r\n");
  // Each suffix has six characters, as isTemporaryNameOf demands. The OTHER.DAT entry is well
  // formed too, but belongs to another target, so replacing OUT.DAT must not touch it.
  for (const char* name :
       {"OUT.DAT.tmp-stale1", "OUT.DAT.tmp-live00", "OUT.DAT.tmp-fresh0", "OTHER.DAT.tmp-stale1"}) {
    writeBytes(name, "left\r\n");
  }
  for (const char* name : {"OUT.DAT.tmp-stale1", "OUT.DAT.tmp-live00", "OTHER.DAT.tmp-stale1"}) {
    ageByTwoHours(name);
  }
  // Another run, alive and writing: it holds its file's lock.
  const HANDLE live = ::CreateFileA("OUT.DAT.tmp-live00", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The handle stays open until the replacement is done; its write access makes the cleanup's
  // open, which does not share writing, fail.
  ASSERT_NE(live, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  // Offset zero with MAXDWORD in both length halves covers the whole file, and failing immediately
  // keeps a refused lock from hanging the test.
  ASSERT_TRUE(::LockFileEx(live, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                           MAXDWORD, &whole));
  EXPECT_EQ(replaceAndTellTheWay("OUT.DAT", "new"), Way::whole);
  ::CloseHandle(live);
  EXPECT_EQ(listFolder("."),
            (Names{"OTHER.DAT.tmp-stale1", "OUT.DAT", "OUT.DAT.tmp-fresh0", "OUT.DAT.tmp-live00"}));
  EXPECT_EQ(readBytes("OUT.DAT"), "new\r\n");
}

}  // namespace
}  // namespace textio
