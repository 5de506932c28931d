#include "seq_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "fake_platform.hpp"
#include "system_platform.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::crlfLines;
using testing_support::exists;
using testing_support::FakePlatform;
using testing_support::listFolder;
using testing_support::Primitive;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::writeBytes;

using Names = std::vector<std::string>;

class SeqFileTest : public ::testing::Test {
 protected:
  // Declared first, so it is built before the folder object and destroyed after it.
  ScopedTempDir scratch_;
  SystemPlatform platform_;
  Folder folder_{platform_, {"OUT.DAT", "IN.TXT", "DOOR.SYS"}};
};

// The same steps over the fake platform, which fails a chosen call.
class SeqFileFaultTest : public ::testing::Test {
 protected:
  FakePlatform fake_;
};

TEST_F(SeqFileTest, WritesEveryValueAsOneCrLfLine) {
  SeqFile file(folder_);
  file.openOutput("OUT.DAT");
  file.writeLine("");
  file.writeLine(" ");
  file.writeLine("Eastern US");
  // Printed numbers carry a space on each side, 25 giving " 25 ", while comma-list items carry
  // none.
  file.writePrintedNumber(25);
  file.writePrintedNumber(6);
  const std::array<std::int32_t, 4> world = {65, 830, 10000, 10000};
  file.writeCommaList(world);
  const std::array<std::int32_t, 4> ones = {1, 1, 1, 1};
  file.writeCommaList(ones);
  file.close();
  EXPECT_EQ(readBytes("OUT.DAT"),
            "\r\n \r\nEastern US\r\n 25 \r\n 6 \r\n65,830,10000,10000\r\n"
            "1,1,1,1\r\n");
  EXPECT_EQ(file.state(), SeqFile::State::closed);
}

TEST_F(SeqFileTest, ReplacesALongerFileWhole) {
  // 100,002 bytes of old text: writing over them in place would leave a tail after the 7 bytes of
  // the new line.
  writeBytes("OUT.DAT", std::string(100000, 'x') + "\r\n");
  SeqFile file(folder_);
  file.openOutput("OUT.DAT");
  file.writeLine("short");
  file.close();
  EXPECT_EQ(readBytes("OUT.DAT"), "short\r\n");

  // An output session without lines still replaces the file, leaving it empty.
  file.openOutput("OUT.DAT");
  file.close();
  EXPECT_EQ(readBytes("OUT.DAT"), "");
  EXPECT_EQ(listFolder("."), Names{"OUT.DAT"});
}

TEST_F(SeqFileTest, OldFileStaysUntilClose) {
  writeBytes("OUT.DAT", "old\r\n");
  SeqFile file(folder_);
  file.openOutput("OUT.DAT");
  file.writeLine("new");
  EXPECT_EQ(readBytes("OUT.DAT"), "old\r\n");
  file.close();
  EXPECT_EQ(readBytes("OUT.DAT"), "new\r\n");
}

TEST_F(SeqFileTest, ManyLinesGoOutWhole) {
  SeqFile file(folder_);
  file.openOutput("BIG.DAT");
  std::string expected;
  // Lines of 8 to 12 bytes with their ends, 228,890 bytes in all.
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "line " + std::to_string(i);
    file.writeLine(line);
    expected += line + "\r\n";
  }
  file.close();
  EXPECT_EQ(readBytes("BIG.DAT"), expected);
}

TEST_F(SeqFileTest, ReopensForOutputAfterInput) {
  writeBytes("DOOR.SYS", "one\r\ntwo\r\nthree\r\n");
  SeqFile file(folder_);
  file.openInput("DOOR.SYS");
  EXPECT_EQ(file.readLine(), "one");
  // Closing after one of three lines keeps the record of what was read, which the next commit
  // takes with it; nothing changed the file meanwhile, so the commit goes through.
  file.close();
  file.openOutput("DOOR.SYS");
  file.writeLine("replaced");
  file.close();
  file.openInput("DOOR.SYS");
  EXPECT_EQ(file.readLine(), "replaced");
  // The old second and third lines are gone, so one read uses up the file.
  EXPECT_THROW(file.readLine(), TextIoError);
}

