#include "replace.hpp"

#include <algorithm>
#include <cerrno>

#include "links.hpp"
#include "names.hpp"
#include "signal_hold.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

constexpr unsigned kMaxNameAttempts = 100;
// Only the owner's bits of a copy whose owner or group could not be kept:
// nobody may read it who could not read the old file, and no set-id bit
// goes to another owner.
constexpr std::uint32_t kOwnerBits = 0700;

// Runs `step`, its failures naming `name`: the file the caller asked for,
// not the temporary sibling or the link's target that the call was about.
template <typename Step>
auto naming(const std::string& name, Step step) {
  try {
    return step();
  } catch (const TextIoError& error) {
    if (error.fileName() == name) throw;
    throw error.naming(name);
  }
}

// The same file with the same data: its identity, length and data time.
// Not its change time, which an overlay copying the file up for writing,
// a rename, or a replace that was undone, moves.
bool sameData(const FileStatus& now, const FileStatus& then) {
  return now.sameFile(then) && now.size == then.size && now.modified == then.modified;
}

[[noreturn]] void changed(const std::string& name) {
  throw TextIoError(TextIoError::Reason::changed, "cannot replace", name,
                    "the file changed since it was read");
}

// A temporary sibling of `path`: created, or made a second name of the
// file at `linkOf`, under the first free name. Held from before it exists:
// on Windows an ended run removes the siblings its holds name.
class Temporary {
 public:
  explicit Temporary(FilePlatform& platform) : platform_(platform) {}
  ~Temporary() { drop(); }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const std::string& path() const noexcept { return path_; }

  // Refused where the folder takes no new name, or for a link, cannot
  // make one.
  Outcome create(const std::string& path, FilePlatform::Protection protection,
                 std::unique_ptr<PlatformFile>& created) {
    return make(
        path, [&](const std::string& name) { return platform_.create(name, protection, created); });
  }
  Outcome link(const std::string& path, const std::string& linkOf) {
    return make(path, [&](const std::string& name) { return platform_.link(linkOf, name); });
  }

  // It took another name, or was removed: no longer ours.
  void forget() noexcept {
    if (held_) held_->forget();
    held_.reset();
    path_.clear();
  }
  void drop() noexcept {
    if (!path_.empty()) platform_.remove(path_);
    forget();
  }

 private:
  template <typename Make>
  Outcome make(const std::string& path, Make makeOne) {
    for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      std::string candidate = temporaryName(path, platform_.now(), attempt);
      held_.emplace(candidate);
      const Outcome outcome = makeOne(candidate);
      if (outcome.kind == Outcome::Kind::taken) continue;
      if (!outcome.isDone()) {
        held_.reset();
        return outcome;
      }
      // Moved, not copied: once the file exists, nothing may fail before
      // the run knows its name.
      path_ = std::move(candidate);
      return outcome;
    }
    held_.reset();
    throw TextIoError("cannot create", path, "no free temporary name");
  }

  FilePlatform& platform_;
  std::string path_;
  std::optional<SignalHold> held_;
};

// Writes `bytes` into `file` from its start, leaving it that long.
void rewrite(PlatformFile& file, std::string_view bytes, std::uint64_t oldSize) {
  file.writeAt(0, bytes.data(), bytes.size());
  // Some file systems refuse a cut to the length the file has.
  if (oldSize > bytes.size()) file.truncate(bytes.size());
}

// How a file's new contents take its name.
enum class Way {
  rename,        // a temporary sibling put in its place: old or new, never a mix
  inPlace,       // the file itself rewritten from memory
  createItself,  // a new file made under its own name and written
};

