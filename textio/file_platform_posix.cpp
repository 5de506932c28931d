// The POSIX primitives under the replacement rule: each one system call,
// or a loop around one, and what it answered.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_platform.hpp"
#include "file_system.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

// Never through a link, never hanging on a FIFO, never taking a terminal.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

[[noreturn]] void fail(const char* operation, const std::string& name, int error) {
  throw TextIoError(operation, name, systemReason(error));
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileStatus statusOf(const struct stat& entry) {
  FileStatus status;
  if (S_ISREG(entry.st_mode)) {
    status.kind = FileStatus::Kind::regular;
  } else if (S_ISDIR(entry.st_mode)) {
    status.kind = FileStatus::Kind::folder;
  } else if (S_ISLNK(entry.st_mode)) {
    status.kind = FileStatus::Kind::link;
  } else {
    status.kind = FileStatus::Kind::other;
  }
  status.device = static_cast<std::uint64_t>(entry.st_dev);
  status.inode = static_cast<std::uint64_t>(entry.st_ino);
  status.owner = static_cast<std::uint32_t>(entry.st_uid);
  status.group = static_cast<std::uint32_t>(entry.st_gid);
  status.mode = static_cast<std::uint32_t>(entry.st_mode & 07777);
  status.links = static_cast<std::uint64_t>(entry.st_nlink);
  status.size = static_cast<std::uint64_t>(entry.st_size);
#ifdef __APPLE__
  status.changed = nanoseconds(entry.st_ctimespec);
  status.modified = nanoseconds(entry.st_mtimespec);
#else
  status.changed = nanoseconds(entry.st_ctim);
  status.modified = nanoseconds(entry.st_mtim);
#endif
  return status;
}

#ifdef STATX_ATTR_APPEND
std::int64_t nanoseconds(const statx_timestamp& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}
#endif

// One statx where the system has it, for the folder attributes that
// stat does not give; stat otherwise. False with errno set on failure.
bool statusAt(int folder, const char* path, int flags, FileStatus& status) {
#ifdef STATX_ATTR_APPEND
  struct statx entry {};
  if (::statx(folder, path, flags, STATX_BASIC_STATS, &entry) == 0) {
    struct stat plain {};
    plain.st_mode = entry.stx_mode;
    plain.st_dev = makedev(entry.stx_dev_major, entry.stx_dev_minor);
    plain.st_ino = entry.stx_ino;
    plain.st_uid = entry.stx_uid;
    plain.st_gid = entry.stx_gid;
    plain.st_nlink = entry.stx_nlink;
    plain.st_size = static_cast<off_t>(entry.stx_size);
    status = statusOf(plain);
    status.changed = nanoseconds(entry.stx_ctime);
    status.modified = nanoseconds(entry.stx_mtime);
    status.appendOnly = status.kind == FileStatus::Kind::folder &&
                        (entry.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
    return true;
  }
  if (errno != ENOSYS) return false;
#endif
  struct stat plain {};
  if (::fstatat(folder, path, &plain, flags) != 0) return false;
  status = statusOf(plain);
  return true;
}

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The extended attributes of a file, sorted by name, through `list` and
// `get` (flistxattr and fgetxattr on a handle, llistxattr and lgetxattr on
// a name); none where the file system has none. False where one cannot be
// read.
template <typename List, typename Get>
bool readAttributes(List list, Get get, Attributes& attributes) {
  attributes.clear();
  std::vector<char> names;
  for (;;) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0) return unsupported(errno);
    if (size == 0) return true;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = list(names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;  // ERANGE: the list grew meanwhile
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    for (;;) {
      const ssize_t size = get(name.c_str(), nullptr, 0);
      if (size < 0 && errno == ENODATA) break;  // removed meanwhile
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = get(name.c_str(), value.data(), value.size());
      if (got >= 0) {
        attributes.emplace_back(name, std::string(value.data(), static_cast<std::size_t>(got)));
        break;
      }
      if (errno == ENODATA) break;
      if (errno != ERANGE) return false;
    }
  }
  std::sort(attributes.begin(), attributes.end());
  return true;
}

bool readAttributes(int fd, Attributes& attributes) {
  return readAttributes(
      [fd](char* names, std::size_t size) { return ::flistxattr(fd, names, size); },
      [fd](const char* name, void* value, std::size_t size) {
        return ::fgetxattr(fd, name, value, size);
      },
      attributes);
}

bool readAttributes(const char* path, Attributes& attributes) {
  return readAttributes(
      [path](char* names, std::size_t size) { return ::llistxattr(path, names, size); },
      [path](const char* name, void* value, std::size_t size) {
        return ::lgetxattr(path, name, value, size);
      },
      attributes);
}

Carried ownership(const struct stat& entry) {
  Carried carried;
  carried.owner = static_cast<std::uint32_t>(entry.st_uid);
  carried.group = static_cast<std::uint32_t>(entry.st_gid);
  carried.mode = static_cast<std::uint32_t>(entry.st_mode & 07777);
  return carried;
}

void keepEntry(std::string_view name, std::vector<std::string>& names) {
  if (name != "." && name != "..") names.emplace_back(name);
}

// Reads the folder to its end and closes it.
void readAll(DIR* folder, std::vector<std::string>& names, const std::string& path) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
    keepEntry(entry->d_name, names);
  }
  const int error = errno;
  ::closedir(folder);
  if (error != 0) fail("cannot read", path, error);
}

