#include "terminal_console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "process.hpp"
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

#ifndef _WIN32
// Up to `size` bytes from the master side of a pseudo-terminal, or fewer
// when no more come within `allowed`.
std::string readFromTerminal(int master, std::size_t size, std::chrono::milliseconds allowed) {
  const auto deadline = std::chrono::steady_clock::now() + allowed;
  std::string got;
  while (got.size() < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wanted{master, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    const ssize_t bytes = ::read(master, buffer, std::min(sizeof buffer, size - got.size()));
    if (bytes < 0 && errno == EINTR) continue;
    if (bytes <= 0) break;
    got.append(buffer, static_cast<std::size_t>(bytes));
  }
  return got;
}

// On a terminal the operator sees each line, beep and colour as it comes,
// not when the run ends. The child stops after each call until the parent
// has read that call's bytes off the master side (raw, so "\n" stays "\n").
TEST(TerminalConsoleTest, OnATerminalEachCallIsWrittenBeforeItReturns) {
  struct Step {
    void (*call)(TerminalConsole&);
    std::string written;
  };
  const std::vector<Step> steps = {
      {[](TerminalConsole& console) { console.printLine("first"); }, "first" + kEnd},
      {[](TerminalConsole& console) { console.beep(); }, "\a"},
      {[](TerminalConsole& console) { console.setColor(4, 0); }, "\x1b[31;40m"},
      {[](TerminalConsole& console) { console.printLine("second"); }, "second" + kEnd},
  };
  // Far longer than a write takes; only a call that keeps its text waits it out.
  constexpr std::chrono::seconds kAllowed{10};

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios mode{};
  ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  ::cfmakeraw(&mode);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);

  // inChild waits for the child (and kills its group past the deadline),
  // so it waits on a thread of its own while this one reads.
  int status = -1;
  std::thread waiter([&] {
    status = testing_support::inChild([&] {
      ::dup2(slave, STDOUT_FILENO);
      ::close(go[1]);  // the parent's close lets it run on to the end
      TerminalConsole console;
      if (!console.showsColor()) ::_exit(3);
      for (const Step& step : steps) {
        step.call(console);
        char byte;
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
      }
    });
  });
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string got = readFromTerminal(master, steps[i].written.size(), kAllowed);
    EXPECT_EQ(got, steps[i].written) << "call " << i << " was not written before it returned";
    if (got != steps[i].written) break;
    EXPECT_EQ(::write(go[1], "g", 1), 1);
  }
  ::close(go[1]);
  waiter.join();
  EXPECT_TRUE(testing_support::exitedWith(status, 0)) << status << " (3: no terminal seen)";
  ::close(go[0]);
  ::close(slave);
  ::close(master);
}
#endif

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
