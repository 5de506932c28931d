/*
 * Checks the line reader against an in-memory file that hands out its bytes in pieces of a chosen
 * size. The helper chunked() wraps the bytes as the reader's input, and readAll() calls readLine()
 * until it throws, so a test can compare whole lists of lines. The tests on the length limit make
 * their own reader instead, to see the failure itself or how many reads came before it.
 */
#include "line_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "text_io_error.hpp"

namespace textio {
namespace {

// Bytes handed out at most `chunk` at a time, as a file, a pipe or a slow
// disk may hand them.
class ChunkedInput final : public PlatformFile {
 public:
  // The counter belongs to the test and must outlive this input: the reader takes ownership of the
  // input, but the test still looks at the count.
  ChunkedInput(std::string bytes, std::size_t chunk, int& reads)
      : PlatformFile("IN.TXT"), bytes_(std::move(bytes)), chunk_(chunk), reads_(reads) {}

  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    // An offset past the end is cut to the end, so the count becomes 0, which the reader takes as
    // the end of the file. Five bytes in chunks of 2 come as 2, 2, 1, then 0.
    const auto at = static_cast<std::size_t>(std::min<std::uint64_t>(offset, bytes_.size()));
    const std::size_t count = std::min({size, chunk_, bytes_.size() - at});
    bytes_.copy(buffer, count, at);
    ++reads_;
    return count;
  }
  void writeAt(std::uint64_t, const char*, std::size_t) override {}
  void truncate(std::uint64_t) override {}
  void startWriteOut() noexcept override {}
  void sync() override {}
  FileStatus status() override { return {}; }
  Outcome tryLock() override { return Outcome::done(); }
  Metadata metadata() override { return {}; }
  Metadata applyMetadata(const Metadata&) override { return {}; }
  void list(const std::function<void(std::string_view)>&) override {}
  void close() override {}

 private:
  std::string bytes_;
  std::size_t chunk_;
  int& reads_;
};

AsRead chunked(std::string bytes, std::size_t chunk, int& reads) {
  AsRead file;
  file.name = "IN.TXT";
  file.file = std::make_unique<ChunkedInput>(std::move(bytes), chunk, reads);
  return file;
}

std::vector<std::string> readAll(const std::string& bytes, std::size_t chunk) {
  int reads = 0;
  LineReader reader(chunked(bytes, chunk, reads));
  std::vector<std::string> lines;
  for (;;) {
    try {
      lines.push_back(reader.readLine());
    } catch (const TextIoError&) {
      // Any failure ends the list, so a line over the limit would look like the end of the file
      // here.
      return lines;
    }
  }
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

// Every case is read whole and in pieces of 1, 2 and 3 bytes, so that each
// CR LF, and each Ctrl-Z, also falls across two reads.
TEST(LineReaderTest, ReadsLinesByEveryLineEndInAnyChunks) {
  // Some literals are split after \x1a because a hex escape would take a following "a" or "c" as
  // one more digit. The nul case gives its length, 7, as the string would otherwise stop at the
  // first nul.
  const LineCase cases[] = {
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"lf alone", "a\nb\n", {"a", "b"}},
      {"cr alone", "a\rb\r", {"a", "b"}},
      {"empty lines", "a\r\n\r\n\nb\r\r\n", {"a", "", "", "b", ""}},
      {"lf cr is two ends", "a\n\rb", {"a", "", "b"}},
      {"last line without end", "a\r\nb", {"a", "b"}},
      {"one empty line", "\r\n", {""}},
      {"zero bytes", "", {}},
      {"ctrl-z ends the text",
       "a\r\nb\x1a"
       "c\r\n",
       {"a", "b"}},
      {"ctrl-z after a line end", "a\r\n\x1a\r\nmore\r\n", {"a"}},
      {"ctrl-z first",
       "\x1a"
       "a\r\n",
       {}},
      {"cr then ctrl-z", "a\r\x1a", {"a"}},
      {"blanks commas quotes", " x, \"q\" ,  \r\n", {" x, \"q\" ,  "}},
      {"nul bytes", std::string("a\0b\r\n\0\n", 7), {std::string("a\0b", 3), std::string("\0", 1)}},
  };
  for (const LineCase& c : cases) {
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      EXPECT_EQ(readAll(c.bytes, chunk), c.lines);
    }
  }
}

TEST(LineReaderTest, LinesAcrossTheReadersOwnChunksComeWhole) {
  std::string bytes;
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    lines.push_back(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)));
    // The order of the ends matters: the line after a lone CR ends in CR LF, so even when it is
    // empty no LF directly follows that CR and joins it into one end. The text comes to about 147
    // KB, several times the reader's 16 KiB chunk.
    bytes += lines.back() + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
  }
  EXPECT_EQ(readAll(bytes, std::size_t{1} << 20), lines);
}

TEST(LineReaderTest, TheLongestLineReadsAndOneByteMoreFails) {
  const std::string longest(LineReader::kMaxLineLength, 'x');
  for (const std::string& end : {std::string("\r\n"), std::string("")}) {
    SCOPED_TRACE(end.empty() ? "at the end of the file" : "ended by CR LF");
    EXPECT_EQ(readAll(longest + end, 4096), std::vector<std::string>{longest});
    int reads = 0;
    LineReader reader(chunked(longest + "y" + end, 4096, reads));
    try {
      reader.readLine();
      FAIL() << "a line over the limit was read";
    } catch (const TextIoError& error) {
      EXPECT_EQ(error.reason(), "line longer than 65536 bytes");
    }
  }
}

TEST(LineReaderTest, EndlessInputFailsAfterALimitedRead) {
  int reads = 0;
  LineReader reader(chunked(std::string(1 << 20, 'z'), 16384, reads));
  EXPECT_THROW(reader.readLine(), TextIoError);
  // Four reads give 65536 bytes, which is still allowed; the fifth goes over the limit and
  // readLine() throws.
  EXPECT_LE(reads, 6);
}

}  // namespace
}  // namespace textio
