#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "replace.hpp"

namespace textio {

// Reads a file line by line, in chunks, and reads no further than the lines
// asked for need. CR LF, a lone LF and a lone CR each end a line; a Ctrl-Z
// ends the text; characters after the last line end form a last line.
class LineReader {
 public:
  // Lines longer than this fail to read, so endless input fails fast.
  static constexpr std::size_t kMaxLineLength = 65536;

  // `file`: just opened (openToRead).
  explicit LineReader(AsRead file) : file_(std::move(file)) {}

  const std::string& name() const noexcept { return file_.name; }
  // The file as it was read, once the reading is done.
  AsRead takeAsRead() noexcept { return std::move(file_); }

  // The next line without its line end. Throws TextIoError when no
  // character is left, the line is longer than kMaxLineLength, or the file
  // cannot be read; the reader is then where it was.
  std::string readLine();

 private:
  bool fill();

  AsRead file_;
  // Bytes read and not yet handed out lie from position_ to size_. Never
  // value-initialised: each read overwrites what it fills.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
  bool ended_ = false;
  bool skipLineFeed_ = false;
};

}  // namespace textio