// One file of a set: from the look at its name to its new contents under
// it, and back to the old ones where the set is rolled back.
class FileReplacement {
 public:
  FileReplacement(Folder& folder, NewFile& file)
      : folder_(folder),
        platform_(folder.platform()),
        name_(file.name),
        contents_(file.contents),
        asRead_(std::move(file.asRead)),
        temporary_(platform_) {}
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  const std::string& name() const noexcept { return name_; }
  const std::string& path() const noexcept { return target_.path; }
  const std::string& folderPath() const noexcept { return folderPath_; }
  const FileStatus& oldStatus() const noexcept { return target_.status; }
  bool exists() const noexcept { return target_.status.exists(); }
  Way way() const noexcept { return way_; }

  // The checks and the way; for a rename, the sibling written, for the
  // in-place way the old bytes read.
  void prepare() {
    look();
    if (way_ == Way::rename) writeSibling();
    if (way_ == Way::inPlace) openToRewrite();
  }

  // For a folder that refused a rename: the file is written under its own
  // name.
  void goInPlace() {
    if (way_ != Way::rename) return;
    written_.reset();
    temporary_.drop();
    way_ = exists() ? Way::inPlace : Way::createItself;
    if (way_ == Way::inPlace) openToRewrite();
  }

  void startWriteOut() {
    if (written_) written_->startWriteOut();
  }

  void syncSibling() {
    if (!written_) return;
    written_->sync();
    // Its identity, for a rollback to tell it from a file put there since.
    if (!exists()) made_ = written_->status();
    // Closed before it takes the name: a late write error shows at the
    // close, and Windows will not put an open file in another's place.
    written_->close();
    written_.reset();
  }

  // The old file's bytes, whole, for a copy or for putting them back.
  const std::string& oldBytes() {
    if (!old_) readOld();
    return *old_;
  }

  // Where the caller read the file: still that file, holding what was
  // read. Checked for the whole set before any name changes.
  void checkUnchanged() {
    if (exists() && asRead_) requireUnchanged();
  }

  // The new contents under the name. Refused where the folder or the file
  // system would not rename; the names are then as they were. `keptElsewhere`:
  // the old file has another name that keeps it, so that the run need not
  // hold what a rename takes from the name.
  Outcome commit(bool keptElsewhere) {
    switch (way_) {
      case Way::createItself:
        createItself();
        return Outcome::done();
      case Way::inPlace:
        rewriteInPlace();
        return Outcome::done();
      case Way::rename:
        break;
    }
    // What was read must be what is replaced, and an old file that no
    // other name keeps must stay the run's until the set is in place.
    return exists() && (asRead_ || !keptElsewhere) ? swapIn() : renameIn();
  }

  // Whether the commit changed the name, so that a rollback has work.
  bool replaced() const noexcept { return done_ != Done::nothing; }
  // Whether the way changes names in the folder, which its sync makes
  // durable.
  bool namesChanged() const noexcept { return way_ != Way::inPlace; }

  // The old file back under its name, by what the commit did; `backup`
  // holds it where the old file itself has no other name left. Reports
  // nothing: a rollback is the failure path already.
  void rollBack(const std::string* backup) noexcept {
    try {
      switch (done_) {
        case Done::nothing:
          break;
        case Done::swapped:
          // The new file goes back to its temporary name, the old one to
          // its own.
          if (platform_.exchange(temporary_.path(), target_.path).isDone()) done_ = Done::nothing;
          break;
        case Done::renamed:
          putBackFrom(backup);
          break;
        case Done::created:
          if (platform_.lookAt(target_.path).sameFile(made_)) platform_.remove(target_.path);
          done_ = Done::nothing;
          break;
        case Done::rewritten: {
          std::unique_ptr<PlatformFile>& file = existing_;
          if (!file || !old_) break;
          rewrite(*file, *old_, file->status().size);
          static_cast<void>(file->applyMetadata(before_));
          file->sync();
          done_ = Done::nothing;
          break;
        }
      }
    } catch (...) {
      // The old file stays where the commit put it: under the backup name,
      // or under the temporary one, which is then never removed.
    }
    if (done_ == Done::swapped) temporary_.forget();
  }

