#include "seq_file.hpp"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "faulty_file_system.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

using testing_support::CountingFileSystem;
using testing_support::crlfLines;
using testing_support::exists;
using testing_support::FaultyFileSystem;
using testing_support::listFolder;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::writeBytes;

using Names = std::vector<std::string>;

class SeqFileTest : public ::testing::Test {
 protected:
  ScopedTempDir folder_;
};

TEST_F(SeqFileTest, WritesEveryValueAsOneCrLfLine) {
  SeqFile file;
  file.openOutput("OUT.DAT");
  file.writeLine("");
  file.writeLine(" ");
  file.writeLine("Eastern US");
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
  writeBytes("OUT.DAT", std::string(100000, 'x') + "\r\n");
  SeqFile file;
  file.openOutput("OUT.DAT");
  file.writeLine("short");
  file.close();
  EXPECT_EQ(readBytes("OUT.DAT"), "short\r\n");

  file.openOutput("OUT.DAT");
  file.close();
  EXPECT_EQ(readBytes("OUT.DAT"), "");
  EXPECT_EQ(listFolder("."), Names{"OUT.DAT"});
}

TEST_F(SeqFileTest, OldFileStaysUntilClose) {
  writeBytes("OUT.DAT", "old\r\n");
  SeqFile file;
  file.openOutput("OUT.DAT");
  file.writeLine("new");
  EXPECT_EQ(readBytes("OUT.DAT"), "old\r\n");
  file.close();
  EXPECT_EQ(readBytes("OUT.DAT"), "new\r\n");
}

TEST_F(SeqFileTest, ManyLinesGoOutWhole) {
  SeqFile file;
  file.openOutput("BIG.DAT");
  std::string expected;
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
  SeqFile file;
  file.openInput("DOOR.SYS");
  EXPECT_EQ(file.readLine(), "one");
  file.close();
  file.openOutput("DOOR.SYS");
  file.writeLine("replaced");
  file.close();
  file.openInput("DOOR.SYS");
  EXPECT_EQ(file.readLine(), "replaced");
  EXPECT_THROW(file.readLine(), TextIoError);
}

TEST_F(SeqFileTest, DestroyedWhileOpenCommitsItsLines) {
  {
    SeqFile file;
    file.openOutput("OUT.DAT");
    file.writeLine("kept");
  }
  EXPECT_EQ(readBytes("OUT.DAT"), "kept\r\n");
}

