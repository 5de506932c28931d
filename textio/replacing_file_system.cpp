#include "replacing_file_system.hpp"

#include <cerrno>
#include <optional>
#include <string_view>

#include "text_io_error.hpp"

namespace textio {
namespace {

#ifdef _WIN32
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

bool isSeparator(char c) { return c == '/' || (kBackslashSeparates && c == '\\'); }

// A plain scan: the standard search runs a library call per character.
std::size_t lastSeparator(const std::string& path) {
  for (std::size_t at = path.size(); at > 0; --at) {
    if (isSeparator(path[at - 1])) return at - 1;
  }
  return std::string::npos;
}

constexpr int kMaxLinkHops = 40;
constexpr unsigned kMaxNameAttempts = 100;
constexpr int kLockPollMilliseconds = 50;
constexpr std::uint32_t kSticky = 01000;
constexpr std::uint32_t kOthersWrite = 0002;

std::string folderOf(const std::string& path) {
  const auto slash = lastSeparator(path);
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string baseNameOf(const std::string& path) {
  const auto slash = lastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inFolder(const std::string& folder, const std::string& entry) {
  return folder == "." ? entry : folder + "/" + entry;
}

bool isAbsolute(const std::string& path) {
  if (path.empty()) return false;
  if (isSeparator(path.front())) return true;
  return kBackslashSeparates && path.size() > 1 && path[1] == ':';
}

// Runs `step`, its failures naming `name`: the file the caller asked for,
// not the temporary sibling or the link's target that the call was about.
template <typename Step>
auto naming(const std::string& name, Step step) {
  try {
    return step();
  } catch (const TextIoError& error) {
    if (error.fileName() == name) throw;
    throw TextIoError(error.operation(), name, error.reason());
  }
}

// The same file with the same data: its identity, length and data time.
// Not its change time, which an overlay copying the file up for writing,
// or a replace that was undone, moves.
bool sameData(const FileStatus& now, const FileStatus& then) {
  return now.sameFile(then) && now.size == then.size && now.modified == then.modified;
}

// A folder where anyone may make names but only their owner remove them,
// such as /tmp: a name there may have been planted by another user.
bool sharedSticky(const FileStatus& folder) {
  return (folder.mode & kSticky) && (folder.mode & kOthersWrite);
}

// Holds back the signals that end the run for a scope, where the run
// handles signals at all.
class HeldSignals final : public SignalHold {
 public:
  explicit HeldSignals(PendingFiles* pending) noexcept : pending_(pending) {
    if (pending_ != nullptr) pending_->hold();
  }
  ~HeldSignals() override {
    if (pending_ != nullptr) pending_->letGo();
  }

 private:
  PendingFiles* pending_;
};

}  // namespace

// A file read through the rule. Its handle goes back to the rule when it is
// closed, for a replacement of the same file to check what was read by.
class ReplacingFileSystem::RuleInputFile final : public InputFile {
 public:
  RuleInputFile(ReplacingFileSystem& files, std::string name, std::string path,
                std::unique_ptr<PlatformFile> file, FileStatus status)
      : InputFile(std::move(name), status),
        files_(files),
        path_(std::move(path)),
        file_(std::move(file)) {}
  ~RuleInputFile() override { files_.keepRead(std::move(path_), std::move(file_), status()); }

 protected:
  std::size_t readSome(char* buffer, std::size_t size) override {
    return naming(name(), [&] { return file_->read(buffer, size); });
  }

 private:
  ReplacingFileSystem& files_;
  std::string path_;
  std::unique_ptr<PlatformFile> file_;
};

struct ReplacingFileSystem::Target {
  std::string path;  // the file that a write to the name changes
  FileStatus status;
};

class ReplacingFileSystem::Lock final : public FolderLock {
 public:
  explicit Lock(ReplacingFileSystem& owner) : owner_(owner) {}
  ~Lock() override {
    owner_.lockedFolder_.reset();
    owner_.listed_ = false;
    owner_.listing_.clear();
    owner_.keptRead_.reset();
  }

 private:
  ReplacingFileSystem& owner_;
};

namespace {

// New contents for one file, kept in memory until the commit decides the
// way: the temporary sibling renamed over the file, or the file itself
// rewritten from memory (never from what a file system gives back).
class Replacement final : public ReplacementFile {
 public:
  // `original`: the file's status when opened, kind missing for a new one;
  // `existing` its handle, if any, open for writing where `writable`.
  // `asRead`: the file as the caller read it, which it replaces; null
  // where it did not read it.
  Replacement(ReplacingFileSystem& files, std::string name, std::string path,
              std::unique_ptr<PlatformFile> existing, bool writable, FileStatus original,
              const AsRead* asRead)
      : ReplacementFile(std::move(name)),
        files_(files),
        platform_(files.platform()),
        path_(std::move(path)),
        existing_(std::move(existing)),
        existingWritable_(writable),
        original_(original),
        asRead_(asRead != nullptr ? std::optional<AsRead>(*asRead) : std::nullopt) {}

  ~Replacement() override { discardTemporary(); }

  // Creates the sibling; false when the folder refuses it.
  bool createTemporary() {
    // Held from before the file exists: a signal between its creation and
    // its registering would leave it behind.
    const HeldSignals held(files_.pending());
    // Until the commit carries the old protection over, only we may read
    // the new contents.
    const bool ownerOnly = original_.kind != FileStatus::Kind::missing;
    for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      const std::string candidate = path_ + std::string(kTemporaryInfix) +
                                    temporaryNameSuffix(static_cast<std::uint64_t>(platform_.now()),
                                                        platform_.process(), attempt);
      std::unique_ptr<PlatformFile> created;
      const Outcome outcome = platform_.createNew(candidate, ownerOnly, created);
      if (outcome == Outcome::taken) continue;
      if (outcome == Outcome::refused) return false;
      temporaryPath_ = candidate;
      temporary_ = std::move(created);
      if (PendingFiles* pending = files_.pending()) slot_ = pending->add(temporaryPath_);
      // Tells a run that sweeps the folder that this file is live.
      temporary_->tryLock();
      return true;
    }
    throw TextIoError("cannot create", name(), "no free temporary name");
  }

  void goInPlace() noexcept { way_ = Way::inPlace; }

  // A new file in a folder that keeps every name it is given: the file
  // itself, written directly, as no sibling could be renamed or removed.
  void createItself() {
    // Until it holds the new text, the new file is neither old nor new: a
    // signal waits for the commit.
    heldItself_.emplace(files_.pending());
    std::unique_ptr<PlatformFile> created;
    const Outcome outcome = platform_.createNew(path_, false, created);
    if (outcome == Outcome::refused) {
      throw TextIoError("cannot create", name(), platform_.lastRefusal());
    }
    if (outcome == Outcome::taken) throw TextIoError("cannot create", name(), systemReason(EEXIST));
    existing_ = std::move(created);
    existingWritable_ = true;
    original_ = existing_->status();
    goInPlace();
  }

  Way way() const noexcept override { return way_; }

  void write(const char* data, std::size_t size) override {
    naming(name(), [&] {
      if (temporary_) temporary_->writeAt(contents_.size(), data, size);
    });
    contents_.append(data, size);
  }

  void commit() override {
    struct LetGo {
      std::optional<HeldSignals>& held;
      ~LetGo() { held.reset(); }
    } letGo{heldItself_};
    naming(name(), [&] {
      if (way_ == Way::whole && replacedWhole()) return;
      rewriteInPlace();
    });
  }

 private:
  bool exists() const noexcept { return original_.kind != FileStatus::Kind::missing; }

  // False where the file turned out to need the in-place way: a new file
  // that cannot carry what the old one did, or a folder that refuses the
  // renaming.
  bool replacedWhole() {
    if (exists() && !carriedOver()) {
      goInPlace();
      return false;
    }
    temporary_->sync();
    // Closed before it takes the name: a late write error shows at the
    // close, and Windows (Wine) will not put an open file in another's
    // place.
    temporary_->close();
    if (exists()) {
      if (asRead_) requireUnchanged();
      // An open old file makes some file systems (FUSE) keep it under a
      // hidden name through the rename.
      existing_.reset();
    }
    if (platform_.replaceName(temporaryPath_, path_) == Outcome::refused) {
      if (!exists()) throw TextIoError("cannot replace", name(), platform_.lastRefusal());
      // A replace that was undone (Windows puts the old file back from
      // its backup name) leaves the file's change time moved; its
      // identity, length and data time still tell whether it is the one.
      const FileStatus now = platform_.lookAt(path_);
      if (!sameData(now, original_)) changed();
      original_ = now;
      goInPlace();
      return false;
    }
    temporary_.reset();
    // Signals wait for the folder's sync too, so that a run they end has
    // its new name durable.
    struct Released {
      Replacement& replacement;
      ~Released() { replacement.releaseTemporary(); }
    } released{*this};
    files_.syncFolder(folderOf(path_));
    return true;
  }

  // Whether the new file now carries what the old one does, as far as the
  // file system can tell. A file we just made that does not show as ours
  // tells that it shows owners it does not keep (a view that forces one
  // owner, a share that maps root to nobody): the real owner of the old
  // file is then kept only in place.
  // (Where the old file is the run's user's own, the reading back tells.)
  bool carriedOver() {
    const std::uint32_t user = platform_.user();
    if (original_.owner != user && temporary_->status().owner != user) return false;
    return temporary_->carry(platform_.carriedAt(path_, original_));
  }

  void rewriteInPlace() {
    discardTemporary();
    if (!existing_ || !existingWritable_) {
      std::unique_ptr<PlatformFile> reopened;
      if (platform_.openExisting(path_, FilePlatform::Access::readWrite, reopened) ==
          Outcome::refused) {
        throw TextIoError("cannot replace", name(), platform_.lastRefusal());
      }
      existing_ = std::move(reopened);
      existingWritable_ = true;
      // The name may have led to another file for the moment of the open.
      if (!sameData(existing_->status(), original_)) changed();
    }
    requireUnchanged();
    // A signal waits until the file holds the whole new text (or the
    // rewrite failed): it never ends the run half-way through.
    const HeldSignals held(files_.pending());
    // A write clears set-id bits and file capabilities; they go back after
    // the data.
    const Carried before = existing_->carried();
    existing_->writeAt(0, contents_.data(), contents_.size());
    // Some file systems refuse a cut to the length the file has.
    if (original_.size > contents_.size()) existing_->truncate(contents_.size());
    if (!existing_->carry(before)) {
      throw TextIoError("cannot replace", name(), "what the file carried could not be kept");
    }
    existing_->sync();
    existing_->close();
    existing_.reset();
  }

  // The file at the name is still the one looked at, with the same data,
  // and where the caller read it, it still holds what was read: the board
  // may have written a new one meanwhile, which must stay. Reads the old
  // file's handle from its start.
  void requireUnchanged() {
    const FileStatus now = platform_.lookAt(path_);
    if (!sameData(now, original_)) changed();
    if (!asRead_) return;
    if (!sameData(now, asRead_->status)) changed();
    const std::string& expected = asRead_->bytes;
    std::string found(expected.size(), '\0');
    std::size_t got = 0;
    while (got < found.size()) {
      const std::size_t count = existing_->readAt(got, found.data() + got, found.size() - got);
      if (count == 0) break;
      got += count;
    }
    if (got != expected.size() || found != expected) changed();
  }

  [[noreturn]] void changed() {
    throw TextIoError("cannot replace", name(), "the file changed since it was read");
  }

  void releaseTemporary() noexcept {
    if (PendingFiles* pending = files_.pending()) pending->release(slot_);
    slot_ = PendingFiles::kNoSlot;
    temporaryPath_.clear();
  }

  void discardTemporary() noexcept {
    if (temporaryPath_.empty()) return;
    temporary_.reset();
    platform_.remove(temporaryPath_);
    releaseTemporary();
  }

  ReplacingFileSystem& files_;
  FilePlatform& platform_;
  std::string path_;
  std::unique_ptr<PlatformFile> existing_;
  bool existingWritable_;
  FileStatus original_;
  std::optional<AsRead> asRead_;
  std::string temporaryPath_;
  std::unique_ptr<PlatformFile> temporary_;
  std::size_t slot_ = PendingFiles::kNoSlot;
  std::optional<HeldSignals> heldItself_;
  std::string contents_;
  Way way_ = Way::whole;
};

}  // namespace

ReplacingFileSystem::ReplacingFileSystem(FilePlatform& platform, PendingFiles* pending)
    : platform_(platform), pending_(pending) {}

ReplacingFileSystem::~ReplacingFileSystem() = default;

// Follows `name` through its symbolic links to the file that reading or
// writing it reaches, so that a replacement replaces that file and the
// links stay. A link is followed only where the kernel's protected-symlink
// rule would allow it (not one of another user in a sticky, world-writable
// folder, unless the folder's owner owns it), whatever the machine's own
// setting: a link planted in a shared folder must not turn a run as root
// onto another file.
ReplacingFileSystem::Target ReplacingFileSystem::resolve(const std::string& name,
                                                         const char* operation) {
  Target target{name, {}};
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    target.status = platform_.lookAt(target.path);
    if (target.status.kind != FileStatus::Kind::link) return target;
    if (target.status.owner != platform_.user()) {
      const FileStatus folder = platform_.lookAt(folderOf(target.path));
      if (sharedSticky(folder) && folder.owner != target.status.owner) {
        throw TextIoError(operation, name, "refusing a link of another user in a sticky folder");
      }
    }
    const std::string link = platform_.readLink(target.path);
    target.path = isAbsolute(link) || lastSeparator(target.path) == std::string::npos
                      ? link
                      : folderOf(target.path) + "/" + link;
  }
  throw TextIoError(operation, name, "too many levels of symbolic links");
}

std::unique_ptr<InputFile> ReplacingFileSystem::openInput(const std::string& name) {
  return naming(name, [&] { return openInputNamed(name); });
}

std::unique_ptr<InputFile> ReplacingFileSystem::openInputNamed(const std::string& name) {
  keptRead_.reset();
  // A missing file is left to the open, for the system's own wording.
  const Target target = resolve(name, "cannot open");
  std::unique_ptr<PlatformFile> file;
  if (platform_.openExisting(target.path, FilePlatform::Access::read, file) == Outcome::refused) {
    throw TextIoError("cannot open", name, platform_.lastRefusal());
  }
  const FileStatus status = file->status();
  return std::make_unique<RuleInputFile>(*this, name, target.path, std::move(file), status);
}

// Kept only while the folder is held: then nothing but this run replaces
// the file, and the handle shows whether the board did.
void ReplacingFileSystem::keepRead(std::string path, std::unique_ptr<PlatformFile> file,
                                   const FileStatus& status) noexcept {
  if (!lockedFolder_ || !file) return;
  keptRead_ = std::move(file);
  keptPath_ = std::move(path);
  keptStatus_ = status;
}

std::unique_ptr<ReplacementFile> ReplacingFileSystem::openReplacement(const std::string& name,
                                                                      const AsRead* wasRead) {
  return naming(name, [&] { return openReplacementNamed(name, wasRead); });
}

std::unique_ptr<ReplacementFile> ReplacingFileSystem::openReplacementNamed(const std::string& name,
                                                                           const AsRead* wasRead) {
  const Target target = resolve(name, "cannot create");
  std::unique_ptr<PlatformFile> existing;
  bool existingWritable = false;
  FileStatus original;
  if (target.status.kind != FileStatus::Kind::missing) {
    if (target.status.kind == FileStatus::Kind::folder) {
      throw TextIoError("cannot create", name, systemReason(EISDIR));
    }
    // Renaming over a device or a FIFO would destroy it, not write to it.
    if (target.status.kind != FileStatus::Kind::regular) {
      throw TextIoError("cannot create", name, "not a regular file");
    }
    // A handle open for writing serves as the old file's, once it shows
    // the file looked at.
    const auto takeWritable = [&](std::unique_ptr<PlatformFile> writable) {
      existing = std::move(writable);
      existingWritable = true;
      original = existing->status();
      if (!original.sameFile(target.status)) {
        throw TextIoError("cannot create", name, "the file changed while it was opened");
      }
      if (wasRead != nullptr && !sameData(original, wasRead->status)) {
        throw TextIoError("cannot replace", name, "the file changed since it was read");
      }
    };
    const bool readThroughKept = wasRead != nullptr && keptRead_ && keptPath_ == target.path &&
                                 keptStatus_.sameFile(target.status);
    if (wasRead == nullptr || readThroughKept) {
      // The file's own protection decides, as an open for writing would.
      // Nothing reads the old file but the check of what was read, through
      // the handle it was read by.
      if (readThroughKept && !sameData(target.status, wasRead->status)) {
        throw TextIoError("cannot replace", name, "the file changed since it was read");
      }
      std::unique_ptr<PlatformFile> writable;
      if (platform_.mayWrite(target.path, target.status, writable) == Outcome::refused) {
        throw TextIoError("cannot create", name, platform_.lastRefusal());
      }
      if (writable) {
        // Where the check opened the file, that handle serves: FAT through
        // FUSE reads zeros through a handle once another one is closed.
        keptRead_.reset();
        takeWritable(std::move(writable));
      } else {
        if (readThroughKept) existing = std::move(keptRead_);
        original = target.status;
      }
    } else {
      // Opening it for writing asks the file's own protection, changing
      // nothing yet; the handle tells whether it is still what was read,
      // and serves the in-place way.
      std::unique_ptr<PlatformFile> writable;
      if (platform_.openExisting(target.path, FilePlatform::Access::readWrite, writable) ==
          Outcome::refused) {
        throw TextIoError("cannot create", name, platform_.lastRefusal());
      }
      takeWritable(std::move(writable));
    }
  } else if (wasRead != nullptr) {
    throw TextIoError("cannot replace", name, "the file changed since it was read");
  }
  keptRead_.reset();
  removeStaleTemporaries(target.path);

  auto replacement = std::make_unique<Replacement>(*this, name, target.path, std::move(existing),
                                                   existingWritable, original, wasRead);
  const FileStatus folder = folderStatusOf(target.path);
  if (original.links > 1) {
    // Another user may have made that name to point the run at a file
    // elsewhere (the kernel's protected-hardlink rule, whatever the
    // machine's setting); the file's owner tells nothing, as the planted
    // name leads to root's own file.
    if (sharedSticky(folder)) {
      throw TextIoError("cannot create", name,
                        "refusing a file with several names in a sticky folder");
    }
    // A rename would leave the file's other names with the old contents.
    replacement->goInPlace();
    return replacement;
  }
  if (folder.appendOnly) {
    original.kind == FileStatus::Kind::missing ? replacement->createItself()
                                               : replacement->goInPlace();
    return replacement;
  }
  if (!replacement->createTemporary()) {
    if (original.kind == FileStatus::Kind::missing) {
      throw TextIoError("cannot create", name, platform_.lastRefusal());
    }
    // The folder refuses the sibling: the file's own permission decides.
    replacement->goInPlace();
  }
  return replacement;
}

std::unique_ptr<SignalHold> ReplacingFileSystem::holdSignals() {
  return std::make_unique<HeldSignals>(pending_);
}

std::unique_ptr<FolderLock> ReplacingFileSystem::lockFolder() {
  if (lockedFolder_) throw TextIoError("cannot lock", "the current folder", "already held");
  std::unique_ptr<PlatformFile> folder;
  try {
    folder = platform_.openFolder(".");
  } catch (const TextIoError&) {
    // A folder we may pass through but not read cannot be locked by us;
    // its files' own protection still decides.
    return std::make_unique<FolderLock>();
  }
  const auto tryLock = [&] {
    return naming("the current folder", [&] { return folder->tryLock(); });
  };
  for (int waited = 0; tryLock() == Outcome::refused; waited += kLockPollMilliseconds) {
    if (waited >= kLockWaitMilliseconds) {
      throw TextIoError("cannot lock", "the current folder", "another run holds the folder");
    }
    platform_.pause(kLockPollMilliseconds);
  }
  lockedFolderStatus_ = naming("the current folder", [&] { return folder->status(); });
  lockedFolder_ = std::move(folder);
  return std::make_unique<Lock>(*this);
}

void ReplacingFileSystem::syncFolder(const std::string& folder) {
  if (folder == "." && lockedFolder_) {
    lockedFolder_->sync();
    return;
  }
  std::unique_ptr<PlatformFile> opened;
  try {
    opened = platform_.openFolder(folder);
  } catch (const TextIoError&) {
    return;  // a folder we may write in but not open: nothing to sync it by
  }
  opened->sync();
}

// The held folder's status is taken once: while it is held, only this run
// changes it.
FileStatus ReplacingFileSystem::folderStatusOf(const std::string& path) {
  const std::string folder = folderOf(path);
  if (folder == "." && lockedFolder_) return lockedFolderStatus_;
  return platform_.lookAt(folder);
}

std::vector<std::string> ReplacingFileSystem::listFolder() {
  if (listed_) return listing_;
  std::vector<std::string> names;
  try {
    names = lockedFolder_ ? lockedFolder_->entries() : platform_.listFolder(".");
  } catch (const TextIoError&) {
    // An unreadable folder has no names to offer; its files may still be
    // opened by the names given.
  }
  if (lockedFolder_) {
    listing_ = names;
    listed_ = true;
  }
  return names;
}

std::vector<std::string> ReplacingFileSystem::entriesOf(const std::string& folder) {
  if (folder == ".") return listFolder();
  try {
    return platform_.listFolder(folder);
  } catch (const TextIoError&) {
    return {};
  }
}

// Removes temporary siblings of `target` that killed runs left behind: only
// regular files with one name, of the run's own user, older than a live
// run could be, and unlocked. Anything else of such a name (another user's
// file, a device node, a fresh file of a run seen through another mount)
// is never opened, let alone removed.
void ReplacingFileSystem::removeStaleTemporaries(const std::string& target) {
  const std::string folder = folderOf(target);
  const std::string base = baseNameOf(target);
  for (const std::string& entry : entriesOf(folder)) {
    if (!isTemporaryNameOf(entry, base)) continue;
    const std::string path = inFolder(folder, entry);
    try {
      const FileStatus status = platform_.lookAt(path);
      if (status.kind != FileStatus::Kind::regular || status.links != 1 ||
          status.owner != platform_.user() ||
          platform_.now() - status.modified < kStaleAfterNanoseconds) {
        continue;
      }
      std::unique_ptr<PlatformFile> stale;
      if (platform_.openExisting(path, FilePlatform::Access::read, stale) == Outcome::refused) {
        continue;
      }
      if (stale->status().sameFile(status) && stale->tryLock() == Outcome::done) {
        platform_.remove(path);
      }
    } catch (const TextIoError&) {
      // Gone meanwhile, or not ours to look at.
    }
  }
}

FileSystem& systemFileSystem() {
  static PendingFiles pending;
  static ReplacingFileSystem fileSystem(systemPlatform(), &pending);
  return fileSystem;
}

}  // namespace textio