  // After the set is in place: what was swapped out goes.
  void finish() noexcept {
    if (done_ == Done::swapped) temporary_.drop();
    existing_.reset();
  }

 private:
  enum class Done { nothing, swapped, renamed, created, rewritten };

  void look() {
    target_ = folder_.resolve(name_, "cannot create");
    folderPath_ = folderOf(target_.path);
    const FileStatus::Kind kind = target_.status.kind;
    if (kind == FileStatus::Kind::folder) throw TextIoError::system("cannot create", name_, EISDIR);
    // Renaming over a device or a FIFO would destroy it, not write to it.
    if (exists() && kind != FileStatus::Kind::regular) {
      throw TextIoError(TextIoError::Reason::notRegular, "cannot write", name_,
                        "not a regular file");
    }
    if (asRead_ && !(exists() && sameData(target_.status, asRead_->status))) changed(name_);
    if (exists()) checkWritable();
    way_ = chooseWay();
  }

  // The way, by the first reason that applies. Three more send a rename to
  // the in-place way once tried: the folder refuses the temporary sibling,
  // the sibling cannot be made to carry what the file does, or the folder
  // refuses the rename.
  Way chooseWay() {
    const FileStatus folder = folder_.statusOf(folderPath_);
    const std::uint64_t names = namesOf(target_.status);
    refusePlantedLinks(names, folder, "cannot create", name_);
    // A rename would leave the file's other names with the old contents.
    if (names > 1) return Way::inPlace;
    // A folder that keeps every name: no sibling could be renamed or removed.
    if (folder.appendOnly) return exists() ? Way::inPlace : Way::createItself;
    return Way::rename;
  }

  // The file's names, but for the leftovers of a killed run (its temporary
  // siblings and backups), which are not names of the file: they go by the
  // sweep's rule.
  std::uint64_t namesOf(const FileStatus& status) {
    return status.links - folder_.leftoverNamesOf(target_.path, status);
  }

  // The file's own protection decides, as an open for writing would.
  void checkWritable() {
    Outcome outcome = platform_.mayWrite(target_.path);
    if (outcome.kind == Outcome::Kind::unknown) {
      std::unique_ptr<PlatformFile> opened;
      outcome = platform_.open(target_.path, FilePlatform::Access::readWrite, opened);
      if (outcome.isDone()) takeOpened(std::move(opened));
    }
    if (!outcome.isDone()) throw TextIoError("cannot write", name_, outcome.reason);
  }

  // A handle open for writing serves as the old file's, once it shows the
  // file looked at. Opening may have given the file a new identity (an
  // overlay copies it up from its lower layer): the name then leads to the
  // opened file, with the length and data time it had.
  void takeOpened(std::unique_ptr<PlatformFile> opened) {
    const FileStatus status = opened->status();
    if (!sameData(status, target_.status)) {
      if (status.size != target_.status.size || status.modified != target_.status.modified ||
          !platform_.lookAt(target_.path).sameFile(status)) {
        throw TextIoError(TextIoError::Reason::changed, "cannot write", name_,
                          "the file changed while it was opened");
      }
      refusePlantedLinks(namesOf(status), folder_.statusOf(folderPath_), "cannot create", name_);
    }
    target_.status = status;
    // FAT through FUSE reads zeros through a handle once another one of the
    // file is closed: the one open for writing is the one kept.
    if (asRead_) asRead_->file.reset();
    existing_ = std::move(opened);
  }

  void writeSibling() {
    std::unique_ptr<PlatformFile> sibling;
    // Only the run's user may read it until it carries the old file's
    // protection.
    const auto protection =
        exists() ? FilePlatform::Protection::ownerOnly : FilePlatform::Protection::usual;
    const Outcome made = temporary_.create(target_.path, protection, sibling);
    if (!made.isDone()) {
      // A folder that lets its files be written but takes no new one.
      if (!exists()) throw TextIoError("cannot create", name_, made.reason);
      return goInPlace();
    }
    // Tells a run that sweeps the folder that this file is live.
    sibling->tryLock();
    sibling->writeAt(0, contents_.data(), contents_.size());
    if (exists() && !carriedOver(*sibling)) {
      sibling.reset();
      return goInPlace();
    }
    written_ = std::move(sibling);
  }

