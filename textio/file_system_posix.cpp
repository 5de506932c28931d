#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "file_system.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

constexpr int kMaxLinkHops = 40;
constexpr int kMaxNameAttempts = 100;
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void fail(const char* operation, const std::string& name, int error) {
  throw TextIoError(operation, name, systemReason(error));
}

// ------------------------------------------------------------ signals

// The temporary files being written, for the signal handler to remove: a
// Ctrl-C, a kill or a dropped carrier must not leave one behind. Plain
// arrays and flags, since a handler may touch nothing else.
constexpr std::size_t kTemporarySlots = 4;
constexpr std::size_t kMaxPath = 4096;
char gTemporaryPaths[kTemporarySlots][kMaxPath];
volatile std::sig_atomic_t gTemporaryInUse[kTemporarySlots];

extern "C" void removeTemporariesAndDie(int signal) {
  for (std::size_t slot = 0; slot < kTemporarySlots; ++slot) {
    if (gTemporaryInUse[slot]) ::unlink(gTemporaryPaths[slot]);
  }
  // End as the signal would have ended us: it is blocked until we return.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void installSignalCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &previous);
    // A run under nohup keeps ignoring its hang-up.
    if (previous.sa_handler == SIG_IGN) ::sigaction(signal, &previous, nullptr);
  }
}

// A temporary path that the signal handler removes while registered.
class SignalCleanup {
 public:
  SignalCleanup() = default;
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;
  ~SignalCleanup() { release(); }

  void hold(const std::string& path) {
    installSignalCleanup();
    if (path.size() >= kMaxPath) return;
    for (std::size_t slot = 0; slot < kTemporarySlots; ++slot) {
      if (gTemporaryInUse[slot]) continue;
      std::memcpy(gTemporaryPaths[slot], path.c_str(), path.size() + 1);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      gTemporaryInUse[slot] = 1;
      slot_ = slot;
      return;
    }
  }

  void release() {
    if (slot_ < kTemporarySlots) gTemporaryInUse[slot_] = 0;
    slot_ = kTemporarySlots;
  }

 private:
  std::size_t slot_ = kTemporarySlots;
};

// ------------------------------------------------------------ links

// Whether the kernel's protected-symlink rule lets us follow the link whose
// status is `link`: not one in a sticky, world-writable folder unless we or
// the folder's owner own it. Applied whatever the machine's own setting, so
// that a link planted in a shared folder cannot turn a run as root onto
// another file.
bool mayFollow(const std::string& path, const struct stat& link) {
  if (link.st_uid == ::geteuid()) return true;
  struct stat folder {};
  if (::stat(directoryOf(path).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || folder.st_uid == link.st_uid;
}

struct Resolved {
  std::string path;  // the file that a write to the name changes
  bool exists = false;
  struct stat status {};
};

// Follows `name` through its symbolic links to the file that reading or
// writing it reaches, so that a replacement replaces that file and the
// links stay.
Resolved resolve(const std::string& name, const char* operation) {
  Resolved resolved;
  resolved.path = name;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    if (::lstat(resolved.path.c_str(), &resolved.status) != 0) {
      if (errno == ENOENT) return resolved;
      fail(operation, name, errno);
    }
    if (!S_ISLNK(resolved.status.st_mode)) {
      resolved.exists = true;
      return resolved;
    }
    if (!mayFollow(resolved.path, resolved.status)) {
      throw TextIoError(operation, name, "refusing a link of another user in a sticky folder");
    }
    char link[kMaxPath];
    const ssize_t length = ::readlink(resolved.path.c_str(), link, sizeof link);
    if (length <= 0) fail(operation, name, length == 0 ? ENOENT : errno);
    const std::string target(link, static_cast<std::size_t>(length));
    if (target.front() == '/' || resolved.path.find('/') == std::string::npos) {
      resolved.path = target;
    } else {
      resolved.path = directoryOf(resolved.path) + "/" + target;
    }
  }
  fail(operation, name, ELOOP);
}

// ------------------------------------------------------------ files

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Closes, reporting the error; the descriptor is gone either way (on
  // Linux even after EINTR).
  int close() noexcept {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 || errno == EINTR ? 0 : errno;
  }
  void reset(int fd = -1) noexcept {
    close();
    fd_ = fd;
  }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

void writeAll(int fd, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    const ssize_t count = ::write(fd, data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", name, errno);
    }
    data += count;
    size -= static_cast<std::size_t>(count);
  }
}

class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(std::string name, int fd) : InputFile(std::move(name)), fd_(fd) {}

  std::size_t read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t count = ::read(fd_.get(), buffer, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) fail("cannot read", name(), errno);
    }
  }

 private:
  Descriptor fd_;
};

