/*
 * Turns the FilePlatform calls into direct system calls, sorting errno into an Outcome or a thrown
 * TextIoError; open and create hand back an object that owns the descriptor.
 */
#pragma once

#include <cstdint>
#include <optional>

#include "platform.hpp"

namespace textio {

// Linux's own calls (statx, faccessat2, flock, the xattr calls).
class LinuxPlatform final : public FilePlatform {
 public:
  FileStatus lookAt(const std::string& path) override;
  std::string readLink(const std::string& path) override;
  Metadata metadataAt(const std::string& path, const FileStatus& status) override;
  // Any errno but EACCES and EROFS gives unknown, even ENOENT, so unknown does not prove that the
  // file exists.
  Outcome mayWrite(const std::string& path) override;
  Outcome open(const std::string& path, Access access,
               std::unique_ptr<PlatformFile>& opened) override;
  Outcome create(const std::string& path, Protection protection,
                 std::unique_ptr<PlatformFile>& created) override;
  Outcome rename(const std::string& from, const std::string& to) override;
  Outcome exchange(const std::string& a, const std::string& b) override;
  Outcome link(const std::string& from, const std::string& to) override;
  bool remove(const std::string& path) noexcept override;
  std::uint32_t user() override;
  std::int64_t now() override;
  // A signal does not shorten the wait: it resumes with the time left. 1500 becomes 1 s and
  // 500,000,000 ns.
  void pause(int milliseconds) override;

 private:
  std::optional<std::uint32_t> user_;  // asked once: a run's user does not change
};

}  // namespace textio
