// SeqFile on the Windows file system: folders, devices and the read-only
// attribute.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "seq_file.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::writeBytes;

using Names = std::vector<std::string>;

class Win32FileSystemTest : public ::testing::Test {
 protected:
  ScopedTempDir folder_;
};

TEST_F(Win32FileSystemTest, OutputRefusesFoldersAndDevices) {
  std::filesystem::create_directory("REGIONS.DAT");
  for (const char* name : {"REGIONS.DAT", "NUL", "missing/OUT.DAT"}) {
    SCOPED_TRACE(name);
    SeqFile file;
    EXPECT_THROW(file.openOutput(name), TextIoError);
    EXPECT_EQ(file.state(), SeqFile::State::closed);
  }
  EXPECT_EQ(listFolder("."), Names{"REGIONS.DAT"});
}

TEST_F(Win32FileSystemTest, InputRefusesDevices) {
  SeqFile file;
  EXPECT_THROW(file.openInput("NUL"), TextIoError);
  EXPECT_EQ(file.state(), SeqFile::State::closed);
}

TEST_F(Win32FileSystemTest, AReadOnlyFileStaysProtected) {
  writeBytes("LOCKED.DAT", "old\r\n");
  ASSERT_TRUE(::SetFileAttributesA("LOCKED.DAT", FILE_ATTRIBUTE_READONLY));
  SeqFile file;
  EXPECT_THROW(file.openOutput("LOCKED.DAT"), TextIoError);
  ::SetFileAttributesA("LOCKED.DAT", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(readBytes("LOCKED.DAT"), "old\r\n");
  EXPECT_EQ(listFolder("."), Names{"LOCKED.DAT"});
}

}  // namespace
}  // namespace textio