// Only a commit or a close replaces a file, where its failure can be told.
TEST_F(SeqFileTest, DestroyedWhileOpenAndUncommittedLeavesTheOldFile) {
  writeBytes("OUT.DAT", "old\r\n");
  {
    SeqFile file(folder_);
    file.openOutput("OUT.DAT");
    file.writeLine("never committed");
  }
  EXPECT_EQ(readBytes("OUT.DAT"), "old\r\n");
  EXPECT_EQ(listFolder("."), Names{"OUT.DAT"});
}

TEST_F(SeqFileTest, DestroyedByAnExceptionLeavesTheOldFile) {
  writeBytes("OUT.DAT", "old\r\n");
  try {
    SeqFile file(folder_);
    file.openOutput("OUT.DAT");
    file.writeLine("half");
    // Unwinding raises the uncaught count from 0 to 1, above the count at opening, so the
    // destructor returns without committing.
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(readBytes("OUT.DAT"), "old\r\n");
  EXPECT_EQ(listFolder("."), Names{"OUT.DAT"});
}

TEST_F(SeqFileTest, CommitPublishesAndStaysOpen) {
  writeBytes("DOOR.SYS", "old\r\n");
  SeqFile file(folder_);
  file.openOutput("DOOR.SYS");
  file.writeLine("new");
  file.commit();
  EXPECT_EQ(file.state(), SeqFile::State::output);
  EXPECT_EQ(readBytes("DOOR.SYS"), "new\r\n");
  EXPECT_EQ(listFolder("."), Names{"DOOR.SYS"});
  // Nothing is handed over again here: close only ends the session.
  file.close();
  EXPECT_EQ(readBytes("DOOR.SYS"), "new\r\n");
}

// Once committed, the file is the board's: nothing may reach it any more,
// neither a later line nor an exception that ends the SeqFile's life.
TEST_F(SeqFileTest, WritesAfterCommitFailAndNeverReachTheFile) {
  writeBytes("DOOR.SYS", "old\r\n");
  try {
    SeqFile file(folder_);
    file.openOutput("DOOR.SYS");
    file.writeLine("new");
    file.commit();
    EXPECT_THROW(file.writeLine("late"), TextIoError);
    // A second commit is refused like a late line, and neither refusal changes the state.
    EXPECT_THROW(file.commit(), TextIoError);
    EXPECT_EQ(file.state(), SeqFile::State::output);
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(readBytes("DOOR.SYS"), "new\r\n");
  EXPECT_EQ(listFolder("."), Names{"DOOR.SYS"});
}

TEST_F(SeqFileTest, ReadsTheLinesOfARealFile) {
  // Mixes CR LF, an empty line, a bare LF and a last line with no end; spaces and quotes must come
  // back untouched.
  writeBytes("IN.TXT", "a\r\n\r\n b, \"c\" \nd");
  SeqFile file(folder_);
  file.openInput("IN.TXT");
  for (const char* expected : {"a", "", " b, \"c\" ", "d"}) EXPECT_EQ(file.readLine(), expected);
  EXPECT_THROW(file.readLine(), TextIoError);
  EXPECT_EQ(file.state(), SeqFile::State::input);
}

TEST_F(SeqFileTest, OpenInputOfAMissingFileCreatesNothing) {
  SeqFile file(folder_);
  try {
    file.openInput("DOOR.SYS");
    FAIL() << "opened a missing file";
  } catch (const TextIoError& error) {
    EXPECT_EQ(error.fileName(), "DOOR.SYS");
#ifdef _WIN32
    const char* reason = "not f";  // "cannot find the file", or Wine's "File not found"
#else
    const char* reason = "No such file";
#endif
    EXPECT_NE(error.reason().find(reason), std::string::npos) << error.what();
  }
  // The open threw before the state was changed.
  EXPECT_EQ(file.state(), SeqFile::State::closed);
  EXPECT_FALSE(exists("DOOR.SYS"));
}

TEST_F(SeqFileTest, OperationsInTheWrongStateFailAndChangeNothing) {
  writeBytes("IN.TXT", "a\r\n");
  SeqFile file(folder_);
  EXPECT_THROW(file.writeLine("x"), TextIoError);
  EXPECT_THROW(file.readLine(), TextIoError);
  EXPECT_EQ(file.state(), SeqFile::State::closed);

  file.openInput("IN.TXT");
  EXPECT_THROW(file.writeLine("x"), TextIoError);
  // The refused open must not disturb the reader: the next readLine still gives the first line.
  EXPECT_THROW(file.openOutput("IN.TXT"), TextIoError);
  EXPECT_EQ(file.state(), SeqFile::State::input);
  EXPECT_EQ(file.readLine(), "a");
  file.close();

  file.openOutput("OUT.DAT");
  EXPECT_THROW(file.readLine(), TextIoError);
  EXPECT_THROW(file.openInput("IN.TXT"), TextIoError);
  EXPECT_EQ(file.state(), SeqFile::State::output);
  file.writeLine("b");
  file.close();
  EXPECT_EQ(readBytes("OUT.DAT"), "b\r\n");
  EXPECT_EQ(readBytes("IN.TXT"), "a\r\n");
}

TEST_F(SeqFileFaultTest, AnyFailedStepLeavesTheOldFileAndNoTemporary) {
  for (const Primitive call : {Primitive::create, Primitive::writeAt, Primitive::sync,
                               Primitive::close, Primitive::exchange}) {
    SCOPED_TRACE(testing::PrintToString(call));
    FakePlatform fake;
    fake.addFile("OUT.DAT", "old\r\n");
    fake.failAt(call, 1);
    bool failed = false;
    try {
      Folder folder(fake, {"OUT.DAT"});
      SeqFile file(folder);
      file.openOutput("OUT.DAT");
      file.writeLine("new");
      file.close();
    } catch (const TextIoError&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(fake.bytesOf("OUT.DAT"), "old\r\n");
    EXPECT_EQ(fake.namesIn("."), Names{"OUT.DAT"});
  }
}

TEST_F(SeqFileFaultTest, AFailedCommitLeavesTheOldFile) {
  fake_.addFile("DOOR.SYS", "old\r\n");
  fake_.failAt(Primitive::writeAt, 1);
  Folder folder(fake_, {"DOOR.SYS"});
  SeqFile file(folder);
  file.openOutput("DOOR.SYS");
  file.writeLine("new");
  EXPECT_THROW(file.commit(), TextIoError);
  // The failed commit counts as the one allowed, so writing is refused, and close then reports the
  // earlier failure instead of trying again.
  EXPECT_THROW(file.writeLine("more"), TextIoError);
  EXPECT_THROW(file.close(), TextIoError);
  EXPECT_EQ(fake_.bytesOf("DOOR.SYS"), "old\r\n");
  EXPECT_EQ(fake_.namesIn("."), Names{"DOOR.SYS"});
}

TEST_F(SeqFileFaultTest, AFailedReadLeavesTheFileOpenForInput) {
  fake_.addFile("IN.TXT", "a\r\nb\r\n");
  fake_.failAt(Primitive::readAt, 1);
  Folder folder(fake_, {"IN.TXT"});
  SeqFile file(folder);
  file.openInput("IN.TXT");
  EXPECT_THROW(file.readLine(), TextIoError);
  EXPECT_EQ(file.state(), SeqFile::State::input);
  // Only the first readAt fails; reading again starts from the same place and loses no line.
  EXPECT_EQ(file.readLine(), "a");
}

TEST_F(SeqFileFaultTest, ReadsNoFurtherThanTheLinesNeed) {
  std::string bytes;
  for (int i = 0; i < 30; ++i) bytes += "line\r\n";
  // The 30 lines take 180 bytes, and 4 MiB without a line end follow. One readAt must serve all
  // the lines, without reading on through the long tail.
  bytes += std::string(4 << 20, 'x');
  fake_.addFile("DOOR.SYS", bytes);
  Folder folder(fake_, {"DOOR.SYS"});
  SeqFile file(folder);
  file.openInput("DOOR.SYS");
  for (int i = 0; i < 30; ++i) file.readLine();
  EXPECT_EQ(fake_.calls(Primitive::readAt), 1);
}

}  // namespace
}  // namespace textio
