#include "seq_file.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "number_forms.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

// Large enough that each of the programs' files goes out in one write.
constexpr std::size_t kOutputBufferSize = 64 * 1024;
// The first buffer: a few of the programs' files whole; it doubles as needed.
constexpr std::size_t kFirstBufferSize = 4 * 1024;

// Copies `text` to `at`, as memcpy does, but inline for the few bytes that
// most lines are: the call costs more than such a copy.
void copyLine(char* at, std::string_view text) {
  const char* const from = text.data();
  const std::size_t size = text.size();
  if (size > 16) {
    std::memcpy(at, from, size);
  } else if (size >= 8) {
    std::memcpy(at, from, 8);
    std::memcpy(at + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(at, from, 4);
    std::memcpy(at + size - 4, from + size - 4, 4);
  } else if (size > 0) {
    at[0] = from[0];
    at[size / 2] = from[size / 2];
    at[size - 1] = from[size - 1];
  }
}

}  // namespace

SeqFile::SeqFile(FileSystem& fileSystem) : fileSystem_(fileSystem) {}

SeqFile::~SeqFile() {
  if (state_ == State::output && std::uncaught_exceptions() > exceptionsAtOpen_) {
    output_.reset();  // discards
    outLimit_ = 0;
    return;
  }
  try {
    close();
  } catch (const TextIoError&) {
    // A destructor cannot report; the replacement is already discarded.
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
  const bool reread = name == readName_ && asRead_.status.kind == FileStatus::Kind::regular;
  output_ = fileSystem_.openReplacement(name, reread ? &asRead_ : nullptr);
  name_ = name;
  outSize_ = 0;
  outLimit_ = 0;  // the first line takes the long way, which makes room
  failed_ = false;
  exceptionsAtOpen_ = std::uncaught_exceptions();
  state_ = State::output;
}

void SeqFile::openInput(const std::string& name) {
  requireState(State::closed, "cannot open");
  std::unique_ptr<InputFile> file = fileSystem_.openInput(name);
  readName_ = name;
  input_.emplace(std::move(file));
  name_ = name;
  state_ = State::input;
}

// Open for output, no write failed and not yet committed.
void SeqFile::requireWritable() const {
  requireState(State::output, "cannot write");
  if (failed_) throw TextIoError("cannot write", name_, "an earlier write failed");
  if (!output_) throw TextIoError("cannot write", name_, "the file is already committed");
}

// The one place where an output failure discards the replacement: nothing
// written before a failure may ever be committed.
template <typename Step>
void SeqFile::onOutput(Step step) {
  requireWritable();
  try {
    step(*output_);
  } catch (const TextIoError&) {
    failed_ = true;
    output_.reset();
    outSize_ = 0;
    outLimit_ = 0;
    throw;
  }
}

// A line that fits below outLimit_ is only copied: outLimit_ is zero
// whenever a write must fail, and below the size that sends the buffer out.
void SeqFile::append(std::string_view text) {
  const std::size_t size = text.size() + 2;
  if (outSize_ + size > outLimit_) [[unlikely]] {
    appendChecked(text);
    return;
  }
  char* const at = outBuffer_.get() + outSize_;
  outSize_ += size;
  at[text.size()] = '\r';
  at[text.size() + 1] = '\n';
  copyLine(at, text);
}

// The long way: the checks, more room, and the buffer sent out once full.
void SeqFile::appendChecked(std::string_view text) {
  requireWritable();
  const std::size_t size = text.size() + 2;
  if (outCapacity_ - outSize_ < size) {
    const std::size_t capacity = std::max({outCapacity_ * 2, outSize_ + size, kFirstBufferSize});
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (outSize_ > 0) std::memcpy(grown.get(), outBuffer_.get(), outSize_);
    outBuffer_ = std::move(grown);
    outCapacity_ = capacity;
  }
  char* const at = outBuffer_.get() + outSize_;
  copyLine(at, text);
  at[text.size()] = '\r';
  at[text.size() + 1] = '\n';
  outSize_ += size;
  if (outSize_ >= kOutputBufferSize) {
    onOutput([&](ReplacementFile& file) {
      file.write(outBuffer_.get(), outSize_);
      outSize_ = 0;
    });
  }
  outLimit_ = std::min(outCapacity_, kOutputBufferSize - 1);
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

void SeqFile::commit() {
  onOutput([&](ReplacementFile& file) {
    if (outSize_ > 0) file.write(outBuffer_.get(), outSize_);
    outSize_ = 0;
    file.commit();
  });
  output_.reset();
  outLimit_ = 0;
}

void SeqFile::close() {
  if (state_ == State::closed) return;
  const State was = state_;
  if (input_) asRead_ = input_->takeAsRead();
  input_.reset();
  if (was == State::output && output_) {
    try {
      commit();
    } catch (const TextIoError&) {
      state_ = State::closed;
      throw;
    }
  }
  const bool failed = was == State::output && failed_;
  state_ = State::closed;
  output_.reset();
  outLimit_ = 0;
  failed_ = false;
  if (failed) throw TextIoError("cannot close", name_, "an earlier write failed");
}

std::string SeqFile::readLine() {
  requireState(State::input, "cannot read");
  return input_->readLine();
}

}  // namespace textio