  // Whether the new file now carries what the old one does, as far as the
  // file system can tell. A file we just made that does not show as ours
  // tells that it shows owners it does not keep (a view that forces one
  // owner, a share that maps root to nobody): the real owner of the old
  // file is then kept only in place.
  bool carriedOver(PlatformFile& sibling) {
    const std::uint32_t user = platform_.user();
    if (target_.status.owner != user && sibling.status().owner != user) return false;
    const Metadata wanted = platform_.metadataAt(target_.path, target_.status);
    return sibling.applyMetadata(wanted) == wanted;
  }

  // The in-place way keeps the old bytes, to put them back where the
  // rewrite fails half-way or the set is rolled back.
  void openToRewrite() {
    openExisting();
    readOld();
  }

  void readOld() {
    if (old_) return;
    PlatformFile* file = existing_.get();
    std::unique_ptr<PlatformFile> opened;
    if (file == nullptr) {
      const Outcome outcome = platform_.open(target_.path, FilePlatform::Access::read, opened);
      if (!outcome.isDone()) throw TextIoError("cannot open", name_, outcome.reason);
      file = opened.get();
    }
    std::string bytes;
    char buffer[16 * 1024];
    while (const std::size_t count = file->readAt(bytes.size(), buffer, sizeof buffer)) {
      bytes.append(buffer, count);
    }
    old_ = std::move(bytes);
  }

  void openExisting() {
    if (existing_) return;
    std::unique_ptr<PlatformFile> opened;
    const Outcome outcome = platform_.open(target_.path, FilePlatform::Access::readWrite, opened);
    if (!outcome.isDone()) throw TextIoError("cannot write", name_, outcome.reason);
    takeOpened(std::move(opened));
  }

  // The sibling swapped in where the system can: what came out must be the
  // file looked at, or it goes back, and the run fails.
  Outcome swapIn() {
    // An open old file makes some file systems (FUSE) keep it under a
    // hidden name through the rename.
    existing_.reset();
    if (asRead_) asRead_->file.reset();
    const Outcome swapped = platform_.exchange(temporary_.path(), target_.path);
    if (swapped.kind == Outcome::Kind::unknown) return renameIn();
    if (!swapped.isDone()) return swapped;
    done_ = Done::swapped;
    if (!sameData(platform_.lookAt(temporary_.path()), target_.status)) {
      rollBack(nullptr);
      changed(name_);
    }
    return swapped;
  }

  Outcome renameIn() {
    // Without a swap, the last look is just before the rename.
    if (exists() && !sameData(platform_.lookAt(target_.path), target_.status)) changed(name_);
    existing_.reset();
    if (asRead_) asRead_->file.reset();
    const Outcome renamed = platform_.rename(temporary_.path(), target_.path);
    if (!renamed.isDone()) return renamed;
    temporary_.forget();
    done_ = exists() ? Done::renamed : Done::created;
    return renamed;
  }

  // The old file had its last name taken by the rename: its backup, a
  // second name of it or a copy, goes back under the name, and stays a
  // backup where a second name of it can be made.
  void putBackFrom(const std::string* backup) {
    if (backup == nullptr) return;
    Temporary again(platform_);
    if (again.link(target_.path, *backup).isDone() &&
        platform_.rename(again.path(), target_.path).isDone()) {
      again.forget();
      done_ = Done::nothing;
      return;
    }
    if (platform_.rename(*backup, target_.path).isDone()) done_ = Done::nothing;
  }

