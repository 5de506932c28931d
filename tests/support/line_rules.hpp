#pragma once

// The line rules of the programs' text files, written out independently of
// textio, for tests to check textio against: CR LF, a lone LF and a lone CR
// each end a line; a Ctrl-Z ends the text; characters after the last line
// end form a last line.
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<std::string> splitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
      open = false;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

// A drop file's worth of lines "L1" ... "L<count>", each followed by `end`.
inline std::string numberedLines(int count, const std::string& end = "\r\n") {
  std::string bytes;
  for (int n = 1; n <= count; ++n) bytes += "L" + std::to_string(n) + end;
  return bytes;
}

// The 11 lines that tolvek puts after the 30 it keeps.
inline const std::string kDropFileTail =
    "01/01/90\r\nC:\\GAP\\MAIN\r\nC:\\GAP\\GEN\r\nBORIK\r\n\r\n\r\n\r\n"
    " \r\n \r\n \r\n \r\n";

// What tolvek must make of a drop file holding `bytes`, or nothing if it
// must refuse them: fewer than 30 lines, or one of them over 64 KiB.
inline std::optional<std::string> expectedDropFile(const std::string& bytes) {
  const std::vector<std::string> lines = splitLines(bytes);
  if (lines.size() < 30) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < 30; ++i) {
    if (lines[i].size() > 65536) return std::nullopt;
    out += lines[i] + "\r\n";
  }
  return out + kDropFileTail;
}

}  // namespace testing_support
