#include "line_reader.hpp"

#include <algorithm>
#include <cstring>

#include "text_io_error.hpp"

namespace textio {
namespace {

constexpr std::size_t kReadChunkSize = 16 * 1024;
constexpr char kCtrlZ = 26;

// Where the first line end or Ctrl-Z at or after `from` is; `size` if none.
// Text bytes are nearly all above the three, so one comparison passes them.
std::size_t lineEnd(const char* bytes, std::size_t from, std::size_t size) {
  for (std::size_t at = from; at < size; ++at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (c > static_cast<unsigned char>(kCtrlZ)) continue;
    if (c == '\r' || c == '\n' || c == kCtrlZ) return at;
  }
  return size;
}

}  // namespace

// Reads one more chunk into the buffer; false at the end of the file.
bool LineReader::fill() {
  if (ended_) return false;
  if (position_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + position_, size_ - position_);
    size_ -= position_;
    position_ = 0;
  }
  // Grows only for a line longer than what the buffer holds.
  if (capacity_ - size_ < kReadChunkSize) {
    const std::size_t capacity = std::max(capacity_ * 2, size_ + kReadChunkSize);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(grown.get(), buffer_.get(), size_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
  }
  const std::size_t got = readOn(file_, buffer_.get() + size_, kReadChunkSize);
  size_ += got;
  if (got == 0) ended_ = true;
  return got > 0;
}

std::string LineReader::readLine() {
  // A CR LF may be split across two reads: its LF belongs to the line before.
  if (skipLineFeed_) {
    if (position_ == size_) fill();
    if (position_ < size_ && buffer_[position_] == '\n') ++position_;
    skipLineFeed_ = false;
  }
  std::size_t scan = position_;
  for (;;) {
    scan = lineEnd(buffer_.get(), scan, size_);
    if (scan - position_ > kMaxLineLength) {
      throw TextIoError("cannot read", name(), "line longer than 65536 bytes");
    }
    if (scan < size_) break;
    const std::size_t offset = scan - position_;
    const bool more = fill();
    scan = position_ + offset;  // the bytes may have moved
    if (!more) break;
  }

  const bool atTerminator = scan < size_;
  if (scan == position_ && (!atTerminator || buffer_[scan] == kCtrlZ)) {
    throw TextIoError("cannot read", name(), "no line left in the file");
  }
  std::string line(buffer_.get() + position_, scan - position_);
  if (!atTerminator) {
    position_ = scan;
  } else if (buffer_[scan] == kCtrlZ) {
    // Nothing after a Ctrl-Z is text; never read past it.
    size_ = scan;
    position_ = scan;
    ended_ = true;
  } else {
    skipLineFeed_ = buffer_[scan] == '\r';
    position_ = scan + 1;
  }
  return line;
}

}  // namespace textio
