#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "file_system.hpp"

namespace testing_support {

// The system's file system with one chosen call made to fail: the N-th call
// (counted from 1) of one kind throws TextIoError, as the system would.
class FaultyFileSystem final : public textio::FileSystem {
 public:
  enum class Call { openRead, read, create, write, sync, rename, close, count };

  FaultyFileSystem() = default;
  FaultyFileSystem(Call call, int nth) : failing_(call), nth_(nth) {}

  int calls(Call call) const { return counts_[static_cast<std::size_t>(call)]; }

  textio::FileHandle openForReading(const std::string& name) override;
  std::size_t read(textio::FileHandle file, char* buffer, std::size_t size,
                   const std::string& name) override;
  textio::Replacement createReplacement(const std::string& name) override;
  void write(textio::FileHandle file, const char* data, std::size_t size,
             const std::string& name) override;
  void sync(textio::FileHandle file, const std::string& name) override;
  void rename(const std::string& from, const std::string& to,
              const std::string& name) override;
  void close(textio::FileHandle file, const std::string& name) override;
  void remove(const std::string& path) noexcept override;

 private:
  void step(Call call, const std::string& name);

  Call failing_ = Call::count;
  int nth_ = 0;
  std::array<int, static_cast<std::size_t>(Call::count)> counts_{};
};

}  // namespace testing_support
