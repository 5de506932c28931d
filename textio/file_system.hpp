#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace textio {

// An open file of the platform layer, holding the platform's own handle.
struct FileHandle {
  std::intptr_t value = -1;
};

// A file being replaced: the temporary sibling that takes the new lines and
// the file that it will replace when committed.
struct Replacement {
  FileHandle file;
  std::string target;
  std::string temporary;
};

// Where SeqFile meets the operating system: the narrowest set of calls that
// it needs, so that a test can wrap them and make any one of them fail.
// Every call except remove throws TextIoError, whose description names
// `name`, the file as the caller knows it.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file for reading; never creates one.
  virtual FileHandle openForReading(const std::string& name) = 0;

  // Reads up to `size` bytes; returns 0 at the end of the file.
  virtual std::size_t read(FileHandle file, char* buffer, std::size_t size,
                           const std::string& name) = 0;

  // Finds the file that writing to `name` would change (through any chain of
  // symbolic links), checks that an existing one is a regular file that we
  // may write, and creates an empty temporary file beside it that carries
  // the existing file's permission bits (or those of a plainly created file).
  virtual Replacement createReplacement(const std::string& name) = 0;

  virtual void write(FileHandle file, const char* data, std::size_t size,
                     const std::string& name) = 0;

  // Makes everything written to the file durable.
  virtual void sync(FileHandle file, const std::string& name) = 0;

  // Moves `from` over `to` in one step, durably.
  virtual void rename(const std::string& from, const std::string& to,
                      const std::string& name) = 0;

  virtual void close(FileHandle file, const std::string& name) = 0;

  // Best effort: removes a file, reporting nothing.
  virtual void remove(const std::string& path) noexcept = 0;
};

// For the platform layers: six letters and digits for a temporary file's
// name, mixed from the clock, the process and a count of calls, so that it
// differs between processes and between calls, and a temporary file left by
// a killed run never blocks the next one.
std::string temporaryNameSuffix(std::uint64_t clock, std::uint64_t process,
                                unsigned attempt);

// The operating system's own file system.
FileSystem& systemFileSystem();

// The name under which a file is found in the current directory: `name`
// itself if that exists, otherwise the one entry whose name equals it
// ignoring ASCII case. With no such entry, or several, gives `name`.
std::string findNameIgnoringCase(const std::string& name);

}  // namespace textio
