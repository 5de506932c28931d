// Linux's calls under the replacement rule: each one system call, or a
// loop around one, and what it answered.
#include "platform_linux.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "text_io_error.hpp"

namespace textio {
namespace {

// Never through a link, never hanging on a FIFO, never taking a terminal.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

[[noreturn]] void fail(const char* operation, const std::string& name, int error) {
  throw TextIoError::system(operation, name, error);
}

Outcome refusedBy(int error) { return Outcome::refused(systemReason(error)); }

std::int64_t nanoseconds(std::int64_t seconds, std::int64_t fraction) {
  return seconds * 1'000'000'000 + fraction;
}

FileStatus::Kind kindOf(unsigned mode) {
  if (S_ISREG(mode)) return FileStatus::Kind::regular;
  if (S_ISDIR(mode)) return FileStatus::Kind::folder;
  if (S_ISLNK(mode)) return FileStatus::Kind::link;
  return FileStatus::Kind::other;
}

// statx gives the folder attributes that stat does not. False with errno
// set on failure.
bool statusAt(int folder, const char* path, int flags, FileStatus& status) {
  struct statx entry {};
  if (::statx(folder, path, flags, STATX_BASIC_STATS, &entry) != 0) {
    // A sandbox that refuses statx: the attributes are then unknown.
    struct stat plain {};
    if (errno != ENOSYS || ::fstatat(folder, path, &plain, flags) != 0) return false;
    entry.stx_mode = static_cast<std::uint16_t>(plain.st_mode);
    entry.stx_dev_major = major(plain.st_dev);
    entry.stx_dev_minor = minor(plain.st_dev);
    entry.stx_ino = plain.st_ino;
    entry.stx_uid = plain.st_uid;
    entry.stx_gid = plain.st_gid;
    entry.stx_nlink = static_cast<std::uint32_t>(plain.st_nlink);
    entry.stx_size = static_cast<std::uint64_t>(plain.st_size);
    entry.stx_ctime = {plain.st_ctim.tv_sec, static_cast<std::uint32_t>(plain.st_ctim.tv_nsec), 0};
    entry.stx_mtime = {plain.st_mtim.tv_sec, static_cast<std::uint32_t>(plain.st_mtim.tv_nsec), 0};
  }
  status.kind = kindOf(entry.stx_mode);
  status.device = makedev(entry.stx_dev_major, entry.stx_dev_minor);
  status.inode = entry.stx_ino;
  status.owner = entry.stx_uid;
  status.group = entry.stx_gid;
  status.mode = entry.stx_mode & 07777;
  status.links = entry.stx_nlink;
  status.size = entry.stx_size;
  status.changed = nanoseconds(entry.stx_ctime.tv_sec, entry.stx_ctime.tv_nsec);
  status.modified = nanoseconds(entry.stx_mtime.tv_sec, entry.stx_mtime.tv_nsec);
  status.appendOnly = status.kind == FileStatus::Kind::folder &&
                      (entry.stx_attributes & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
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
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    std::string value;
    for (;;) {
      const ssize_t size = get(name.c_str(), nullptr, 0);
      if (size < 0 && errno == ENODATA) break;  // removed meanwhile
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = get(name.c_str(), value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        attributes.emplace_back(name, std::move(value));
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

class LinuxFile final : public PlatformFile {
 public:
  LinuxFile(std::string name, int fd, bool folder)
      : PlatformFile(std::move(name)), fd_(fd), folder_(folder) {}
  ~LinuxFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void hold(int fd) noexcept { fd_ = fd; }

  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t count = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
      // A FIFO or a device has no offsets: it reads on from where it is.
      if (count < 0 && errno == ESPIPE) count = ::read(fd_, buffer, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno == EINTR) continue;
      // A FIFO without a writer, opened without waiting for one: empty.
      if (errno == EAGAIN) return 0;
      fail("cannot read", name(), errno);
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

  void startWriteOut() noexcept override {
    static_cast<void>(::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE));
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

  Outcome tryLock() override {
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Outcome::done();
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return refusedBy(errno);
      // A file system without locks.
      if (errno == ENOLCK || errno == EINVAL || unsupported(errno)) return Outcome::done();
      fail("cannot lock", name(), errno);
    }
  }

  Metadata metadata() override {
    struct stat entry {};
    if (::fstat(fd_, &entry) != 0) fail("cannot replace", name(), errno);
    Metadata now{entry.st_uid, entry.st_gid, entry.st_mode & 07777, {}};
    if (!readAttributes(fd_, now.attributes)) fail("cannot replace", name(), errno);
    return now;
  }

  // Each failure is ignored: a file system without owners or modes refuses
  // with ENOSYS, ENOTSUP or EPERM, which is no fault when the result
  // matches anyway. The attributes go before the mode, as ACLs rewrite it;
  // a chown clears set-id bits and a file capability, so both go again
  // after one. What the file carries then is read back once.
  Metadata applyMetadata(const Metadata& wanted) override {
    bool touched = setAttributes(wanted.attributes);
    ::fchmod(fd_, static_cast<mode_t>(wanted.mode & 07777));
    struct stat entry {};
    if (::fstat(fd_, &entry) != 0) fail("cannot replace", name(), errno);
    const bool newOwner = entry.st_uid != wanted.owner;
    const bool newGroup = entry.st_gid != wanted.group;
    if (newOwner || newGroup) {
      [[maybe_unused]] const int ignored =
          ::fchown(fd_, newOwner ? static_cast<uid_t>(wanted.owner) : static_cast<uid_t>(-1),
                   newGroup ? static_cast<gid_t>(wanted.group) : static_cast<gid_t>(-1));
      setAttributes(wanted.attributes);
      ::fchmod(fd_, static_cast<mode_t>(wanted.mode & 07777));
      touched = true;
      if (::fstat(fd_, &entry) != 0) fail("cannot replace", name(), errno);
    }
    Metadata now{entry.st_uid, entry.st_gid, entry.st_mode & 07777, wanted.attributes};
    if (touched && !readAttributes(fd_, now.attributes)) fail("cannot replace", name(), errno);
    return now;
  }

  // Through the handle itself, from its start each time: no second
  // descriptor for a directory stream.
  void list(const std::function<void(std::string_view)>& visit) override {
    if (listed_ && ::lseek(fd_, 0, SEEK_SET) < 0) fail("cannot read", name(), errno);
    listed_ = true;
    alignas(dirent64) char buffer[32 * 1024];
    for (;;) {
      const ssize_t got = ::getdents64(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail("cannot read", name(), errno);
      if (got == 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..") visit(entryName);
      }
    }
  }

  void close() override {
    const int fd = fd_;
    fd_ = -1;
    // On Linux the descriptor is gone even after EINTR.
    if (::close(fd) != 0 && errno != EINTR) fail("cannot close", name(), errno);
  }

 private:
  // A folder's default ACL gives a new file entries the old one lacked.
  // Whether the attributes may now differ from what they were: one was
  // set or removed, or they could not be read.
  bool setAttributes(const Attributes& wanted) {
    Attributes present;
    if (!readAttributes(fd_, present)) return true;
    if (present == wanted) return false;
    for (const auto& kept : wanted) {
      const auto found = std::find_if(present.begin(), present.end(),
                                      [&](const auto& entry) { return entry.first == kept.first; });
      if (found == present.end() || found->second != kept.second) {
        ::fsetxattr(fd_, kept.first.c_str(), kept.second.data(), kept.second.size(), 0);
      }
    }
    for (const auto& entry : present) {
      const auto found = std::find_if(wanted.begin(), wanted.end(),
                                      [&](const auto& kept) { return kept.first == entry.first; });
      if (found == wanted.end()) ::fremovexattr(fd_, entry.first.c_str());
    }
    return true;
  }

  int fd_;
  bool folder_;
  bool listed_ = false;
};

int openRetrying(const std::string& path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

FileStatus LinuxPlatform::lookAt(const std::string& path) {
  FileStatus status;
  if (statusAt(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, status)) return status;
  if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
  fail("cannot open", path, errno);
}

std::string LinuxPlatform::readLink(const std::string& path) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0) fail("cannot open", path, errno);
    // A full buffer may have cut the text short.
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

Metadata LinuxPlatform::metadataAt(const std::string& path, const FileStatus& status) {
  Metadata metadata{status.owner, status.group, status.mode, {}};
  const char* name = path.c_str();
  const bool read = readAttributes(
      [name](char* names, std::size_t size) { return ::llistxattr(name, names, size); },
      [name](const char* attribute, void* value, std::size_t size) {
        return ::lgetxattr(name, attribute, value, size);
      },
      metadata.attributes);
  if (!read) fail("cannot replace", path, errno);
  return metadata;
}

Outcome LinuxPlatform::mayWrite(const std::string& path) {
  if (::syscall(SYS_faccessat2, AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) ==
      0) {
    return Outcome::done();
  }
  if (errno == EACCES || errno == EROFS) return refusedBy(errno);
  // A kernel without the call (before 5.8) or a sandbox refusing it
  // (EPERM, which an immutable file also gives).
  return Outcome::unknown();
}

Outcome LinuxPlatform::open(const std::string& path, Access access,
                            std::unique_ptr<PlatformFile>& opened) {
  const int flags = access == Access::read        ? O_RDONLY | kOpenFlags
                    : access == Access::readWrite ? O_RDWR | kOpenFlags
                                                  : O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
  // Made first: once the file is open, nothing may fail before it is held.
  auto file = std::make_unique<LinuxFile>(path, -1, access == Access::folder);
  const int fd = openRetrying(path, flags);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY) {
      return refusedBy(errno);
    }
    fail("cannot open", path, errno);
  }
  file->hold(fd);
  opened = std::move(file);
  return Outcome::done();
}

Outcome LinuxPlatform::create(const std::string& path, Protection protection,
                              std::unique_ptr<PlatformFile>& created) {
  // Made first: once the file exists, nothing may fail before it is held.
  auto file = std::make_unique<LinuxFile>(path, -1, false);
  const int fd = openRetrying(path, O_RDWR | O_CREAT | O_EXCL | kOpenFlags,
                              protection == Protection::ownerOnly ? 0600 : 0666);
  if (fd < 0) {
    if (errno == EEXIST) return Outcome::taken();
    if (errno == EACCES || errno == EPERM || errno == EROFS) return refusedBy(errno);
    fail("cannot create", path, errno);
  }
  file->hold(fd);
  created = std::move(file);
  return Outcome::done();
}

Outcome LinuxPlatform::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return Outcome::done();
  if (errno == EACCES || errno == EPERM || errno == EROFS || errno == EBUSY || errno == EXDEV) {
    return refusedBy(errno);
  }
  fail("cannot replace", to, errno);
}

Outcome LinuxPlatform::exchange(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
    return Outcome::done();
  }
  // A file system that cannot swap (most FUSE ones, network shares), or a
  // kernel before 3.15.
  if (errno == EINVAL || unsupported(errno)) return Outcome::unknown();
  if (errno == EACCES || errno == EPERM || errno == EROFS || errno == EBUSY || errno == EXDEV) {
    return refusedBy(errno);
  }
  fail("cannot replace", b, errno);
}

Outcome LinuxPlatform::link(const std::string& from, const std::string& to) {
  // Not AT_SYMLINK_FOLLOW: `from` is the file itself.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return Outcome::done();
  return errno == EEXIST ? Outcome::taken() : refusedBy(errno);
}

bool LinuxPlatform::remove(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0; }

std::uint32_t LinuxPlatform::user() {
  if (!user_) user_ = static_cast<std::uint32_t>(::geteuid());
  return *user_;
}

std::int64_t LinuxPlatform::now() {
  timespec time{};
  ::clock_gettime(CLOCK_REALTIME, &time);
  return nanoseconds(time.tv_sec, time.tv_nsec);
}

void LinuxPlatform::pause(int milliseconds) {
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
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
