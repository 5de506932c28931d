#include "seq_file.hpp"

#include "number_forms.hpp"
#include "text_io_error.hpp"

namespace textio {

// Lines never committed are discarded: a file is replaced only by a
// commit or a close, whose failure is reported.
SeqFile::~SeqFile() = default;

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
  if (asRead_ && asRead_->name != name) asRead_.reset();
  name_ = name;
  contents_.clear();
  committed_ = false;
  failed_ = false;
  state_ = State::output;
}

void SeqFile::openInput(const std::string& name) {
  requireState(State::closed, "cannot open");
  asRead_.reset();
  // Opening may throw, so the name and state change only after it succeeds.
  input_.emplace(openToRead(set_.folder(), name));
  name_ = name;
  state_ = State::input;
}

void SeqFile::writeLine(std::string_view text) {
  requireState(State::output, "cannot write");
  if (committed_) throw TextIoError("cannot write", name_, "the file is already committed");
  contents_ += text;
  contents_ += "\r\n";
}

void SeqFile::writePrintedNumber(std::int32_t n) { writeLine(formatPrinted(n)); }

void SeqFile::writeCommaList(std::span<const std::int32_t> numbers) {
  std::string line;
  for (const std::int32_t n : numbers) {
    if (!line.empty()) line += ',';
    line += formatListItem(n);
  }
  writeLine(line);
}

void SeqFile::commit() {
  requireState(State::output, "cannot write");
  if (committed_) throw TextIoError("cannot write", name_, "the file is already committed");
  handOver();
}

// Whatever happens, the lines are handed over once.
void SeqFile::handOver() {
  committed_ = true;
  std::optional<AsRead> asRead = std::move(asRead_);
  // Moving from an optional leaves it engaged, so it is emptied by hand.
  asRead_.reset();
  // True until the last step succeeds, so a throw from below leaves it set for close to report.
  failed_ = true;
  set_.add(name_, std::move(contents_), std::move(asRead));
  contents_.clear();
  if (own_) set_.replace();
  failed_ = false;
}

void SeqFile::close() {
  if (state_ == State::closed) return;
  const State was = state_;
  // Set first, so that a throw below still leaves the SeqFile closed.
  state_ = State::closed;
  if (input_) asRead_ = input_->takeAsRead();
  input_.reset();
  if (was == State::output && !committed_) handOver();
  if (was == State::output && failed_) {
    failed_ = false;
    throw TextIoError("cannot close", name_, "an earlier write failed");
  }
}

std::string SeqFile::readLine() {
  requireState(State::input, "cannot read");
  return input_->readLine();
}

}  // namespace textio
