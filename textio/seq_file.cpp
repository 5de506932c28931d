#include "seq_file.hpp"

#include <exception>

#include "number_forms.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

// Large enough that each of the programs' files goes out in one write.
constexpr std::size_t kOutputBufferSize = 64 * 1024;
constexpr std::size_t kReadChunkSize = 16 * 1024;
constexpr char kCtrlZ = 26;

}  // namespace

SeqFile::SeqFile(FileSystem& fileSystem) : fileSystem_(fileSystem) {}

SeqFile::~SeqFile() {
  if (state_ == State::output &&
      (failed_ || std::uncaught_exceptions() > exceptionsAtOpen_)) {
    abandon();
    return;
  }
  try {
    close();
  } catch (const TextIoError&) {
    // A destructor cannot report; close has already discarded the file.
  }
}

void SeqFile::requireState(State wanted, const char* operation) const {
  if (state_ == wanted) return;
  const std::string name = name_.empty() ? "(no file)" : name_;
  if (wanted == State::closed) {
    throw TextIoError(operation, name, "the file is already open");
  }
  throw TextIoError(operation, name,
                    wanted == State::output ? "the file is not open for output"
                                            : "the file is not open for input");
}

void SeqFile::openOutput(const std::string& name) {
  requireState(State::closed, "cannot open");
  replacement_ = fileSystem_.createReplacement(name);
  name_ = name;
  file_ = replacement_.file;
  outBuffer_.clear();
  committed_ = false;
  failed_ = false;
  unsynced_ = false;
  exceptionsAtOpen_ = std::uncaught_exceptions();
  state_ = State::output;
}

void SeqFile::openInput(const std::string& name) {
  requireState(State::closed, "cannot open");
  file_ = fileSystem_.openForReading(name);
  name_ = name;
  inBuffer_.clear();
  inPos_ = 0;
  inEnded_ = false;
  skipLineFeed_ = false;
  state_ = State::input;
}

void SeqFile::append(std::string_view text) {
  requireState(State::output, "cannot write");
  if (failed_) throw TextIoError("cannot write", name_, "an earlier write failed");
  outBuffer_.append(text);
  outBuffer_.append("\r\n");
  if (outBuffer_.size() >= kOutputBufferSize) flushBuffer();
}

void SeqFile::writeLine(std::string_view text) { append(text); }

void SeqFile::writePrintedNumber(std::int32_t n) { append(formatPrinted(n)); }

void SeqFile::writeCommaList(std::span<const std::int32_t> numbers) {
  std::string line;
  for (const std::int32_t n : numbers) {
    if (!line.empty()) line += ',';
    line += formatListItem(n);
  }
  append(line);
}

void SeqFile::flushBuffer() {
  try {
    fileSystem_.write(file_, outBuffer_.data(), outBuffer_.size(), name_);
    outBuffer_.clear();
    unsynced_ = true;
  } catch (const TextIoError&) {
    failed_ = true;
    abandon();
    throw;
  }
}

// Drops the temporary file; the old file stays as it was. After a commit
// there is nothing left to drop but the handle.
void SeqFile::abandon() noexcept {
  if (file_.value >= 0) {
    try {
      fileSystem_.close(file_, name_);
    } catch (const TextIoError&) {
    }
    file_ = FileHandle{};
  }
  if (!committed_ && !replacement_.temporary.empty()) {
    fileSystem_.remove(replacement_.temporary);
  }
  replacement_.temporary.clear();
  outBuffer_.clear();
}

void SeqFile::commit() {
  requireState(State::output, "cannot write");
  if (failed_) throw TextIoError("cannot write", name_, "an earlier write failed");
  try {
    if (!outBuffer_.empty()) flushBuffer();
    fileSystem_.sync(file_, name_);
    unsynced_ = false;
    if (!committed_) {
      fileSystem_.rename(replacement_.temporary, replacement_.target, name_);
      committed_ = true;
    }
  } catch (const TextIoError&) {
    failed_ = true;
    abandon();
    throw;
  }
}

void SeqFile::closeOutput() {
  if (failed_) {
    abandon();
    throw TextIoError("cannot close", name_, "an earlier write failed");
  }
  try {
    if (!outBuffer_.empty()) flushBuffer();
    if (!committed_ || unsynced_) fileSystem_.sync(file_, name_);
    const FileHandle file = file_;
    file_ = FileHandle{};
    fileSystem_.close(file, name_);
    if (!committed_) {
      fileSystem_.rename(replacement_.temporary, replacement_.target, name_);
      committed_ = true;
    }
  } catch (const TextIoError&) {
    abandon();
    throw;
  }
}

void SeqFile::close() {
  if (state_ == State::closed) return;
  const State was = state_;
  state_ = State::closed;
  if (was == State::output) {
    closeOutput();
    return;
  }
  const FileHandle file = file_;
  file_ = FileHandle{};
  inBuffer_.clear();
  try {
    fileSystem_.close(file, name_);
  } catch (const TextIoError&) {
    // Nothing was written through this handle, so nothing can be lost.
  }
}

// Reads one more chunk into the input buffer; false at the end of the file.
bool SeqFile::fillInput() {
  if (inEnded_) return false;
  if (inPos_ > 0) {
    inBuffer_.erase(0, inPos_);
    inPos_ = 0;
  }
  const std::size_t had = inBuffer_.size();
  inBuffer_.resize(had + kReadChunkSize);
  std::size_t got = 0;
  try {
    got = fileSystem_.read(file_, inBuffer_.data() + had, kReadChunkSize, name_);
  } catch (const TextIoError&) {
    inBuffer_.resize(had);
    throw;
  }
  inBuffer_.resize(had + got);
  if (got == 0) inEnded_ = true;
  return got > 0;
}

std::string SeqFile::readLine() {
  requireState(State::input, "cannot read");
  if (skipLineFeed_) {
    if (inPos_ == inBuffer_.size()) fillInput();
    if (inPos_ < inBuffer_.size() && inBuffer_[inPos_] == '\n') ++inPos_;
    skipLineFeed_ = false;
  }
  std::size_t scan = inPos_;
  for (;;) {
    while (scan < inBuffer_.size()) {
      const char c = inBuffer_[scan];
      if (c == '\r' || c == '\n' || c == kCtrlZ) break;
      ++scan;
    }
    if (scan - inPos_ > kMaxLineLength) {
      throw TextIoError("cannot read", name_, "line longer than 65536 bytes");
    }
    if (scan < inBuffer_.size()) break;
    const std::size_t offset = scan - inPos_;
    const bool more = fillInput();
    scan = inPos_ + offset;  // the buffer may have moved
    if (!more) break;
  }

  const bool atTerminator = scan < inBuffer_.size();
  if (scan == inPos_ && (!atTerminator || inBuffer_[scan] == kCtrlZ)) {
    throw TextIoError("cannot read", name_, "no line left in the file");
  }
  std::string line = inBuffer_.substr(inPos_, scan - inPos_);
  if (!atTerminator) {
    inPos_ = scan;
  } else if (inBuffer_[scan] == kCtrlZ) {
    // Nothing after a Ctrl-Z is text; never read past it.
    inBuffer_.resize(scan);
    inPos_ = scan;
    inEnded_ = true;
  } else {
    skipLineFeed_ = inBuffer_[scan] == '\r';
    inPos_ = scan + 1;
  }
  return line;
}

}  // namespace textio
