#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace textio {

// What a look at a name, or at an open file, tells.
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

  // The same file: device and number.
  bool sameFile(const FileStatus& other) const noexcept {
    return device == other.device && inode == other.inode;
  }
  // The same file, neither written nor changed in between.
  bool unchangedSince(const FileStatus& earlier) const noexcept {
    return sameFile(earlier) && size == earlier.size && changed == earlier.changed &&
           modified == earlier.modified;
  }
};

// What a file carries besides its bytes: owner, group, mode, and its
// extended attributes by name (ACLs and file capabilities among them). On
// Windows, `mode` holds the file's attributes and the rest is empty.
struct Carried {
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
  std::vector<std::pair<std::string, std::string>> attributes;  // sorted by name

  bool operator==(const Carried&) const = default;
};

// What a call did where the answer decides the way: done; refused by the
// folder or the file system (no right to it, read-only, not supported
// there), so that another way may be tried; or, for a file to be created,
// the name already taken. Any other failure throws TextIoError.
enum class Outcome { done, refused, taken };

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

  // Up to `size` bytes from the current position; 0 at the end.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Up to `size` bytes from `offset`, the position left as it was.
  virtual std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) = 0;
  // All of `data` at `offset`, or throws: a short write is a failure.
  virtual void writeAt(std::uint64_t offset, const char* data, std::size_t size) = 0;
  // Cuts or grows the file to `size` bytes.
  virtual void truncate(std::uint64_t size) = 0;
  // The data, and for a folder its entries, durable.
  virtual void sync() = 0;
  virtual FileStatus status() = 0;

  // An exclusive advisory lock, not waiting: done, or refused when another
  // holder has it. A file system without locks gives done.
  virtual Outcome tryLock() = 0;

  // What the file carries now.
  virtual Carried carried() = 0;
  // Makes the file carry `wanted`, trying every part even where one fails,
  // then reads back what it carries: true when that is exactly `wanted`.
  // Throws only where reading back fails.
  virtual bool carry(const Carried& wanted) = 0;

  // The entries of the open folder, as FilePlatform::listFolder gives them.
  virtual std::vector<std::string> entries() = 0;

  // Closes the handle, reporting the error; later calls fail.
  virtual void close() = 0;

 private:
  std::string name_;
};

// The operating system's files, one call at a time, with no policy: each
// answers "do this one thing, and tell me what happened". Paths are as
// given (relative to the current folder, or absolute); nothing here
// follows a symbolic link unless it says so.
class FilePlatform {
 public:
  virtual ~FilePlatform() = default;

  // What is at `path` itself, a link not followed (kind missing where there
  // is nothing).
  virtual FileStatus lookAt(const std::string& path) = 0;
  // The text of the symbolic link at `path`, whole.
  virtual std::string readLink(const std::string& path) = 0;
  // The entries of a folder, without "." and "..". Throws where it cannot
  // be read.
  virtual std::vector<std::string> listFolder(const std::string& path) = 0;
  // What the file or folder at `path` itself carries, `status` being its
  // status just looked at (a link not followed).
  virtual Carried carriedAt(const std::string& path, const FileStatus& status) = 0;
  // Whether the file's own protection lets the run write to it, as opening
  // it for writing would tell: done, or refused. `status`: its status just
  // looked at. Where telling took opening the file for writing, `opened` is
  // that handle.
  virtual Outcome mayWrite(const std::string& path, const FileStatus& status,
                           std::unique_ptr<PlatformFile>& opened) = 0;

  enum class Access { read, readWrite };
  // Opens an existing file, never creating one and never through a link:
  // refused where the file's own protection or the file system says no.
  // Never blocks (a FIFO without a writer opens at once) and never becomes
  // the controlling terminal.
  virtual Outcome openExisting(const std::string& path, Access access,
                               std::unique_ptr<PlatformFile>& opened) = 0;
  // Creates `path` anew, for reading and writing; only the run's own user
  // may read it when `ownerOnly` (until its protection is carried over).
  // Refused where the folder does not let us; taken where the name exists.
  virtual Outcome createNew(const std::string& path, bool ownerOnly,
                            std::unique_ptr<PlatformFile>& created) = 0;
  // Opens a folder, for syncing and locking.
  virtual std::unique_ptr<PlatformFile> openFolder(const std::string& path) = 0;

  // Puts the file at `from` in the place of `to` in one step (on POSIX
  // rename; on Windows ReplaceFileW over an existing file, MoveFileExW
  // otherwise). Refused where the folder or the file system does not allow
  // it; then both names are as they were. Never loses the file at `to`.
  virtual Outcome replaceName(const std::string& from, const std::string& to) = 0;
  // Removes the name; false where it could not.
  virtual bool remove(const std::string& path) noexcept = 0;

  // The effective user of the run (0 on Windows), for the rules on links
  // and on other users' files.
  virtual std::uint32_t user() = 0;
  // The time, in nanoseconds since 1970, and a number for this process:
  // for temporary names and the age of stale files.
  virtual std::int64_t now() = 0;
  virtual std::uint64_t process() = 0;
  // Waits about `milliseconds`.
  virtual void pause(int milliseconds) = 0;

  // The system's wording of why the latest refused call was refused
  // ("Permission denied"), for the message where no other way is left.
  virtual std::string lastRefusal() const = 0;
};

// The operating system's own.
FilePlatform& systemPlatform();

}  // namespace textio
