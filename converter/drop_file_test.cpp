/*
 * Runs convertDropFile against a DOOR.SYS prepared for each case, then compares the bytes and the
 * names left in the folder. Conversions and refused inputs use real files in a scratch folder;
 * failing calls and a rewrite in mid-run use FakePlatform, where a chosen call can be made to fail
 * or to run a hook. In each test the file is set up first, then the folder is taken and a SeqFile
 * opened over it. A refusal must throw TextIoError and leave the folder's content unchanged.
 */
#include "drop_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fake_platform.hpp"
#include "line_rules.hpp"
#include "temp_dir.hpp"
#include "text_io_error.hpp"

namespace tolvek {
namespace {

using testing_support::exists;
using testing_support::FakePlatform;
using testing_support::listFolder;
using testing_support::Primitive;
using testing_support::readBytes;
using testing_support::ScopedTempDir;
using testing_support::snapshot;
using testing_support::SystemFolder;
using testing_support::writeBytes;
using Names = std::vector<std::string>;

// Lines 31-41 of the new layout: 60 bytes.
const std::string& kFixedTail = testing_support::kDropFileTail;

using testing_support::numberedLines;

// The expected result for every numbered input, whatever its line ends: the kept lines are written
// again with CR LF, so LF and lone CR files come out the same.
std::string convertedFromNumbered() { return numberedLines(30, "\r\n") + kFixedTail; }

struct ConversionCase {
  const char* name;
  std::string before;
  std::string after;
};

TEST(DropFileTest, ConvertsToTheFortyOneLineLayout) {
  // 26 numbered lines and the four below make exactly 30, so the whole string is kept and serves
  // as both the input and the start of the expected output.
  std::string keptLines = numberedLines(26, "\r\n");
  keptLines += "a,b,c\r\n\"quoted\"\r\n\r\n  blanks at both ends  \r\n";
  const std::string fixtures = KAZ_FIXTURES "/";
  const auto fixture = [&](const char* name) { return readBytes(fixtures + name); };
  const ConversionCase cases[] = {
      {"exactly 30 lines", numberedLines(30, "\r\n"), convertedFromNumbered()},
      {"52 lines", numberedLines(52, "\r\n"), convertedFromNumbered()},
      {"commas, quotes, blanks, an empty line", keptLines, keptLines + kFixedTail},
      {"LF only", numberedLines(30, "\n"), convertedFromNumbered()},
      {"lone CR", numberedLines(31, "\r"), convertedFromNumbered()},
      {"Ctrl-Z after line 30", numberedLines(30, "\r\n") + "\x1a", convertedFromNumbered()},
      {"line 30 without an end", numberedLines(29, "\r\n") + "L30", convertedFromNumbered()},
      {"already converted", convertedFromNumbered(), convertedFromNumbered()},
      {"a 52-line board file", fixture("01-openolms.sys"), fixture("01-openolms.converted")},
      {"a 31-line LF file", fixture("04-opendoors-gap31.sys"),
       fixture("04-opendoors-gap31.converted")},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir folder;
    writeBytes("DOOR.SYS", c.before);
    // Declared after the scratch folder, so it is destroyed before that folder is.
    SystemFolder run({kDropFileName});
    textio::SeqFile dropFile(run);
    convertDropFile(dropFile);
    EXPECT_EQ(dropFile.state(), textio::SeqFile::State::output);
    // Read while dropFile is still open, so the commit inside convertDropFile must have put the
    // bytes there; the close afterwards must change nothing.
    EXPECT_EQ(readBytes("DOOR.SYS"), c.after) << "on disk before the close";
    dropFile.close();
    EXPECT_EQ(readBytes("DOOR.SYS"), c.after);
    EXPECT_EQ(listFolder("."), Names{"DOOR.SYS"});
  }
}

// Windows finds names ignoring case by itself, and cannot hold two that
// differ only in case.
#ifndef _WIN32
TEST(DropFileTest, FindsALowerCaseNameAndKeepsIt) {
  ScopedTempDir folder;
  writeBytes("door.sys", numberedLines(30, "\n"));
  SystemFolder run({kDropFileName});
  textio::SeqFile dropFile(run);
  convertDropFile(dropFile);
  dropFile.close();
  EXPECT_EQ(listFolder("."), Names{"door.sys"});
  EXPECT_EQ(readBytes("door.sys"), convertedFromNumbered());
}

TEST(DropFileTest, TwoNamesInOtherCasesCountAsNotFound) {
  ScopedTempDir folder;
  writeBytes("door.sys", numberedLines(30, "\n"));
  writeBytes("Door.Sys", numberedLines(30, "\n"));
  SystemFolder run({kDropFileName});
  textio::SeqFile dropFile(run);
  EXPECT_THROW(convertDropFile(dropFile), textio::TextIoError);
  // Capitals sort before small letters in the listing, hence Door.Sys first.
  EXPECT_EQ(listFolder("."), (Names{"Door.Sys", "door.sys"}));
  EXPECT_EQ(readBytes("door.sys"), numberedLines(30, "\n"));
}
#endif

struct FailureCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing.
  void (*prepare)();
};

TEST(DropFileTest, FailuresLeaveTheFolderAsItWas) {
  const FailureCase cases[] = {
      {"no DOOR.SYS", [] {}},
      {"29 lines", [] { writeBytes("DOOR.SYS", numberedLines(29, "\r\n")); }},
      {"an empty file", [] { writeBytes("DOOR.SYS", ""); }},
      {"a folder", [] { ASSERT_TRUE(std::filesystem::create_directory("DOOR.SYS")); }},
#ifndef _WIN32
      {"linked to /dev/zero", [] { ASSERT_EQ(::symlink("/dev/zero", "DOOR.SYS"), 0); }},
      {"a dangling link", [] { ASSERT_EQ(::symlink("gone", "DOOR.SYS"), 0); }},
#endif
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir folder;
    // An ASSERT failing in here leaves only the lambda; the test is marked failed but goes on.
    c.prepare();
    const std::string before = snapshot(".");
    SystemFolder run({kDropFileName});
    textio::SeqFile dropFile(run);
    EXPECT_THROW(convertDropFile(dropFile), textio::TextIoError);
    // Compared while dropFile and run still exist, so the folder must be back as it was by the
    // time the error passes out, not only after their destructors.
    EXPECT_EQ(snapshot("."), before);
  }
}

TEST(DropFileTest, AFailedWriteLeavesTheOldFileByteForByte) {
  // Each kind of call fails at its first use, one kind per pass with a new platform.
  for (const Primitive call :
       {Primitive::create, Primitive::writeAt, Primitive::sync, Primitive::exchange}) {
    SCOPED_TRACE(testing::PrintToString(call));
    FakePlatform fake;
    const std::string before = numberedLines(52, "\r\n");
    fake.addFile("DOOR.SYS", before);
    fake.failAt(call, 1);
    {
      // The inner block ends the SeqFile and the folder before the checks, so their cleanup counts
      // too.
      textio::Folder folder(fake, {kDropFileName});
      textio::SeqFile dropFile(folder);
      EXPECT_THROW(convertDropFile(dropFile), textio::TextIoError);
    }
    EXPECT_EQ(fake.bytesOf("DOOR.SYS"), before);
    EXPECT_EQ(fake.namesIn("."), Names{"DOOR.SYS"});
  }
}

// The board writes DOOR.SYS anew while the run converts it: the same
// length, within one tick of its clock, so that only the bytes that were
// read tell. The board's file stays.
TEST(DropFileTest, ABoardsRewriteOfTheSameLengthAndTimeStays) {
  FakePlatform fake;
  fake.addFile("DOOR.SYS", numberedLines(30, "\r\n"));
  // Two bytes replaced by two keep the length the same.
  const std::string board = numberedLines(30, "\r\n").replace(0, 2, "B1");
  fake.at(Primitive::create, 1, [&](const std::string&) {
    FakePlatform::Node& node = *fake.find("DOOR.SYS");
    // Both times are saved before the rewrite and put back after it, so neither they nor the
    // length give the change away.
    const std::int64_t changed = node.changed;
    const std::int64_t modified = node.modified;
    fake.writeFile("DOOR.SYS", board);
    node.changed = changed;
    node.modified = modified;
  });
  {
    textio::Folder folder(fake, {kDropFileName});
    textio::SeqFile dropFile(folder);
    EXPECT_THROW(convertDropFile(dropFile), textio::TextIoError);
  }
  // Neither the converted text nor the bytes first read may replace what the board wrote.
  EXPECT_EQ(fake.bytesOf("DOOR.SYS"), board);
  EXPECT_EQ(fake.namesIn("."), Names{"DOOR.SYS"});
}

}  // namespace
}  // namespace tolvek