TEST_F(SeqFileTest, DestroyedByAnExceptionLeavesTheOldFile) {
  writeBytes("OUT.DAT", "old\r\n");
  try {
    SeqFile file;
    file.openOutput("OUT.DAT");
    file.writeLine("half");
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(readBytes("OUT.DAT"), "old\r\n");
  EXPECT_EQ(listFolder("."), Names{"OUT.DAT"});
}

TEST_F(SeqFileTest, CommitPublishesAndStaysOpen) {
  writeBytes("DOOR.SYS", "old\r\n");
  SeqFile file;
  file.openOutput("DOOR.SYS");
  file.writeLine("new");
  file.commit();
  EXPECT_EQ(file.state(), SeqFile::State::output);
  EXPECT_EQ(readBytes("DOOR.SYS"), "new\r\n");
  EXPECT_EQ(listFolder("."), Names{"DOOR.SYS"});
  file.close();
  EXPECT_EQ(readBytes("DOOR.SYS"), "new\r\n");
}

// Once committed, the file is the board's: nothing may reach it any more,
// neither a later line nor an exception that ends the SeqFile's life.
TEST_F(SeqFileTest, WritesAfterCommitFailAndNeverReachTheFile) {
  writeBytes("DOOR.SYS", "old\r\n");
  try {
    SeqFile file;
    file.openOutput("DOOR.SYS");
    file.writeLine("new");
    file.commit();
    EXPECT_THROW(file.writeLine("late"), TextIoError);
    EXPECT_THROW(file.commit(), TextIoError);
    EXPECT_EQ(file.state(), SeqFile::State::output);
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(readBytes("DOOR.SYS"), "new\r\n");
  EXPECT_EQ(listFolder("."), Names{"DOOR.SYS"});
}

TEST_F(SeqFileTest, ReadsTheLinesOfARealFile) {
  writeBytes("IN.TXT", "a\r\n\r\n b, \"c\" \nd");
  SeqFile file;
  file.openInput("IN.TXT");
  for (const char* expected : {"a", "", " b, \"c\" ", "d"}) EXPECT_EQ(file.readLine(), expected);
  EXPECT_THROW(file.readLine(), TextIoError);
  EXPECT_EQ(file.state(), SeqFile::State::input);
}

TEST_F(SeqFileTest, OpenInputOfAMissingFileCreatesNothing) {
  SeqFile file;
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
  EXPECT_EQ(file.state(), SeqFile::State::closed);
  EXPECT_FALSE(exists("DOOR.SYS"));
}

TEST_F(SeqFileTest, OperationsInTheWrongStateFailAndChangeNothing) {
  writeBytes("IN.TXT", "a\r\n");
  SeqFile file;
  EXPECT_THROW(file.writeLine("x"), TextIoError);
  EXPECT_THROW(file.readLine(), TextIoError);
  EXPECT_EQ(file.state(), SeqFile::State::closed);

  file.openInput("IN.TXT");
  EXPECT_THROW(file.writeLine("x"), TextIoError);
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

TEST_F(SeqFileTest, AnyFailedStepLeavesTheOldFileAndNoTemporary) {
  using Call = FaultyFileSystem::Call;
  for (const Call call : {Call::openReplacement, Call::write, Call::commit}) {
    SCOPED_TRACE(testing::PrintToString(call));
    writeBytes("OUT.DAT", "old\r\n");
    FaultyFileSystem faulty(call, 1);
    bool failed = false;
    try {
      SeqFile file(faulty);
      file.openOutput("OUT.DAT");
      file.writeLine("new");
      file.close();
    } catch (const TextIoError&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(readBytes("OUT.DAT"), "old\r\n");
    EXPECT_EQ(listFolder("."), Names{"OUT.DAT"});
  }
}

TEST_F(SeqFileTest, AFailedWriteIsNeverCommittedLater) {
  writeBytes("OUT.DAT", "old\r\n");
  FaultyFileSystem faulty(FaultyFileSystem::Call::write, 1);
  {
    SeqFile file(faulty);
    file.openOutput("OUT.DAT");
    EXPECT_THROW(for (int i = 0; i < 100000; ++i) file.writeLine("line"), TextIoError);
    EXPECT_EQ(file.state(), SeqFile::State::output);
    try {
      file.writeLine("more");
      ADD_FAILURE() << "a write after a failed one went through";
    } catch (const TextIoError& error) {
      EXPECT_EQ(error.reason(), "an earlier write failed");
    }
  }
  EXPECT_EQ(readBytes("OUT.DAT"), "old\r\n");
  EXPECT_EQ(listFolder("."), Names{"OUT.DAT"});
}

TEST_F(SeqFileTest, AFailedCommitLeavesTheOldFile) {
  writeBytes("DOOR.SYS", "old\r\n");
  FaultyFileSystem faulty(FaultyFileSystem::Call::commit, 1);
  SeqFile file(faulty);
  file.openOutput("DOOR.SYS");
  file.writeLine("new");
  EXPECT_THROW(file.commit(), TextIoError);
  EXPECT_THROW(file.close(), TextIoError);
  EXPECT_EQ(readBytes("DOOR.SYS"), "old\r\n");
  EXPECT_EQ(listFolder("."), Names{"DOOR.SYS"});
}

TEST_F(SeqFileTest, AFailedReadLeavesTheFileOpenForInput) {
  writeBytes("IN.TXT", "a\r\nb\r\n");
  FaultyFileSystem faulty(FaultyFileSystem::Call::read, 1);
  SeqFile file(faulty);
  file.openInput("IN.TXT");
  EXPECT_THROW(file.readLine(), TextIoError);
  EXPECT_EQ(file.state(), SeqFile::State::input);
  EXPECT_EQ(file.readLine(), "a");
}

TEST_F(SeqFileTest, ReadsNoFurtherThanTheLinesNeed) {
  std::string bytes;
  for (int i = 0; i < 30; ++i) bytes += "line\r\n";
  bytes += std::string(4 << 20, 'x');
  writeBytes("DOOR.SYS", bytes);
  CountingFileSystem counting;
  SeqFile file(counting);
  file.openInput("DOOR.SYS");
  for (int i = 0; i < 30; ++i) file.readLine();
  EXPECT_EQ(counting.calls(testing_support::FileCall::read), 1);
}

}  // namespace
}  // namespace textio
