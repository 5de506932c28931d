#pragma once

#include <array>
#include <cstddef>
#include <iosfwd>
#include <string>

#include "file_system.hpp"

namespace testing_support {

// Another file system with one chosen call made to fail: the N-th call
// (counted from 1) of one kind throws TextIoError, as the system would.
// Without a failing call it only counts.
class FaultyFileSystem final : public textio::FileSystem {
 public:
  enum class Call { openInput, read, openReplacement, write, commit, list, count };

  explicit FaultyFileSystem(textio::FileSystem& inner = textio::systemFileSystem())
      : inner_(inner) {}
  FaultyFileSystem(Call call, int nth,
                   textio::FileSystem& inner = textio::systemFileSystem())
      : inner_(inner), failing_(call), nth_(nth) {}

  int calls(Call call) const { return counts_[static_cast<std::size_t>(call)]; }

  // Counts the call and throws if it is the one chosen to fail.
  void step(Call call, const std::string& name);

  std::unique_ptr<textio::InputFile> openInput(const std::string& name) override;
  std::unique_ptr<textio::ReplacementFile> openReplacement(const std::string& name) override;
  bool exists(const std::string& name) override { return inner_.exists(name); }
  std::vector<std::string> listFolder() override;

 private:
  textio::FileSystem& inner_;
  Call failing_ = Call::count;
  int nth_ = 0;
  std::array<int, static_cast<std::size_t>(Call::count)> counts_{};
};

// Names the call in a failing row: "commit", not "4".
void PrintTo(FaultyFileSystem::Call call, std::ostream* out);
const char* callName(FaultyFileSystem::Call call);

}  // namespace testing_support