// The error of the latest refused call, for the message that ends a run.
int gLastRefusal = 0;

Outcome refused() {
  gLastRefusal = errno;
  return Outcome::refused;
}

Outcome lock(int fd, const std::string& name) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Outcome::done;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return refused();
    // A file system without locks.
    if (errno == ENOLCK || errno == EINVAL || unsupported(errno)) return Outcome::done;
    fail("cannot lock", name, errno);
  }
}

class PosixFile final : public PlatformFile {
 public:
  PosixFile(std::string name, int fd, bool folder)
      : PlatformFile(std::move(name)), fd_(fd), folder_(folder) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::size_t read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t count = ::read(fd_, buffer, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno == EINTR) continue;
      // A FIFO without a writer, opened without waiting for one: empty.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      fail("cannot read", name(), errno);
    }
  }

  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t count = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) fail("cannot read", name(), errno);
    }
  }

  void writeAt(std::uint64_t offset, const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t count = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) fail("cannot write", name(), count < 0 ? errno : EIO);
      data += count;
      size -= static_cast<std::size_t>(count);
      offset += static_cast<std::uint64_t>(count);
    }
  }

  void truncate(std::uint64_t size) override {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) fail("cannot write", name(), errno);
    }
  }

  void sync() override {
    while (::fsync(fd_) != 0) {
      if (errno == EINTR) continue;
      // Some file systems do not sync folders; their entries are as
      // durable as they will get.
      if (folder_ && (errno == EINVAL || errno == EROFS || unsupported(errno))) return;
      fail("cannot write", name(), errno);
    }
  }

  FileStatus status() override {
    FileStatus status;
    if (!statusAt(fd_, "", AT_EMPTY_PATH, status)) fail("cannot read", name(), errno);
    return status;
  }

  Outcome tryLock() override { return lock(fd_, name()); }

  Carried carried() override {
    Carried now = ownership(statusNow("cannot replace"));
    if (!readAttributes(fd_, now.attributes)) fail("cannot replace", name(), errno);
    return now;
  }

  bool carry(const Carried& wanted) override {
    // Each failure below is ignored: the reading back decides. A file
    // system without owners or modes refuses with ENOSYS, ENOTSUP or EPERM,
    // and that is no fault when the result matches anyway.
    Attributes present;
    readAttributes(fd_, present);
    // The attributes before the mode, as ACLs rewrite it.
    setAttributes(wanted.attributes, present);
    setMode(wanted.mode);
    Carried now = ownership(statusNow("cannot replace"));
    // A file that had none and was given none has none.
    bool readBack = !present.empty() || !wanted.attributes.empty();
    const bool newOwner = now.owner != wanted.owner;
    const bool newGroup = now.group != wanted.group;
    if (newOwner || newGroup) {
      // A chown clears set-id bits and a file capability: both again after.
      [[maybe_unused]] const int ignored =
          ::fchown(fd_, newOwner ? static_cast<uid_t>(wanted.owner) : static_cast<uid_t>(-1),
                   newGroup ? static_cast<gid_t>(wanted.group) : static_cast<gid_t>(-1));
      readAttributes(fd_, present);
      setAttributes(wanted.attributes, present);
      setMode(wanted.mode);
      now = ownership(statusNow("cannot replace"));
      readBack = true;
    }
    Carried sorted = wanted;
    std::sort(sorted.attributes.begin(), sorted.attributes.end());
    if (readBack) {
      if (!readAttributes(fd_, now.attributes)) fail("cannot replace", name(), errno);
    }
    return now == sorted;
  }

  std::vector<std::string> entries() override {
    // The listing reads the folder from its start.
    if (listed_ && ::lseek(fd_, 0, SEEK_SET) != 0) fail("cannot read", name(), errno);
    listed_ = true;
    std::vector<std::string> names;
#ifdef __linux__
    // Straight from the handle: no second open of the folder.
    alignas(dirent64) char buffer[16384];
    for (;;) {
      const ssize_t size = ::getdents64(fd_, buffer, sizeof buffer);
      if (size < 0 && errno == EINTR) continue;
      if (size < 0) fail("cannot read", name(), errno);
      if (size == 0) return names;
      for (ssize_t at = 0; at < size;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        keepEntry(entry->d_name, names);
        at += entry->d_reclen;
      }
    }
#else
    const int copy = ::dup(fd_);
    DIR* folder = copy < 0 ? nullptr : ::fdopendir(copy);
    if (folder == nullptr) {
      const int error = errno;
      if (copy >= 0) ::close(copy);
      fail("cannot read", name(), error);
    }
    readAll(folder, names, name());
    return names;
#endif
  }

  void close() override {
    const int fd = fd_;
    fd_ = -1;
    // On Linux the descriptor is gone even after EINTR.
    if (::close(fd) != 0 && errno != EINTR) fail("cannot close", name(), errno);
  }

 private:
  struct stat statusNow(const char* operation) {
    struct stat entry {};
    if (::fstat(fd_, &entry) != 0) fail(operation, name(), errno);
    return entry;
  }

  // Makes the file's attributes `wanted`, `present` being those it has:
  // a folder's default ACL gives a new file entries the old one lacked.
  void setAttributes(const Attributes& wanted, const Attributes& present) {
    for (const auto& attribute : wanted) {
      const auto found = std::find_if(present.begin(), present.end(), [&](const auto& entry) {
        return entry.first == attribute.first;
      });
      if (found == present.end() || found->second != attribute.second) {
        ::fsetxattr(fd_, attribute.first.c_str(), attribute.second.data(), attribute.second.size(),
                    0);
      }
    }
    for (const auto& entry : present) {
      const auto found = std::find_if(wanted.begin(), wanted.end(), [&](const auto& wantedEntry) {
        return wantedEntry.first == entry.first;
      });
      if (found == wanted.end()) ::fremovexattr(fd_, entry.first.c_str());
    }
  }

  void setMode(std::uint32_t mode) { ::fchmod(fd_, static_cast<mode_t>(mode & 07777)); }

  int fd_;
  bool folder_;
  bool listed_ = false;
};

