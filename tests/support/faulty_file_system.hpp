#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "file_system.hpp"

namespace testing_support {

// The calls a file system and its files take.
enum class FileCall { openInput, read, openReplacement, write, commit, list, count };

const char* callName(FileCall call);
// Names the call in a failing row: "commit", not "4".
void PrintTo(FileCall call, std::ostream* out);

// Another file system seen through: every call, its files' included, is
// shown to `observe` before it goes on.
class WatchedFileSystem : public textio::FileSystem {
 public:
  explicit WatchedFileSystem(textio::FileSystem& inner) : inner_(inner) {}

  // Throwing TextIoError here makes the call fail, as the system would.
  virtual void observe(FileCall call, const std::string& name) = 0;

  std::unique_ptr<textio::InputFile> openInput(const std::string& name) override;
  std::unique_ptr<textio::ReplacementFile> openReplacement(
      const std::string& name, const textio::AsRead* wasRead = nullptr) override;
  std::unique_ptr<textio::FolderLock> lockFolder() override { return inner_.lockFolder(); }
  std::vector<std::string> listFolder() override;

 private:
  textio::FileSystem& inner_;
};

// Counts the calls of each kind.
class CountingFileSystem final : public WatchedFileSystem {
 public:
  explicit CountingFileSystem(textio::FileSystem& inner = textio::systemFileSystem())
      : WatchedFileSystem(inner) {}

  int calls(FileCall call) const { return counts_[static_cast<std::size_t>(call)]; }
  void observe(FileCall call, const std::string&) override {
    ++counts_[static_cast<std::size_t>(call)];
  }

 private:
  std::array<int, static_cast<std::size_t>(FileCall::count)> counts_{};
};

// Makes the N-th call (counted from 1) of one kind throw TextIoError.
class FaultyFileSystem final : public WatchedFileSystem {
 public:
  using Call = FileCall;

  FaultyFileSystem(FileCall call, int nth, textio::FileSystem& inner = textio::systemFileSystem())
      : WatchedFileSystem(inner), failing_(call), nth_(nth) {}

  void observe(FileCall call, const std::string& name) override;

 private:
  FileCall failing_;
  int nth_;
  int seen_ = 0;
};

}  // namespace testing_support