  void rewriteInPlace() {
    requireUnchanged();
    // A write clears set-id bits and file capabilities; they go back after
    // the data. The old contents stay until the new ones are over them.
    before_ = existing_->metadata();
    done_ = Done::rewritten;
    rewrite(*existing_, contents_, target_.status.size);
    if (existing_->applyMetadata(before_) != before_) {
      throw TextIoError("cannot replace", name_, "what the file carried could not be kept");
    }
    existing_->sync();
  }

  void createItself() {
    std::unique_ptr<PlatformFile> created;
    const Outcome outcome =
        platform_.create(target_.path, FilePlatform::Protection::usual, created);
    if (outcome.kind == Outcome::Kind::taken) {
      throw TextIoError::system("cannot create", name_, EEXIST);
    }
    if (!outcome.isDone()) throw TextIoError("cannot create", name_, outcome.reason);
    made_ = created->status();
    done_ = Done::created;
    created->writeAt(0, contents_.data(), contents_.size());
    created->sync();
    created->close();
  }

  // The file at the name is still the one looked at, with the same data,
  // and where the caller read it, it still holds what was read: the board
  // may have written a new one meanwhile, which must stay.
  void requireUnchanged() {
    if (!sameData(platform_.lookAt(target_.path), target_.status)) changed(name_);
    if (!asRead_) return;
    PlatformFile& file = existing_ ? *existing_ : *asRead_->file;
    const std::string& expected = asRead_->bytes;
    std::string found(expected.size(), '\0');
    std::size_t got = 0;
    while (got < found.size()) {
      const std::size_t count = file.readAt(got, found.data() + got, found.size() - got);
      if (count == 0) break;
      got += count;
    }
    if (got != expected.size() || found != expected) changed(name_);
  }

  Folder& folder_;
  FilePlatform& platform_;
  const std::string& name_;
  std::string_view contents_;
  std::optional<AsRead> asRead_;
  Target target_;
  std::string folderPath_;
  Way way_ = Way::rename;
  Done done_ = Done::nothing;
  // The old file open for writing, where the write check or the in-place
  // way opened it, and what it carried before it was rewritten.
  std::unique_ptr<PlatformFile> existing_;
  Metadata before_;
  std::optional<std::string> old_;  // its bytes, where needed
  // The sibling, and its handle while it is being written.
  Temporary temporary_;
  std::unique_ptr<PlatformFile> written_;
  FileStatus made_;  // the new file's identity, where there was no old one
};

// The old file of one file of a set, kept under its backup name. The name
// is replaced as a name, never followed or written through: what is there
// now, a link, another user's file, has no say in what it becomes.
class Backup {
 public:
  Backup(Folder& folder, std::string name)
      : platform_(folder.platform()), name_(std::move(name)), temporary_(platform_) {}

  const std::string& name() const noexcept { return name_; }
  // Whether it took its name in the folder.
  bool named() const noexcept { return named_; }
  // Whether it is, or is to be, a second name of the old file itself.
  bool isSecondName() const noexcept { return linked_ || alreadyKept_; }

  // A second name of the old file under a temporary name where the system
  // allows it, so that nothing is copied or synced; otherwise a copy that
  // carries the old file's protection, or less. `direct`: the folder
  // renames nothing, and the backup is written under its own name.
  void prepare(FileReplacement& file, bool direct) {
    way_ = Way::none;
    written_.reset();
    temporary_.drop();
    // A killed run, or an earlier try of this one, may have given it the
    // old file already: it keeps it once the file is replaced whole, but a
    // rewrite in place would take it along.
    secondName_ = false;
    if (file.oldStatus().links > 1) {
      // A link may show what it leads to on some systems (Wine): only a
      // plain file is a second name.
      const FileStatus at = platform_.lookAt(name_);
      secondName_ = at.kind == FileStatus::Kind::regular && at.sameFile(file.oldStatus());
    }
    alreadyKept_ = secondName_ && file.way() == textio::Way::rename;
    if (alreadyKept_) return;
    way_ = direct ? Way::direct : Way::rename;
    linked_ = !direct && file.way() == textio::Way::rename &&
              temporary_.link(name_, file.path()).isDone();
    if (linked_) return;
    wanted_ = platform_.metadataAt(file.path(), file.oldStatus());
    bytes_ = file.oldBytes();
    if (direct) return;
    std::unique_ptr<PlatformFile> copy;
    // A folder that takes no new names cannot keep a backup that is not
    // there yet; one that is there is rewritten.
    if (!temporary_.create(name_, FilePlatform::Protection::ownerOnly, copy).isDone()) {
      way_ = platform_.lookAt(name_).exists() ? Way::direct : Way::none;
      return;
    }
    copy->tryLock();
    copy->writeAt(0, bytes_.data(), bytes_.size());
    protect(*copy);
    written_ = std::move(copy);
  }

