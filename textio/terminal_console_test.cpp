#include "terminal_console.hpp"

#include <gtest/gtest.h>

#include "recording_console.hpp"

namespace textio {
namespace {

TEST(AnsiColorSequenceTest, TranslatesPcPaletteOrderToAnsi) {
  struct Case {
    int foreground;
    int background;
    const char* sequence;
  };
  const Case cases[] = {
      {4, 0, "\x1b[31;40m"},   // red
      {2, 0, "\x1b[32;40m"},   // green
      {9, 0, "\x1b[94;40m"},   // light blue
      {11, 0, "\x1b[96;40m"},  // light cyan
      {1, 6, "\x1b[34;43m"},   // blue on brown
      {7, 15, "\x1b[37;107m"}, {8, 12, "\x1b[90;101m"},
      {16, 0, "\x1b[40m"},  // out of range: that colour stays
      {3, -1, "\x1b[36m"},     {-1, 99, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.foreground << " on " << c.background);
    EXPECT_EQ(ansiColorSequence(c.foreground, c.background), c.sequence);
  }
}

TEST(ConsoleAttributesTest, PcPaletteIsTheWindowsConsolesOwn) {
  EXPECT_EQ(consoleAttributes(0x07, 4, 0), 0x04);   // red on black
  EXPECT_EQ(consoleAttributes(0x07, 11, 0), 0x0b);  // light cyan
  EXPECT_EQ(consoleAttributes(0x07, 7, 15), 0xf7);
  EXPECT_EQ(consoleAttributes(0x1e, 16, 0), 0x0e);  // out of range: stays
  EXPECT_EQ(consoleAttributes(0x1e, -1, 99), 0x1e);
  EXPECT_EQ(consoleAttributes(0x801e, 2, 0), 0x8002) << "other bits kept";
}

}  // namespace
}  // namespace textio
