#include "terminal_console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace textio {
namespace {

// OneLog: standard output and error into one file while it lasts, as
// `>log 2>&1` leaves them.
#ifdef _WIN32
const std::string kEnd = "\r\n";

class OneLog {
 public:
  explicit OneLog(const std::string& path)
      : output_(::GetStdHandle(STD_OUTPUT_HANDLE)), error_(::GetStdHandle(STD_ERROR_HANDLE)) {
    std::fflush(nullptr);
    log_ = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::SetStdHandle(STD_OUTPUT_HANDLE, log_);
    ::SetStdHandle(STD_ERROR_HANDLE, log_);
  }
  ~OneLog() {
    ::SetStdHandle(STD_OUTPUT_HANDLE, output_);
    ::SetStdHandle(STD_ERROR_HANDLE, error_);
    ::CloseHandle(log_);
  }
  OneLog(const OneLog&) = delete;
  OneLog& operator=(const OneLog&) = delete;

 private:
  HANDLE output_;
  HANDLE error_;
  HANDLE log_;
};
#else
const std::string kEnd = "\n";

class OneLog {
 public:
  explicit OneLog(const std::string& path) : output_(::dup(1)), error_(::dup(2)) {
    std::fflush(nullptr);
    const int log = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::close(log);
  }
  ~OneLog() {
    ::dup2(output_, 1);
    ::dup2(error_, 2);
    ::close(output_);
    ::close(error_);
  }
  OneLog(const OneLog&) = delete;
  OneLog& operator=(const OneLog&) = delete;

 private:
  int output_;
  int error_;
};
#endif

// Off a terminal the text is kept, and the bytes that reach the log must be
// those a line-at-a-time console writes, in the same order with the error
// lines, whether a line fits in what is kept, fills it to the byte, or is
// longer than all of it.
TEST(TerminalConsoleTest, ARedirectedScreenKeepsItsBytesAndTheirOrderWithErrors) {
  testing_support::ScopedTempDir folder(testing_support::ScopedTempDir::Enter::no);
  const std::string path = folder.file("log");
  constexpr std::size_t kKept = TerminalConsole::kKeptBytes;
  const std::string first = "first";
  const std::string fills(kKept - first.size() - 2 * kEnd.size(), 'f');
  const std::string longer(2 * kKept + 3, 'l');
  const std::string almost(kKept - kEnd.size() - 1, 'a');

  std::string expected;
  std::string flushed;
  {
    OneLog log(path);
    TerminalConsole console;
    const auto line = [&](const std::string& text) {
      console.printLine(text);
      expected += text + kEnd;
    };
    const auto error = [&](const std::string& text) {
      printErrorLine(text);
      expected += text + kEnd;
    };
    line(first);
    line(fills);  // to the last byte kept
    line("over");
    line("kept");
    error("error one");
    line("");
    console.setColor(4, 0);  // nothing off a terminal
    console.beep();
    expected += "\a";
    line(longer);
    line(almost);
    line("x");
    line("y");
    error("error two");
    line("before the flush");
    console.flush();
    flushed = testing_support::readBytes(path);
    line("last");
  }
  EXPECT_EQ(flushed, expected.substr(0, expected.size() - ("last" + kEnd).size()));
  EXPECT_EQ(testing_support::readBytes(path), expected);
}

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
