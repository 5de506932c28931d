#include "seq_file.hpp"

#include <exception>

#include "number_forms.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

// Large enough that each of the programs' files goes out in one write.
constexpr std::size_t kOutputBufferSize = 64 * 1024;

}  // namespace

SeqFile::SeqFile(FileSystem& fileSystem) : fileSystem_(fileSystem) {}

SeqFile::~SeqFile() {
  if (state_ == State::output && std::uncaught_exceptions() > exceptionsAtOpen_) {
    output_.reset();  // discards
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
  const bool reread = name == readName_ && readStatus_.kind == FileStatus::Kind::regular;
  output_ = fileSystem_.openReplacement(name, reread ? &readStatus_ : nullptr);
  name_ = name;
  outBuffer_.clear();
  failed_ = false;
  exceptionsAtOpen_ = std::uncaught_exceptions();
  state_ = State::output;
}

void SeqFile::openInput(const std::string& name) {
  requireState(State::closed, "cannot open");
  std::unique_ptr<InputFile> file = fileSystem_.openInput(name);
  readName_ = name;
  readStatus_ = file->status();
  input_ = std::make_unique<LineReader>(std::move(file));
  name_ = name;
  state_ = State::input;
}

// The one place where an output failure discards the replacement: nothing
// written before a failure may ever be committed.
template <typename Step>
void SeqFile::onOutput(Step step) {
  if (failed_) throw TextIoError("cannot write", name_, "an earlier write failed");
  if (!output_) throw TextIoError("cannot write", name_, "the file is already committed");
  try {
    step(*output_);
  } catch (const TextIoError&) {
    failed_ = true;
    output_.reset();
    outBuffer_.clear();
    throw;
  }
}

void SeqFile::append(std::string_view text) {
  requireState(State::output, "cannot write");
  onOutput([&](ReplacementFile& file) {
    outBuffer_.append(text);
    outBuffer_.append("\r\n");
    if (outBuffer_.size() >= kOutputBufferSize) {
      file.write(outBuffer_.data(), outBuffer_.size());
      outBuffer_.clear();
    }
  });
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
  requireState(State::output, "cannot write");
  onOutput([&](ReplacementFile& file) {
    if (!outBuffer_.empty()) file.write(outBuffer_.data(), outBuffer_.size());
    outBuffer_.clear();
    file.commit();
  });
  output_.reset();
}

void SeqFile::close() {
  if (state_ == State::closed) return;
  const State was = state_;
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
  failed_ = false;
  if (failed) throw TextIoError("cannot close", name_, "an earlier write failed");
}

std::string SeqFile::readLine() {
  requireState(State::input, "cannot read");
  return input_->readLine();
}

}  // namespace textio
