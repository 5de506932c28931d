/*
 * Writes the nation file into a temporary folder, reads it back as lines and checks the line
 * count, a few fixed positions and the 21 lines after each nation's name.
 */
#include "nation_file.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace kazsetup {
namespace {

using testing_support::crlfLines;
using testing_support::readBytes;
using testing_support::ScopedTempDir;

TEST(NationFileTest, TwentyRecordsOfTwentyTwoLines) {
  ScopedTempDir folder;
  testing_support::SystemFolder run({kNationFileName});
  textio::FileSet files(run);
  writeNationFile(files);
  files.replace();
  const auto lines = crlfLines(readBytes(kNationFileName));
  ASSERT_EQ(lines.size(), 440u);
  EXPECT_EQ(lines[0], "Eastern US");
  EXPECT_EQ(lines[1], "NONE");
  EXPECT_EQ(lines[21], "0");
  EXPECT_EQ(lines[22], "Germany");
  EXPECT_EQ(lines[308], "East Australia");
  EXPECT_EQ(lines[439], "0");
  // Indices 1 to 21, the lines after the first name; the end iterator is one past the last.
  const std::vector<std::string> block(lines.begin() + 1, lines.begin() + 22);
  EXPECT_EQ(block,
            (std::vector<std::string>{"NONE", "N", "10", "N", "2", "N",   "30", "5", "5", "0", "1",
                                      "N",    "N", "N",  "N", "N", ".35", "0",  "0", "0", "0"}));
  for (std::size_t record = 1; record < 20; ++record) {
    // Record 1 is the second nation: its name is at index 22, its block at 23 to 43.
    const auto start = lines.begin() + static_cast<std::ptrdiff_t>(22 * record);
    EXPECT_EQ(std::vector<std::string>(start + 1, start + 22), block) << "record " << record + 1;
  }
}

}  // namespace
}  // namespace kazsetup
