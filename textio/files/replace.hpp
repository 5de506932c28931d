#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "folder.hpp"
#include "platform.hpp"

namespace textio {

// A file being read, and once the reading is done, the file as it was
// read: which file it was (its status when opened), and the bytes read
// from its start (the first kMaxBytes of them), with the handle they came
// through. A replacement of that file is handed it, to make sure that the
// file it replaces is still that one: some file systems keep no times (FAT
// through FUSE) or change them when a file is opened for writing (an
// overlay copying it up), and the bytes tell what the times cannot.
struct AsRead {
  static constexpr std::size_t kMaxBytes = 64 * 1024;

  std::string name;  // as the caller named it, for messages
  std::string path;  // the file reached, links followed
  FileStatus status;
  std::string bytes;
  std::unique_ptr<PlatformFile> file;
  std::uint64_t offset = 0;  // how far it was read
};

// Opens the existing regular file `name` for reading, links followed as
// followLinks allows; never creates one. Throws TextIoError naming `name`.
AsRead openToRead(Folder& folder, const std::string& name);

// Reads up to `size` bytes on from where `file` was read to; 0 at its end.
// Throws TextIoError naming the file.
std::size_t readOn(AsRead& file, char* buffer, std::size_t size);

// Makes the file `name` hold exactly `contents`, durably, keeping what the
// old file carried (permission bits, owner and group, extended attributes),
// a link staying a link and the file it leads to replaced. The file is
// replaced whole where it can be: a temporary sibling put in its place, so
// that it is the old file or the new one, never a mix. Where a rename would
// make it another file (several names, what it carries cannot be carried
// over) or its folder refuses, it is rewritten in place, from memory.
// With `asRead`, it fails, leaving the file alone, where the file is no
// longer the one read, holding what was read: someone else wrote it
// meanwhile. Throws TextIoError naming `name`; the file is then as it was.
void replaceFile(Folder& folder, const std::string& name, std::string_view contents,
                 std::optional<AsRead> asRead = std::nullopt);

// One file of a set for replaceFiles.
struct NewFile {
  std::string name;
  std::string contents;
  std::optional<AsRead> asRead;
  // Where not empty and the file exists, its old file is kept under this
  // name, replacing whatever was there, which is never followed.
  std::string backup;
};

// replaceFile of each of `files`, as one set, with signals held. Every new
// file and every backup is written and durable under a temporary name
// before any name changes. Then every backup takes its name, durably,
// before any file is replaced, so that each old file always has a name no
// later run removes; then the files take theirs. A failure at any point
// rolls the set back: each file already replaced gets its old file back,
// and the throw leaves the files as they were, the backups named so far
// holding the old files of their names. Only a failed sync of a folder
// after the last file has its name is told over the new set.
void replaceFiles(Folder& folder, std::span<NewFile> files);

// Files handed over one at a time and replaced together by replaceFiles,
// each kept under the backup name given for it, if any.
class FileSet {
 public:
  struct Backup {
    std::string_view name;
    std::string_view backup;
  };

  explicit FileSet(Folder& folder, std::initializer_list<Backup> backups = {})
      : folder_(folder), backups_(backups) {}

  Folder& folder() const noexcept { return folder_; }
  void add(std::string name, std::string contents, std::optional<AsRead> asRead);
  // Replaces those added; the set is empty afterwards, even when it throws.
  void replace();

 private:
  Folder& folder_;
  std::vector<Backup> backups_;
  std::vector<NewFile> files_;
};

}  // namespace textio