// The folder of a replaced file, synced so that the new name is durable.
// Kept open for the process's life: a program replaces several files in one
// folder, and each reopening would cost two more system calls. The programs
// never change their working folder, so "." stays the same one.
void syncFolder(const std::string& folder) {
  static std::string cachedFolder;
  static int cachedDescriptor = -1;
  if (folder != cachedFolder || cachedDescriptor < 0) {
    if (cachedDescriptor >= 0) ::close(cachedDescriptor);
    cachedFolder = folder;
    cachedDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  // The data is synced and the rename done, so a folder that cannot be
  // opened or synced (some file systems refuse) is no reason to fail.
  if (cachedDescriptor >= 0) ::fsync(cachedDescriptor);
}

// The file itself rewritten from its start, then cut to what was written.
class InPlaceReplacement final : public ReplacementFile {
 public:
  InPlaceReplacement(std::string name, int fd) : ReplacementFile(std::move(name)), fd_(fd) {}

  Way way() const noexcept override { return Way::inPlace; }

  void write(const char* data, std::size_t size) override {
    writeAll(fd_.get(), data, size, name());
    written_ += size;
  }

  void commit() override {
    if (::ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0) {
      fail("cannot write", name(), errno);
    }
    if (::fsync(fd_.get()) != 0) fail("cannot write", name(), errno);
    if (const int error = fd_.close()) fail("cannot close", name(), error);
  }

 private:
  Descriptor fd_;
  std::size_t written_ = 0;
};

bool refusedByFolder(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

// Copies the extended attributes (ACLs among them) of `from` to `to`.
bool copyAttributes(int from, int to) {
  const ssize_t listSize = ::flistxattr(from, nullptr, 0);
  if (listSize < 0) return errno == ENOTSUP;
  if (listSize == 0) return true;
  std::vector<char> names(static_cast<std::size_t>(listSize));
  const ssize_t got = ::flistxattr(from, names.data(), names.size());
  if (got < 0) return false;
  std::vector<char> value;
  for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
    const char* attribute = names.data() + at;
    at += std::strlen(attribute) + 1;
    const ssize_t size = ::fgetxattr(from, attribute, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t read = ::fgetxattr(from, attribute, value.data(), value.size());
    if (read < 0) return false;
    if (::fsetxattr(to, attribute, value.data(), static_cast<std::size_t>(read), 0) != 0) {
      return false;
    }
  }
  return true;
}

// A temporary sibling, renamed over the file when committed. Where the
// rename would not keep the file what it was, or the folder refuses it, the
// commit copies the new contents into the file in place instead.
class WholeReplacement final : public ReplacementFile {
 public:
  WholeReplacement(std::string name, Resolved target, int existing)
      : ReplacementFile(std::move(name)), target_(std::move(target)), existing_(existing) {}

  ~WholeReplacement() override { discardTemporary(); }

  // Creates the sibling; false when the folder refuses it.
  bool createTemporary() {
    // Until the commit carries the old mode over, only we may read it.
    const mode_t mode = target_.exists ? 0600 : 0666;
    for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      temporary_ = target_.path + std::string(kTemporaryInfix) + uniqueSuffix(attempt);
      const int fd = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, mode);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        if (target_.exists && refusedByFolder(errno)) return false;
        fail("cannot create", name(), errno);
      }
      temporaryFd_.reset(fd);
      cleanup_.hold(temporary_);
      if (lockTemporary()) return true;
      discardTemporary();
    }
    fail("cannot create", name(), EEXIST);
  }

  // For a folder that refused the sibling: the old file, rewritten in place.
  std::unique_ptr<ReplacementFile> takeInPlace() {
    return std::make_unique<InPlaceReplacement>(name(), existing_.release());
  }

  Way way() const noexcept override { return way_; }

  void write(const char* data, std::size_t size) override {
    writeAll(temporaryFd_.get(), data, size, name());
    written_ += size;
  }

  void commit() override {
    if (target_.exists && !carryOver()) {
      copyInPlace();
      return;
    }
    if (::fsync(temporaryFd_.get()) != 0) fail("cannot write", name(), errno);
    if (::rename(temporary_.c_str(), target_.path.c_str()) != 0) {
      const int error = errno;
      if (target_.exists && refusedByFolder(error)) {
        copyInPlace();
        return;
      }
      fail("cannot replace", name(), error);
    }
    cleanup_.release();
    temporary_.clear();
    // The data is durable already, and the file is in place: a late close
    // error can lose nothing.
    temporaryFd_.close();
    existing_.close();
    syncFolder(directoryOf(target_.path));
  }

 private:
  static std::string uniqueSuffix(unsigned attempt) {
    static const auto process = static_cast<std::uint64_t>(::getpid());
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return temporaryNameSuffix(static_cast<std::uint64_t>(now.tv_nsec), process, attempt);
  }

  // The lock tells a later run that this file is live. A run that cleans up
  // may have taken it between our create and our lock and removed the
  // name: then the file has no link left, and we try another name.
  bool lockTemporary() {
    if (::flock(temporaryFd_.get(), LOCK_EX | LOCK_NB) != 0) {
      return errno != EWOULDBLOCK;  // a file system without locks: go on
    }
    struct stat status {};
    return ::fstat(temporaryFd_.get(), &status) == 0 && status.st_nlink > 0;
  }

  // What the old file carried, onto the new one, after the data: a write may
  // clear set-id bits and file capabilities, and chown clears set-id bits.
  // False where something cannot be kept.
  bool carryOver() {
    const int fd = temporaryFd_.get();
    const struct stat& old = target_.status;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) return false;
    if (!copyAttributes(existing_.get(), fd)) return false;
    const mode_t mode = old.st_mode & 07777;
    if (::fchmod(fd, mode) != 0) return false;
    if (mode & (S_ISUID | S_ISGID)) {
      // The kernel drops a set-group-id bit silently for a group we are
      // not in.
      struct stat now {};
      if (::fstat(fd, &now) != 0 || (now.st_mode & 07777) != mode) return false;
    }
    return true;
  }

  // The new contents, from the temporary file, written over the old file.
  void copyInPlace() {
    way_ = Way::inPlace;
    InPlaceReplacement inPlace(name(), existing_.release());
    char buffer[64 * 1024];
    for (off_t offset = 0; static_cast<std::size_t>(offset) < written_;) {
      const ssize_t count = ::pread(temporaryFd_.get(), buffer, sizeof buffer, offset);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) fail("cannot write", name(), count < 0 ? errno : EIO);
      inPlace.write(buffer, static_cast<std::size_t>(count));
      offset += count;
    }
    inPlace.commit();
    discardTemporary();
  }

  void discardTemporary() noexcept {
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    cleanup_.release();
    temporary_.clear();
    temporaryFd_.reset();
  }

  Resolved target_;
  Descriptor existing_;  // the old file, open for writing, if there is one
  std::string temporary_;
  Descriptor temporaryFd_;
  SignalCleanup cleanup_;
  std::size_t written_ = 0;
  Way way_ = Way::whole;
};

