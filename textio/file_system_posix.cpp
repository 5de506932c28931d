#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "file_system.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

constexpr int kMaxLinkHops = 40;
constexpr int kMaxNameAttempts = 100;

int fd(FileHandle file) { return static_cast<int>(file.value); }

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows `name` through its symbolic links to the file that a write would
// change, so that the rename replaces that file and the links stay. Gives
// that file's status in `status`, or false when it does not exist.
bool resolveLinks(const std::string& name, std::string& path,
                  struct stat& status) {
  path = name;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) return false;
      throw TextIoError("cannot create", name, systemReason(errno));
    }
    if (!S_ISLNK(status.st_mode)) return true;
    char link[4096];
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
    if (length <= 0) {
      throw TextIoError("cannot create", name, systemReason(errno));
    }
    const std::string target(link, static_cast<std::size_t>(length));
    if (target.front() == '/' || path.find('/') == std::string::npos) {
      path = target;
    } else {
      path = directoryOf(path) + "/" + target;
    }
  }
  throw TextIoError("cannot create", name, systemReason(ELOOP));
}

std::string uniqueSuffix(unsigned attempt) {
  static const auto process = static_cast<std::uint64_t>(::getpid());
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return temporaryNameSuffix(static_cast<std::uint64_t>(now.tv_nsec), process, attempt);
}

class PosixFileSystem final : public FileSystem {
 public:
  FileHandle openForReading(const std::string& name) override {
    // Non-blocking, so that a FIFO without a writer reads as empty instead
    // of hanging the program.
    const int file =
        ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) {
      throw TextIoError("cannot open", name, systemReason(errno));
    }
    return FileHandle{file};
  }

  std::size_t read(FileHandle file, char* buffer, std::size_t size,
                   const std::string& name) override {
    for (;;) {
      const ssize_t count = ::read(fd(file), buffer, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) {
        throw TextIoError("cannot read", name, systemReason(errno));
      }
    }
  }

  Replacement createReplacement(const std::string& name) override {
    Replacement replacement;
    struct stat existing{};
    const bool exists = resolveLinks(name, replacement.target, existing);
    const char* target = replacement.target.c_str();
    if (exists) {
      if (S_ISDIR(existing.st_mode)) {
        throw TextIoError("cannot create", name, systemReason(EISDIR));
      }
      // Renaming over a device or a FIFO would destroy it, not write to it.
      if (!S_ISREG(existing.st_mode)) {
        throw TextIoError("cannot create", name, "not a regular file");
      }
      // The rename needs only the folder's permission; the file's own write
      // protection must still hold.
      if (::faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) {
        throw TextIoError("cannot create", name, systemReason(errno));
      }
    }

    // A sibling of the target, so that the rename never crosses a volume.
    const std::string prefix = replacement.target + ".tmp-";
    int file = -1;
    for (unsigned attempt = 0; file < 0; ++attempt) {
      replacement.temporary = prefix + uniqueSuffix(attempt);
      // 0666 lets the umask give a new file the bits a plain create would.
      file = ::open(replacement.temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (file < 0 && (errno != EEXIST || attempt + 1 >= kMaxNameAttempts)) {
        throw TextIoError("cannot create", name, systemReason(errno));
      }
    }
    replacement.file = FileHandle{file};

    if (exists) {
      // Keep the owner too, so that a board running as another user can
      // still rewrite the file; only root or the owner may, so failure is
      // expected and harmless. The mode goes last: chown clears set-id bits.
      if (::fchown(file, existing.st_uid, existing.st_gid) != 0) {
        errno = 0;
      }
      if (::fchmod(file, existing.st_mode & 07777) != 0) {
        const int error = errno;
        ::close(file);
        ::unlink(replacement.temporary.c_str());
        throw TextIoError("cannot create", name, systemReason(error));
      }
    }
    return replacement;
  }

  void write(FileHandle file, const char* data, std::size_t size,
             const std::string& name) override {
    while (size > 0) {
      const ssize_t count = ::write(fd(file), data, size);
      if (count < 0) {
        if (errno == EINTR) continue;
        throw TextIoError("cannot write", name, systemReason(errno));
      }
      data += count;
      size -= static_cast<std::size_t>(count);
    }
  }

  void sync(FileHandle file, const std::string& name) override {
    if (::fsync(fd(file)) != 0) {
      throw TextIoError("cannot write", name, systemReason(errno));
    }
  }

  void rename(const std::string& from, const std::string& to,
              const std::string& name) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      throw TextIoError("cannot replace", name, systemReason(errno));
    }
    // Make the new name durable. The file's data is already synced and the
    // rename has happened, so a folder that cannot be opened or synced
    // (some file systems refuse) is no reason to report a failure.
    const int folder = folderDescriptor(directoryOf(to));
    if (folder >= 0) ::fsync(folder);
  }

  void close(FileHandle file, const std::string& name) override {
    // On Linux the descriptor is gone even when close reports EINTR.
    if (::close(fd(file)) != 0 && errno != EINTR) {
      throw TextIoError("cannot close", name, systemReason(errno));
    }
  }

  void remove(const std::string& path) noexcept override {
    ::unlink(path.c_str());
  }

 private:
  // Kept open for the process's life: a program replaces several files in
  // one folder, and each reopening would cost two more system calls. The
  // programs never change their working folder, so "." stays the same one.
  int folderDescriptor(const std::string& folder) {
    if (folder != cachedFolder_ || cachedDescriptor_ < 0) {
      if (cachedDescriptor_ >= 0) ::close(cachedDescriptor_);
      cachedFolder_ = folder;
      cachedDescriptor_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return cachedDescriptor_;
  }

  std::string cachedFolder_;
  int cachedDescriptor_ = -1;
};

char foldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

FileSystem& systemFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

std::string findNameIgnoringCase(const std::string& name) {
  struct stat entry{};
  if (::lstat(name.c_str(), &entry) == 0 || errno != ENOENT) return name;
  DIR* folder = ::opendir(".");
  if (folder == nullptr) return name;
  std::vector<std::string> matches;
  while (const dirent* item = ::readdir(folder)) {
    if (equalIgnoringCase(name, item->d_name)) matches.emplace_back(item->d_name);
  }
  ::closedir(folder);
  return matches.size() == 1 ? matches.front() : name;
}

}  // namespace textio
