#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_platform.hpp"

namespace textio {

// What a replacement's temporary sibling has between the name it replaces
// and six letters and digits: "DOOR.SYS.tmp-k3x9q2".
inline constexpr std::string_view kTemporaryInfix = ".tmp-";

// A file as a reader saw it: its status when opened, and the bytes read
// from its start (the first kMaxBytes of them). Some file systems keep no
// times (FAT through FUSE) or change them when a file is opened for
// writing (an overlay copying it up): the bytes tell what the times cannot.
struct AsRead {
  static constexpr std::size_t kMaxBytes = 64 * 1024;

  FileStatus status;
  std::string bytes;
};

// An open file being read. It owns its handle, which it closes when
// destroyed, and knows the name it was opened by, for its messages.
class InputFile {
 public:
  // `status`: the file's, as it was opened.
  explicit InputFile(std::string name, FileStatus status = {})
      : name_(std::move(name)), read_{status, {}} {}
  virtual ~InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& name() const noexcept { return name_; }
  const FileStatus& status() const noexcept { return read_.status; }
  // What has been read so far.
  const AsRead& asRead() const noexcept { return read_; }
  // The same, handed over once the reading is done: the file keeps its
  // status, not the bytes.
  AsRead takeAsRead() noexcept { return std::move(read_); }

  // Reads up to `size` bytes; returns 0 at the end of the file. Throws
  // TextIoError.
  std::size_t read(char* buffer, std::size_t size) {
    const std::size_t count = readSome(buffer, size);
    const std::size_t kept = std::min(count, AsRead::kMaxBytes - read_.bytes.size());
    read_.bytes.append(buffer, kept);
    return count;
  }

 protected:
  virtual std::size_t readSome(char* buffer, std::size_t size) = 0;

 private:
  std::string name_;
  AsRead read_;
};

// The current folder held by one run: while it lives, another run that
// asks for it waits (a few seconds at most, then fails saying that another
// run holds the folder), and the folder is listed once. Released when
// destroyed.
class FolderLock {
 public:
  FolderLock() = default;
  virtual ~FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
};

// While one lives, the signals that would end the run wait (where the file
// system handles them at all, see PendingFiles), and end it once it is gone.
class SignalHold {
 public:
  SignalHold() = default;
  virtual ~SignalHold() = default;
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};

// New contents for a file, which take the old ones' place only when
// committed. Destroyed uncommitted, it discards what was written and leaves
// the file as it was, as far as its way allows (see Way).
class ReplacementFile {
 public:
  // How the file is replaced. `whole`: a temporary sibling renamed over the
  // name, so that the file is the old one or the new one, never a mix.
  // `inPlace`: the file itself rewritten, for a file that a rename would
  // change into another (several links, an owner or attributes that cannot
  // be kept) or in a folder that refuses the sibling or the rename. Data
  // written in place before a failure stays there.
  enum class Way { whole, inPlace };

  explicit ReplacementFile(std::string name) : name_(std::move(name)) {}
  virtual ~ReplacementFile() = default;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  const std::string& name() const noexcept { return name_; }

  // The way chosen so far; a whole replacement may still turn into an
  // in-place one while it is committed.
  virtual Way way() const noexcept = 0;

  // Appends bytes. Throws TextIoError.
  virtual void write(const char* data, std::size_t size) = 0;

  // Makes the file hold exactly what was written, durably, carrying over
  // what the old file carried (permission bits, owner, extended
  // attributes), and closes the handle. Throws TextIoError; the replacement
  // is then discarded. Called at most once.
  virtual void commit() = 0;

 private:
  std::string name_;
};

// Where SeqFile meets the operating system: the narrowest set of calls that
// it needs, so that a test can wrap them and make any one of them fail.
// Names are relative to the current folder. A symbolic link is followed only
// where the kernel's protected-symlink rule would allow it (not one owned by
// another user in a sticky, world-writable folder), whatever the machine's
// own setting.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing regular file for reading; never creates one. Throws
  // TextIoError naming `name`.
  virtual std::unique_ptr<InputFile> openInput(const std::string& name) = 0;

  // Begins replacing the file `name` (created if it does not exist; a link
  // stays a link and the file it leads to is replaced). Fails, throwing
  // TextIoError, if it is a folder or not a regular file, or if it cannot
  // be created or written. With `wasRead`, the file as it was read, it
  // fails (here, or at the commit, leaving the file alone) when the file is
  // no longer that one, holding what was read: someone else wrote it
  // meanwhile. Removes temporary siblings of the file that earlier runs
  // left (see removeStaleTemporaries).
  virtual std::unique_ptr<ReplacementFile> openReplacement(const std::string& name,
                                                           const AsRead* wasRead = nullptr) = 0;

  // Holds the current folder for the caller's run (see FolderLock). Throws
  // TextIoError when another run keeps it past the wait.
  virtual std::unique_ptr<FolderLock> lockFolder() = 0;

  // The names in the current folder, without "." and "..". Gives none if it
  // cannot be read.
  virtual std::vector<std::string> listFolder() = 0;

  // For files that belong together: while the result lives, a signal never
  // stops the run between them (see SignalHold).
  virtual std::unique_ptr<SignalHold> holdSignals() { return std::make_unique<SignalHold>(); }
};

// The operating system's own file system, for code and tests that need no
// run of their own; a program's main makes its ReplacingFileSystem.
FileSystem& systemFileSystem();

// The name under which a file is found in the current folder's listing:
// `name` itself if listed, otherwise the one entry whose name equals it
// ignoring ASCII case (a board or an unpacked archive may write
// "door.sys"). With no such entry, or several, gives `name`.
std::string findExistingName(FileSystem& fileSystem, const std::string& name);

// Whether `entry` is a temporary sibling of `name`: the name, the infix and
// six lower-case letters or digits.
bool isTemporaryNameOf(std::string_view entry, std::string_view name);

// For the platform layers: six letters and digits for a temporary file's
// name, mixed from the clock, the process and a count of calls, so that it
// differs between processes and between calls.
std::string temporaryNameSuffix(std::uint64_t clock, std::uint64_t process, unsigned attempt);

// Makes sure that standard input, output and error are open (on the null
// device where they were closed), so that no file the program opens lands
// on one of them and takes the screen's text. Call first in main.
void secureStandardDescriptors() noexcept;

}  // namespace textio
