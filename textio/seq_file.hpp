#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "file_system.hpp"

namespace textio {

// A sequential text file: one value per line, every line ended by CR LF.
//
// Output replaces the file whole or not at all: lines go to a temporary
// sibling that `close` (or `commit`) syncs and renames over the name, so a
// failure at any point leaves the old file, or its absence, as it was.
// Input takes CR LF, a lone LF or a lone CR as a line end, and stops at a
// Ctrl-Z.
//
// Every failure throws TextIoError. The code that creates a SeqFile owns it;
// destroyed while open for output, it commits every line written, unless an
// exception is passing through or a write has failed, when it discards them.
class SeqFile {
 public:
  enum class State { closed, output, input };

  // Lines longer than this fail to read, so endless input fails fast.
  static constexpr std::size_t kMaxLineLength = 65536;

  explicit SeqFile(FileSystem& fileSystem = systemFileSystem());
  ~SeqFile();
  SeqFile(const SeqFile&) = delete;
  SeqFile& operator=(const SeqFile&) = delete;

  // Opens `name` for writing from its start; the old contents are replaced
  // when the file is closed. Fails if the file or its folder is
  // write-protected, or the name is a folder. Only when closed.
  void openOutput(const std::string& name);

  // Opens an existing file for reading from its first line; never creates
  // one. Only when closed.
  void openInput(const std::string& name);

  // Writes the text followed by CR LF. Only when open for output.
  void writeLine(std::string_view text);

  // writeLine of formatPrinted(n).
  void writePrintedNumber(std::int32_t n);

  // The comma-list forms of the numbers, joined by single commas, as one
  // line.
  void writeCommaList(std::span<const std::int32_t> numbers);

  // The next line without its line end. Throws when no character is left,
  // or the line is longer than kMaxLineLength. Only when open for input.
  std::string readLine();

  // Open for output: makes the file on disk hold exactly the lines written
  // so far, replacing the old one, and stays open for output.
  void commit();

  // Writes out the buffered lines and closes; for output this commits. The
  // SeqFile is closed afterwards, even when it throws, and may be reopened.
  void close();

  State state() const noexcept { return state_; }
  const std::string& name() const noexcept { return name_; }

 private:
  void requireState(State wanted, const char* operation) const;
  void append(std::string_view text);
  void flushBuffer();
  void abandon() noexcept;
  void closeOutput();
  bool fillInput();

  FileSystem& fileSystem_;
  State state_ = State::closed;
  std::string name_;
  FileHandle file_;

  // Output.
  Replacement replacement_;
  std::string outBuffer_;
  bool committed_ = false;
  bool failed_ = false;
  bool unsynced_ = false;
  int exceptionsAtOpen_ = 0;

  // Input.
  std::string inBuffer_;
  std::size_t inPos_ = 0;
  bool inEnded_ = false;
  bool skipLineFeed_ = false;
};

}  // namespace textio
