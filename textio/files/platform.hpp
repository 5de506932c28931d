#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textio {

// What lstat, or fstat of an open file, tells.
struct FileStatus {
  enum class Kind { missing, regular, folder, link, other };

  Kind kind = Kind::missing;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  // permission bits with the set-id and sticky bits
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  std::int64_t changed = 0;   // status change, nanoseconds since 1970
  std::int64_t modified = 0;  // data change, nanoseconds since 1970
  // A folder whose entries may be added to but never renamed or removed
  // (its append-only or immutable attribute).
  bool appendOnly = false;

  bool exists() const noexcept { return kind != Kind::missing; }
  // The same file: device and number.
  bool sameFile(const FileStatus& other) const noexcept {
    return device == other.device && inode == other.inode;
  }
};

// What a file carries besides its bytes: owner, group, mode, and its
// extended attributes by name (ACLs and file capabilities among them). On
// Windows, `mode` holds the file's attributes and the rest is empty.
struct Metadata {
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
  std::vector<std::pair<std::string, std::string>> attributes;  // sorted by name

  bool operator==(const Metadata&) const = default;
};

// What a call did where the answer decides the way: done; refused by the
// folder or the file system (no right to it, read-only, busy, not there on
// this file system), so that another way may be tried; `taken`, for a
// name to be created, where it exists; `unknown` where the system cannot
// answer the question at all. A refusal carries the system's wording of
// why ("Permission denied"). Any other failure throws TextIoError.
struct Outcome {
  enum class Kind { done, refused, taken, unknown };

  Kind kind = Kind::done;
  std::string reason;

  static Outcome done() { return {}; }
  static Outcome refused(std::string reason) { return {Kind::refused, std::move(reason)}; }
  static Outcome taken() { return {Kind::taken, {}}; }
  static Outcome unknown() { return {Kind::unknown, {}}; }
  bool isDone() const noexcept { return kind == Kind::done; }
};

// One open file or folder. It owns its handle and closes it when destroyed
// (errors then are ignored). Every call throws TextIoError naming `name()`
// on failure, unless it says otherwise.
class PlatformFile {
 public:
  explicit PlatformFile(std::string name) : name_(std::move(name)) {}
  virtual ~PlatformFile() = default;
  PlatformFile(const PlatformFile&) = delete;
  PlatformFile& operator=(const PlatformFile&) = delete;

  const std::string& name() const noexcept { return name_; }

  // Up to `size` bytes from `offset` (pread); 0 at the end.
  virtual std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) = 0;
  // All of `data` at `offset` (pwrite), or throws: a short write is a failure.
  virtual void writeAt(std::uint64_t offset, const char* data, std::size_t size) = 0;
  // Cuts or grows the file to `size` bytes (ftruncate).
  virtual void truncate(std::uint64_t size) = 0;
  // Starts writing the data out, not waiting, so that the syncs of several
  // files that follow wait for one commit; reports nothing.
  virtual void startWriteOut() noexcept = 0;
  // The data, and for a folder its entries, durable (fsync).
  virtual void sync() = 0;
  // fstat.
  virtual FileStatus status() = 0;
  // An exclusive advisory lock, not waiting: done, or refused when another
  // holder has it. A file system without locks gives done.
  virtual Outcome tryLock() = 0;

  // What the file carries now.
  virtual Metadata metadata() = 0;
  // Sets what the file carries to `wanted` as far as the system lets it,
  // each part tried even where another fails, and gives what the file
  // carries then: some file systems ignore a part without an error.
  virtual Metadata applyMetadata(const Metadata& wanted) = 0;

  // Calls `visit` with each entry of the open folder, "." and ".." aside,
  // from its start.
  virtual void list(const std::function<void(std::string_view)>& visit) = 0;

  // Closes the handle, reporting the error; later calls fail.
  virtual void close() = 0;

 private:
  std::string name_;
};

// The operating system's files, one call at a time, with no policy: each
// answers "do this one thing, and tell me what happened". Paths are as
// given (relative to the current folder, or absolute); nothing here
// follows a symbolic link.
class FilePlatform {
 public:
  virtual ~FilePlatform() = default;

  // lstat: what is at `path` itself (kind missing where there is nothing).
  virtual FileStatus lookAt(const std::string& path) = 0;
  // readlink: the text of the symbolic link at `path`, whole.
  virtual std::string readLink(const std::string& path) = 0;
  // What the file at `path` itself carries, `status` being its lstat.
  virtual Metadata metadataAt(const std::string& path, const FileStatus& status) = 0;
  // Whether the run may write the file, as an open of it for writing would
  // tell (faccessat2 with the effective ids): done, refused, or unknown
  // where the system cannot say without opening it.
  virtual Outcome mayWrite(const std::string& path) = 0;

  enum class Access { read, readWrite, folder };
  // Opens an existing file, or with Access::folder a folder for listing,
  // syncing and locking; never creates one and never through a link:
  // refused where the file's own protection or the file system says no.
  // Never blocks (a FIFO without a writer opens at once) and never becomes
  // the controlling terminal.
  virtual Outcome open(const std::string& path, Access access,
                       std::unique_ptr<PlatformFile>& opened) = 0;
  // Creates `path` anew (O_EXCL), for reading and writing; only the run's
  // own user may read it when Protection::ownerOnly. Refused where the
  // folder does not let us; taken where the name exists.
  enum class Protection { ownerOnly, usual };
  virtual Outcome create(const std::string& path, Protection protection,
                         std::unique_ptr<PlatformFile>& created) = 0;

  // Puts the file at `from` in the place of `to` in one step (on POSIX
  // rename; on Windows ReplaceFileW over an existing file, MoveFileExW
  // otherwise). Refused where the folder or the file system does not allow
  // it; then both names are as they were. Never loses the file at `to`.
  virtual Outcome rename(const std::string& from, const std::string& to) = 0;
  // Swaps the files at `a` and `b` in one step (renameat2's
  // RENAME_EXCHANGE), so that the caller holds what was at `b` and can
  // check it: done; unknown where the file system cannot swap names, and
  // refused as rename is; then both names are as they were.
  virtual Outcome exchange(const std::string& a, const std::string& b) = 0;
  // Makes `to` a second name of the file at `from` (a hard link): taken
  // where `to` exists, refused where it cannot be made for any reason, as
  // a copy serves instead.
  virtual Outcome link(const std::string& from, const std::string& to) = 0;
  // unlink; false where it could not.
  virtual bool remove(const std::string& path) noexcept = 0;

  // The effective user of the run (0 on Windows).
  virtual std::uint32_t user() = 0;
  // The time, in nanoseconds since 1970.
  virtual std::int64_t now() = 0;
  // Waits about `milliseconds`.
  virtual void pause(int milliseconds) = 0;
};

// Makes sure that standard input, output and error are open (on the null
// device where they were closed), so that no file the program opens lands
// on one of them and takes the screen's text. Call first in main.
void secureStandardDescriptors() noexcept;

}  // namespace textio
