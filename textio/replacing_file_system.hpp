#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file_platform.hpp"
#include "file_system.hpp"
#include "pending_files.hpp"

namespace textio {

// The one rule by which files are read and replaced, over the platform's
// primitives. A replacement writes a temporary sibling and puts it in the
// file's place, so that the file is the old one or the new one, never a
// mix; it rewrites the file in place instead where that would change the
// file into another (several names, or what the file carries that the new
// one cannot be made to carry) or where the folder refuses the sibling or
// the renaming. The new contents stay in memory until committed, and are
// written from there either way.
class ReplacingFileSystem final : public FileSystem {
 public:
  // How long lockFolder waits for another run.
  static constexpr int kLockWaitMilliseconds = 5000;
  // How old a temporary sibling must be before it counts as left behind:
  // a live run seen through another mount of the folder holds no lock that
  // this one can see.
  static constexpr std::int64_t kStaleAfterNanoseconds = 3600LL * 1000 * 1000 * 1000;

  // `pending`: the run's registry of temporary files, which it fills and
  // empties; none for a caller that handles no signals.
  ReplacingFileSystem(FilePlatform& platform, PendingFiles* pending);
  ~ReplacingFileSystem() override;

  std::unique_ptr<InputFile> openInput(const std::string& name) override;
  std::unique_ptr<ReplacementFile> openReplacement(const std::string& name,
                                                   const AsRead* wasRead = nullptr) override;
  std::unique_ptr<FolderLock> lockFolder() override;
  std::unique_ptr<SignalHold> holdSignals() override;
  // Listed once while the folder is locked.
  std::vector<std::string> listFolder() override;

  // For the replacement files: makes the folder's entries durable, through
  // the held folder's own handle where it is the current one.
  void syncFolder(const std::string& folder);

  FilePlatform& platform() const noexcept { return platform_; }
  PendingFiles* pending() const noexcept { return pending_; }

 private:
  class Lock;
  class RuleInputFile;
  struct Target;
  Target resolve(const std::string& name, const char* operation);
  std::unique_ptr<InputFile> openInputNamed(const std::string& name);
  std::unique_ptr<ReplacementFile> openReplacementNamed(const std::string& name,
                                                        const AsRead* wasRead);
  void keepRead(std::string path, std::unique_ptr<PlatformFile> file,
                const FileStatus& status) noexcept;
  void removeStaleTemporaries(const std::string& target);
  std::vector<std::string> entriesOf(const std::string& folder);
  FileStatus folderStatusOf(const std::string& path);

  FilePlatform& platform_;
  PendingFiles* pending_;
  std::unique_ptr<PlatformFile> lockedFolder_;
  FileStatus lockedFolderStatus_;
  bool listed_ = false;
  std::vector<std::string> listing_;
  // The handle of the file last read while the folder is held.
  std::unique_ptr<PlatformFile> keptRead_;
  std::string keptPath_;
  FileStatus keptStatus_;
};

}  // namespace textio