  void startWriteOut() {
    if (written_) written_->startWriteOut();
  }

  void syncCopy() {
    if (!written_) return;
    written_->sync();
    written_->close();
    written_.reset();
  }

  // The old file under the backup name. Refused as a rename is.
  Outcome commit() {
    if (way_ == Way::none) return Outcome::done();
    if (way_ == Way::direct) {
      writeDirectly();
      way_ = Way::none;
      return Outcome::done();
    }
    const Outcome renamed = platform_.rename(temporary_.path(), name_);
    if (renamed.isDone()) {
      temporary_.forget();
      way_ = Way::none;
      named_ = true;
    }
    return renamed;
  }

 private:
  enum class Way { none, rename, direct };

  // Owner, group, mode and attributes as the old file's where the run may
  // give them; otherwise only the owner's bits of its mode, and nothing
  // that would let anyone else in.
  void protect(PlatformFile& copy) {
    Metadata now = copy.applyMetadata(wanted_);
    if (now == wanted_) return;
    now.mode = wanted_.mode & kOwnerBits;
    now.attributes.clear();
    static_cast<void>(copy.applyMetadata(now));
  }

  // Where the folder renames nothing: made under its name, or the file
  // there rewritten, if it is a plain file with one name.
  void writeDirectly() {
    std::unique_ptr<PlatformFile> file;
    // A second name of the file is only a name to drop: the file keeps the
    // other.
    if (secondName_) platform_.remove(name_);
    Outcome outcome = platform_.create(name_, FilePlatform::Protection::ownerOnly, file);
    if (outcome.kind == Outcome::Kind::taken) {
      outcome = platform_.open(name_, FilePlatform::Access::readWrite, file);
      if (outcome.isDone()) {
        const FileStatus status = file->status();
        if (status.kind != FileStatus::Kind::regular || status.links != 1) {
          throw TextIoError("cannot create", name_, "not a plain file with one name");
        }
        rewrite(*file, bytes_, status.size);
      }
    } else if (outcome.isDone()) {
      named_ = true;
      file->writeAt(0, bytes_.data(), bytes_.size());
    } else {
      // The folder takes no new name: no backup can be kept.
      return;
    }
    if (!outcome.isDone()) throw TextIoError("cannot create", name_, outcome.reason);
    protect(*file);
    file->sync();
    file->close();
  }

  FilePlatform& platform_;
  std::string name_;
  Way way_ = Way::none;
  bool named_ = false;
  bool secondName_ = false;   // the name leads to the old file itself
  bool linked_ = false;       // the temporary is a second name of it
  bool alreadyKept_ = false;  // the name keeps the old file as it is
  Metadata wanted_;
  std::string_view bytes_;  // a copy's: the old file's, held by its replacement
  Temporary temporary_;
  std::unique_ptr<PlatformFile> written_;
};

// One file of the set with its backup, if it has one.
struct Member {
  std::unique_ptr<FileReplacement> file;
  std::unique_ptr<Backup> backup;
};

void prepareBackup(Member& member, bool direct) {
  if (!member.backup) return;
  if (!member.file->exists()) {
    member.backup.reset();
    return;
  }
  naming(member.backup->name(), [&] { member.backup->prepare(*member.file, direct); });
}