// Cached, as each costs a system call; a forked child finds its own (and
// may change its user before it asks).
std::uint64_t gProcess = 0;
std::uint32_t gUser = 0;
bool gUserKnown = false;

void forgetInForkedChildren() {
  static const bool once = [] {
    ::pthread_atfork(nullptr, nullptr, [] {
      gProcess = 0;
      gUserKnown = false;
    });
    return true;
  }();
  static_cast<void>(once);
}

class PosixPlatform final : public FilePlatform {
 public:
  FileStatus lookAt(const std::string& path) override {
    FileStatus status;
    if (statusAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, status)) return status;
    if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
    fail("cannot open", path, errno);
  }

  std::string readLink(const std::string& path) override {
    std::vector<char> text(256);
    for (;;) {
      const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
      if (length < 0) fail("cannot open", path, errno);
      // A full buffer may have cut the text short.
      if (static_cast<std::size_t>(length) < text.size()) {
        return std::string(text.data(), static_cast<std::size_t>(length));
      }
      text.resize(text.size() * 2);
    }
  }

  std::vector<std::string> listFolder(const std::string& path) override {
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) fail("cannot open", path, errno);
    std::vector<std::string> names;
    readAll(folder, names, path);
    return names;
  }

  Carried carriedAt(const std::string& path, const FileStatus& status) override {
    Carried carried;
    carried.owner = status.owner;
    carried.group = status.group;
    carried.mode = status.mode;
    if (!readAttributes(path.c_str(), carried.attributes)) fail("cannot replace", path, errno);
    return carried;
  }

  Outcome mayWrite(const std::string& path, const FileStatus& status,
                   std::unique_ptr<PlatformFile>& opened) override {
    // A program file may be running, which only an open for writing tells
    // (ETXTBSY); the answer of faccessat2 is the kernel's own otherwise.
#ifdef SYS_faccessat2
    if ((status.mode & 0111) == 0) {
      if (::syscall(SYS_faccessat2, AT_FDCWD, path.c_str(), W_OK,
                    AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) {
        return Outcome::done;
      }
      if (errno == EACCES || errno == EROFS) return refused();
      // A kernel without the call (before 5.8) or a sandbox refusing it
      // (EPERM, which an immutable file also gives): the open tells.
    }
#else
    static_cast<void>(status);
#endif
    return openExisting(path, Access::readWrite, opened);
  }

  Outcome openExisting(const std::string& path, Access access,
                       std::unique_ptr<PlatformFile>& opened) override {
    const int fd = openRetrying(path, (access == Access::read ? O_RDONLY : O_RDWR) | kOpenFlags);
    if (fd < 0) {
      if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) {
        return refused();
      }
      fail("cannot open", path, errno);
    }
    opened = std::make_unique<PosixFile>(path, fd, false);
    return Outcome::done;
  }

  Outcome createNew(const std::string& path, bool ownerOnly,
                    std::unique_ptr<PlatformFile>& created) override {
    const int fd =
        openRetrying(path, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, ownerOnly ? 0600 : 0666);
    if (fd < 0) {
      if (errno == EEXIST) return Outcome::taken;
      if (errno == EACCES || errno == EPERM || errno == EROFS) return refused();
      fail("cannot create", path, errno);
    }
    created = std::make_unique<PosixFile>(path, fd, false);
    return Outcome::done;
  }

  std::unique_ptr<PlatformFile> openFolder(const std::string& path) override {
    const int fd = openRetrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) fail("cannot open", path, errno);
    return std::make_unique<PosixFile>(path, fd, true);
  }

  Outcome replaceName(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) == 0) return Outcome::done;
    if (errno == EACCES || errno == EPERM || errno == EROFS || errno == EBUSY || errno == EXDEV) {
      return refused();
    }
    fail("cannot replace", to, errno);
  }

  bool remove(const std::string& path) noexcept override { return ::unlink(path.c_str()) == 0; }

  std::uint32_t user() override {
    forgetInForkedChildren();
    if (!gUserKnown) {
      gUser = static_cast<std::uint32_t>(::geteuid());
      gUserKnown = true;
    }
    return gUser;
  }

  std::int64_t now() override {
    timespec time{};
    ::clock_gettime(CLOCK_REALTIME, &time);
    return nanoseconds(time);
  }

  std::uint64_t process() override {
    forgetInForkedChildren();
    if (gProcess == 0) gProcess = static_cast<std::uint64_t>(::getpid());
    return gProcess;
  }

  std::string lastRefusal() const override {
    return gLastRefusal == 0 ? std::string() : systemReason(gLastRefusal);
  }

  void pause(int milliseconds) override {
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }

 private:
  static int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
    for (;;) {
      const int fd = ::open(path.c_str(), flags, mode);
      if (fd >= 0 || errno != EINTR) return fd;
    }
  }
};

}  // namespace

FilePlatform& systemPlatform() {
  static PosixPlatform platform;
  return platform;
}

void secureStandardDescriptors() noexcept {
  pollfd standard[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  int result = 0;
  do {
    result = ::poll(standard, 3, 0);
  } while (result < 0 && errno == EINTR);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    const bool closed = result >= 0 ? (standard[fd].revents & POLLNVAL) != 0
                                    : ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!closed) continue;
    // The lowest free descriptor is this one.
    const int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace textio
