#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "folder.hpp"
#include "line_reader.hpp"
#include "replace.hpp"

namespace textio {

// A sequential text file: one value per line, every line ended by CR LF.
//
// Output is collected in memory (the files are a few KB) and replaces the
// file's old contents only when committed (by `commit` or `close`), through
// replaceFile, or once its set is replaced: a failure before that, or at
// it, leaves the file as it was. Input goes through a LineReader.
//
// Every failure throws TextIoError. The code that creates a SeqFile owns it;
// destroyed while open for output and not committed, it discards the lines
// written: a file is never replaced where no failure could be reported.
class SeqFile {
 public:
  enum class State { closed, output, input };

  static constexpr std::size_t kMaxLineLength = LineReader::kMaxLineLength;

  // `folder`: the run's, which holds its files; each commit replaces the
  // file at once.
  explicit SeqFile(Folder& folder) : own_(std::in_place, folder), set_(*own_) {}
  // A commit hands the lines to `set`, which replaces its files together.
  explicit SeqFile(FileSet& set) : set_(set) {}
  ~SeqFile();
  SeqFile(const SeqFile&) = delete;
  SeqFile& operator=(const SeqFile&) = delete;

  // Opens `name` for writing from its start. Where it is the file this
  // SeqFile last read, the commit fails if someone else has written it
  // since. Only when closed.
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
  // durably (see replaceFile). Writing ends there: later writes throw. The
  // SeqFile stays open for output until `close`.
  void commit();
  // Commits, if open for output and not yet committed, and closes. The
  // SeqFile is closed afterwards, even when it throws, and may be reopened.
  void close();

  State state() const noexcept { return state_; }
  const std::string& name() const noexcept { return name_; }
  Folder& folder() const noexcept { return set_.folder(); }

 private:
  void requireState(State wanted, const char* operation) const;
  void handOver();

  std::optional<FileSet> own_;
  FileSet& set_;
  State state_ = State::closed;
  std::string name_;
  std::optional<LineReader> input_;
  // The file last read, as it was read: reopened for output, it must still
  // be that one, holding what was read.
  std::optional<AsRead> asRead_;
  std::string contents_;
  bool committed_ = false;
  bool failed_ = false;  // the lines could not be committed
};

}  // namespace textio