// The names in a folder, without "." and ".."; none if it cannot be read.
std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view item = entry->d_name;
    if (item != "." && item != "..") names.emplace_back(item);
  }
  ::closedir(folder);
  return names;
}

// Removes temporary siblings of `target` that runs killed while writing
// left behind. A live run holds a lock on its own, so taking the lock tells
// that nobody is writing the file any more.
void removeStaleTemporaries(const std::string& target) {
  const std::string folder = directoryOf(target);
  const std::string base = baseNameOf(target);
  for (const std::string& entry : namesIn(folder)) {
    if (!isTemporaryNameOf(entry, base)) continue;
    const std::string path = folder + "/" + entry;
    const int fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
    if (fd < 0) continue;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<InputFile> openInput(const std::string& name) override {
    // Non-blocking, so that a FIFO without a writer reads as empty instead
    // of hanging the program. A link is opened only once it is known to be
    // one we may follow.
    int fd = ::open(name.c_str(), O_RDONLY | kOpenFlags);
    if (fd < 0 && errno == ELOOP) {
      const Resolved target = resolve(name, "cannot open");
      if (!target.exists) fail("cannot open", name, ENOENT);
      fd = ::open(target.path.c_str(), O_RDONLY | kOpenFlags);
    }
    if (fd < 0) fail("cannot open", name, errno);
    return std::make_unique<PosixInputFile>(name, fd);
  }

  std::unique_ptr<ReplacementFile> openReplacement(const std::string& name) override {
    Resolved target = resolve(name, "cannot create");
    Descriptor existing;
    if (target.exists) {
      if (S_ISDIR(target.status.st_mode)) fail("cannot create", name, EISDIR);
      // Renaming over a device or a FIFO would destroy it, not write to it.
      if (!S_ISREG(target.status.st_mode)) {
        throw TextIoError("cannot create", name, "not a regular file");
      }
      // Opening it for writing asks the file's own protection, changing
      // nothing yet; the handle serves the in-place way.
      existing.reset(::open(target.path.c_str(), O_WRONLY | kOpenFlags));
      if (!existing) fail("cannot create", name, errno);
      struct stat opened {};
      if (::fstat(existing.get(), &opened) != 0 || opened.st_ino != target.status.st_ino ||
          opened.st_dev != target.status.st_dev) {
        throw TextIoError("cannot create", name, "the file changed while it was opened");
      }
    }
    removeStaleTemporaries(target.path);
    // A rename would leave the file's other names with the old contents.
    if (target.exists && target.status.st_nlink > 1) {
      return std::make_unique<InPlaceReplacement>(name, existing.release());
    }
    auto whole = std::make_unique<WholeReplacement>(name, target, existing.release());
    if (whole->createTemporary()) return whole;
    // The folder refuses the sibling: the file's own permission decides.
    return whole->takeInPlace();
  }

  bool exists(const std::string& name) override {
    struct stat entry {};
    return ::lstat(name.c_str(), &entry) == 0 || errno != ENOENT;
  }

  std::vector<std::string> listFolder() override { return namesIn("."); }
};

}  // namespace

FileSystem& systemFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

void secureStandardDescriptors() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace textio
