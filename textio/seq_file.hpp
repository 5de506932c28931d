#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "file_system.hpp"
#include "line_reader.hpp"

namespace textio {

// A sequential text file: one value per line, every line ended by CR LF.
//
// Output goes to a ReplacementFile: the old contents give way to the lines
// written only when the file is committed (by `commit`, `close` or the end
// of the SeqFile's life), and a failure before that leaves them as they
// were (see ReplacementFile::Way). Input goes through a LineReader.
//
// Every failure throws TextIoError. The code that creates a SeqFile owns it;
// destroyed while open for output, it commits every line written, unless an
// exception is passing through or a write has failed, when it discards them.
class SeqFile {
 public:
  enum class State { closed, output, input };

  static constexpr std::size_t kMaxLineLength = LineReader::kMaxLineLength;

  explicit SeqFile(FileSystem& fileSystem = systemFileSystem());
  ~SeqFile();
  SeqFile(const SeqFile&) = delete;
  SeqFile& operator=(const SeqFile&) = delete;

  // Opens `name` for writing from its start. Fails if it is a folder or not
  // a regular file, or cannot be created or written, or if it is the file
  // this SeqFile last read and someone else has written it since. Only
  // when closed.
  void openOutput(const std::string& name);

  // Opens an existing file for reading from its first line; never creates
  // one. Only when closed.
  void openInput(const std::string& name);

  // Writes the text followed by CR LF. Only when open for output and not
  // yet committed.
  void writeLine(std::string_view text);

  // writeLine of formatPrinted(n).
  void writePrintedNumber(std::int32_t n);

  // The comma-list forms of the numbers, joined by single commas, as one
  // line.
  void writeCommaList(std::span<const std::int32_t> numbers);

  // The next line without its line end. Throws when no character is left,
  // or the line is longer than kMaxLineLength. Only when open for input.
  std::string readLine();

  // Open for output: makes the file on disk hold exactly the lines written,
  // durably, and closes its handle. Writing ends there: later writes
  // throw. The SeqFile stays open for output until `close`.
  void commit();

  // Commits, if open for output and not yet committed, and closes. The
  // SeqFile is closed afterwards, even when it throws, and may be reopened.
  void close();

  State state() const noexcept { return state_; }
  const std::string& name() const noexcept { return name_; }
  FileSystem& fileSystem() const noexcept { return fileSystem_; }

 private:
  void requireState(State wanted, const char* operation) const;
  void requireWritable() const;
  void append(std::string_view text);
  void appendChecked(std::string_view text);
  template <typename Step>
  void onOutput(Step step);

  FileSystem& fileSystem_;
  State state_ = State::closed;
  std::string name_;

  std::optional<LineReader> input_;
  // The file last read, as it was read: reopened for output, it must still
  // be that one, holding what was read.
  std::string readName_;
  AsRead asRead_;

  // Output. Once committed or failed, output_ is gone.
  std::unique_ptr<ReplacementFile> output_;
  // The lines not yet handed to output_: outSize_ bytes of outCapacity_,
  // never value-initialised, kept for the next file. A line may be copied
  // straight in while outSize_ stays within outLimit_: zero whenever a write
  // must fail or first make room.
  std::unique_ptr<char[]> outBuffer_;
  std::size_t outSize_ = 0;
  std::size_t outCapacity_ = 0;
  std::size_t outLimit_ = 0;
  bool failed_ = false;
  int exceptionsAtOpen_ = 0;
};

}  // namespace textio
