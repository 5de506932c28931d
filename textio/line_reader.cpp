#include "line_reader.hpp"

#include "text_io_error.hpp"

namespace textio {
namespace {

constexpr std::size_t kReadChunkSize = 16 * 1024;
constexpr char kCtrlZ = 26;

}  // namespace

LineReader::LineReader(std::unique_ptr<InputFile> file) : file_(std::move(file)) {}

// Reads one more chunk into the buffer; false at the end of the file.
bool LineReader::fill() {
  if (ended_) return false;
  if (position_ > 0) {
    buffer_.erase(0, position_);
    position_ = 0;
  }
  const std::size_t had = buffer_.size();
  buffer_.resize(had + kReadChunkSize);
  std::size_t got = 0;
  try {
    got = file_->read(buffer_.data() + had, kReadChunkSize);
  } catch (const TextIoError&) {
    buffer_.resize(had);
    throw;
  }
  buffer_.resize(had + got);
  if (got == 0) ended_ = true;
  return got > 0;
}

std::string LineReader::readLine() {
  // A CR LF may be split across two reads: its LF belongs to the line before.
  if (skipLineFeed_) {
    if (position_ == buffer_.size()) fill();
    if (position_ < buffer_.size() && buffer_[position_] == '\n') ++position_;
    skipLineFeed_ = false;
  }
  std::size_t scan = position_;
  for (;;) {
    while (scan < buffer_.size()) {
      const char c = buffer_[scan];
      if (c == '\r' || c == '\n' || c == kCtrlZ) break;
      ++scan;
    }
    if (scan - position_ > kMaxLineLength) {
      throw TextIoError("cannot read", name(), "line longer than 65536 bytes");
    }
    if (scan < buffer_.size()) break;
    const std::size_t offset = scan - position_;
    const bool more = fill();
    scan = position_ + offset;  // the buffer may have moved
    if (!more) break;
  }

  const bool atTerminator = scan < buffer_.size();
  if (scan == position_ && (!atTerminator || buffer_[scan] == kCtrlZ)) {
    throw TextIoError("cannot read", name(), "no line left in the file");
  }
  std::string line = buffer_.substr(position_, scan - position_);
  if (!atTerminator) {
    position_ = scan;
  } else if (buffer_[scan] == kCtrlZ) {
    // Nothing after a Ctrl-Z is text; never read past it.
    buffer_.resize(scan);
    position_ = scan;
    ended_ = true;
  } else {
    skipLineFeed_ = buffer_[scan] == '\r';
    position_ = scan + 1;
  }
  return line;
}

}  // namespace textio