void writeOut(std::vector<Member>& set) {
  // Started together, the files' data goes out in one journal commit.
  for (Member& member : set) {
    naming(member.file->name(), [&] { member.file->startWriteOut(); });
    if (member.backup) member.backup->startWriteOut();
  }
  for (Member& member : set) {
    naming(member.file->name(), [&] { member.file->syncSibling(); });
    if (member.backup) naming(member.backup->name(), [&] { member.backup->syncCopy(); });
  }
  for (Member& member : set) naming(member.file->name(), [&] { member.file->checkUnchanged(); });
}

// The folders whose names the set's files changed, each once.
std::vector<std::string> foldersOf(const std::vector<Member>& set) {
  std::vector<std::string> folders;
  for (const Member& member : set) {
    const std::string& folder = member.file->folderPath();
    if (member.file->namesChanged() &&
        std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  return folders;
}

// What a rollback did: whether any file had been replaced, and, for the
// run's reason, those it could not put back.
struct RolledBack {
  bool any = false;
  std::string left;
};

// Every file already replaced gets its old file back, the last first, and
// the names are made durable as they are again.
RolledBack rollBack(Folder& folder, std::vector<Member>& set, std::size_t upTo) noexcept {
  RolledBack result;
  for (std::size_t i = std::min(upTo + 1, set.size()); i-- > 0;) {
    FileReplacement& file = *set[i].file;
    if (!file.replaced()) continue;
    result.any = true;
    const std::string* backup = set[i].backup ? &set[i].backup->name() : nullptr;
    file.rollBack(backup);
    if (!file.replaced()) continue;
    try {
      result.left += "; " + file.name() + " is left new";
      if (backup != nullptr) result.left += ", its old file kept as " + *backup;
    } catch (...) {
      // The reason goes out as it is.
    }
  }
  try {
    if (result.any) {
      for (const std::string& path : foldersOf(set)) folder.sync(path);
    }
  } catch (...) {
    // The names are back; only their durability is not known.
  }
  return result;
}

// A rename that a folder refused, before any file was replaced.
struct Refusal {
  std::string folder;
  std::string name;
  std::string reason;
};

// The commit: the backups take their names, and those names are made
// durable, before any file is replaced, so that the old file is always
// under a name that no sweep removes, even after a power cut; then each
// file takes its name. A failure, or a refusal once a file was replaced,
// rolls the set back and throws; a refusal before that is returned, for
// the set to go another way in that folder.
std::optional<Refusal> commit(Folder& folder, std::vector<Member>& set) {
  bool named = false;
  for (Member& member : set) {
    if (!member.backup) continue;
    const Outcome kept = naming(member.backup->name(), [&] { return member.backup->commit(); });
    if (!kept.isDone()) return Refusal{".", member.backup->name(), kept.reason};
    named = named || member.backup->named();
  }
  if (named) folder.sync(".");
  std::size_t at = 0;
  Outcome put;
  try {
    for (; at < set.size(); ++at) {
      FileReplacement& file = *set[at].file;
      put = naming(file.name(),
                   [&] { return file.commit(set[at].backup && set[at].backup->isSecondName()); });
      if (!put.isDone()) break;
    }
  } catch (const TextIoError& error) {
    const RolledBack back = rollBack(folder, set, at);
    if (back.left.empty()) throw;
    throw TextIoError(error.kind(), error.operation(), error.fileName(),
                      error.reason() + back.left);
  } catch (...) {
    rollBack(folder, set, at);
    throw;
  }
  if (at == set.size()) return std::nullopt;
  const FileReplacement& file = *set[at].file;
  const RolledBack back = rollBack(folder, set, at);
  if (!back.any) return Refusal{file.folderPath(), file.name(), put.reason};
  throw TextIoError("cannot replace", file.name(), put.reason + back.left);
}

}  // namespace

AsRead openToRead(Folder& folder, const std::string& name) {
  return naming(name, [&] {
    const Target target = folder.resolve(name, "cannot open");
    // A FIFO or a device would give what another program writes to it.
    if (target.status.exists() && target.status.kind != FileStatus::Kind::regular &&
        target.status.kind != FileStatus::Kind::folder) {
      throw TextIoError(TextIoError::Reason::notRegular, "cannot open", name, "not a regular file");
    }
    std::unique_ptr<PlatformFile> file;
    // A missing file is left to the open, for the system's own wording.
    const Outcome outcome = folder.platform().open(target.path, FilePlatform::Access::read, file);
    if (!outcome.isDone()) throw TextIoError("cannot open", name, outcome.reason);
    AsRead read{name, target.path, file->status(), {}, nullptr, 0};
    if (read.status.kind != FileStatus::Kind::regular &&
        read.status.kind != FileStatus::Kind::folder) {
      throw TextIoError(TextIoError::Reason::notRegular, "cannot open", name, "not a regular file");
    }
    read.file = std::move(file);
    return read;
  });
}

std::size_t readOn(AsRead& file, char* buffer, std::size_t size) {
  const std::size_t count =
      naming(file.name, [&] { return file.file->readAt(file.offset, buffer, size); });
  file.offset += count;
  const std::size_t kept = std::min(count, AsRead::kMaxBytes - file.bytes.size());
  file.bytes.append(buffer, kept);
  return count;
}

void replaceFiles(Folder& folder, std::span<NewFile> files) {
  // Signals wait until every file has its name and its folder is synced,
  // so that a run they end leaves the set whole and durable.
  const SignalHold held;
  std::vector<Member> set;
  set.reserve(files.size());
  for (NewFile& file : files) {
    Member& member = set.emplace_back();
    member.file = std::make_unique<FileReplacement>(folder, file);
    if (!file.backup.empty()) member.backup = std::make_unique<Backup>(folder, file.backup);
  }
  for (Member& member : set) {
    naming(member.file->name(), [&] { member.file->prepare(); });
    prepareBackup(member, false);
  }
  writeOut(set);
  // A folder that refuses a rename before anything was replaced has its
  // files, and the current one its backups, written under their own names.
  std::vector<std::string> refusing;
  // Made before the commit, which allocates nothing once a name changed.
  std::vector<std::string> folders = foldersOf(set);
  while (const auto refused = commit(folder, set)) {
    const std::string& where = refused->folder;
    if (std::find(refusing.begin(), refusing.end(), where) != refusing.end()) {
      throw TextIoError("cannot replace", refused->name, refused->reason);
    }
    refusing.push_back(where);
    for (Member& member : set) {
      const bool inFolder = member.file->folderPath() == where;
      if (inFolder) naming(member.file->name(), [&] { member.file->goInPlace(); });
      if (inFolder || where == ".") prepareBackup(member, where == ".");
    }
    writeOut(set);
    folders = foldersOf(set);
  }
  for (Member& member : set) member.file->finish();
  for (const std::string& path : folders) folder.sync(path);
}

void FileSet::add(std::string name, std::string contents, std::optional<AsRead> asRead) {
  std::string backup;
  for (const Backup& kept : backups_) {
    if (equalIgnoringCase(kept.name, name))
      backup = folder_.existingName(std::string(kept.backup), "cannot create");
  }
  files_.push_back(NewFile{std::move(name), std::move(contents), std::move(asRead), backup});
}

void FileSet::replace() {
  std::vector<NewFile> files = std::move(files_);
  files_.clear();
  replaceFiles(folder_, files);
}

void replaceFile(Folder& folder, const std::string& name, std::string_view contents,
                 std::optional<AsRead> asRead) {
  NewFile file{name, std::string(contents), std::move(asRead), {}};
  replaceFiles(folder, std::span(&file, 1));
}

}  // namespace textio
