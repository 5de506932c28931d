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

// How a file is replaced.
enum class Way {
  rename,        // a temporary sibling renamed over the name: old or new, never a mix
  inPlace,       // the file itself rewritten from memory
  createItself,  // a new file made under its own name and written
  none,          // a backup the folder does not let us make
};

// One file of a set, from the look at its name to its new contents in
// place. A rename's sibling is written, then made durable, before any file
// of the set takes its name, so that a failure until then leaves every old
// file as it was.
class Replacement {
 public:
  Replacement(Folder& folder, NewFile& file)
      : folder_(folder),
        platform_(folder.platform()),
        name_(file.name),
        contents_(file.contents),
        asRead_(std::move(file.asRead)) {}
  ~Replacement() {
    if (!sibling_.empty()) platform_.remove(sibling_);
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  const std::string& name() const noexcept { return name_; }
  bool exists() const noexcept { return target_.status.exists(); }
  bool renames() const noexcept { return way_ == Way::rename; }
  const std::string& folderPath() const noexcept { return folderPath_; }

  // The checks, the way, and for a rename the sibling written.
  void prepare() {
    look();
    if (way_ == Way::rename && !writeSibling()) way_ = Way::inPlace;
  }

  // As prepare, the old file of `kept` being the contents: the sibling is
  // another name of that file where the file system allows it, so that
  // nothing is copied or synced, and otherwise a copy of its bytes.
  void prepareBackupOf(Replacement& kept) {
    isBackup_ = true;
    keptFile_ = kept.target_.status;
    look();
    kept.backup_ = this;
    if (way_ == Way::rename && kept.way_ == Way::rename && linkSibling(kept.target_.path)) return;
    copyOf(kept.oldBytes());
  }

  void startWriteOut() {
    if (written_) written_->startWriteOut();
  }

  void syncSibling() {
    if (!written_) return;
    written_->sync();
    // Closed before it takes the name: a late write error shows at the
    // close, and Windows will not put an open file in another's place.
    written_->close();
    written_.reset();
  }

  // The new contents under the name. A rename leaves its folder to be
  // synced by the caller, once for the set.
  void putInPlace() {
    if (way_ == Way::none) return;
    if (way_ == Way::createItself) return createItself();
    if (way_ == Way::rename && renamed()) return;
    // A backup that is a second name of the file it keeps would take the
    // file's new bytes, or give it back the old ones: there is none then.
    if (isBackup_ && target_.status.sameFile(keptFile_)) return;
    rewriteInPlace();
  }

 private:
  void look() {
    target_ = folder_.resolve(name_, "cannot create");
    folderPath_ = folderOf(target_.path);
    const FileStatus::Kind kind = target_.status.kind;
    if (kind == FileStatus::Kind::folder)
      throw TextIoError("cannot create", name_, systemReason(EISDIR));
    // Renaming over a device or a FIFO would destroy it, not write to it.
    if (exists() && kind != FileStatus::Kind::regular) {
      throw TextIoError("cannot create", name_, "not a regular file");
    }
    if (asRead_ && !(exists() && sameData(target_.status, asRead_->status))) changed();
    if (exists()) checkWritable();
    way_ = chooseWay();
  }

  // The way, by the first reason that applies. Three more send a rename to
  // the in-place way once tried: the folder refuses the temporary sibling,
  // the sibling cannot be made to carry what the file does, or the folder
  // refuses the rename.
  Way chooseWay() {
    const FileStatus folder = folder_.statusOf(folderPath_);
    refusePlantedLinks(target_.status, folder, "cannot create", name_);
    // A rename would leave the file's other names with the old contents;
    // a backup is replaced whole, and its other names keep what they held.
    if (target_.status.links > 1 && !isBackup_) return Way::inPlace;
    // A folder that keeps every name: no sibling could be renamed or removed.
    if (folder.appendOnly) return exists() ? Way::inPlace : Way::createItself;
    return Way::rename;
  }

  // The file's own protection decides, as an open for writing would.
  void checkWritable() {
    Outcome outcome = platform_.mayWrite(target_.path);
    if (outcome.kind == Outcome::Kind::unknown) {
      std::unique_ptr<PlatformFile> opened;
      outcome = platform_.open(target_.path, FilePlatform::Access::readWrite, opened);
      if (outcome.isDone()) takeOpened(std::move(opened));
    }
    if (!outcome.isDone()) throw TextIoError("cannot create", name_, outcome.reason);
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
        throw TextIoError("cannot create", name_, "the file changed while it was opened");
      }
      refusePlantedLinks(status, folder_.statusOf(folderPath_), "cannot create", name_);
    }
    target_.status = status;
    // FAT through FUSE reads zeros through a handle once another one of the
    // file is closed: the one open for writing is the one kept.
    if (asRead_) asRead_->file.reset();
    existing_ = std::move(opened);
  }

  // False where the in-place way must do instead.
  bool writeSibling() {
    std::unique_ptr<PlatformFile> sibling;
    if (!createSibling(sibling)) return false;
    // Tells a run that sweeps the folder that this file is live.
    sibling->tryLock();
    sibling->writeAt(0, contents_.data(), contents_.size());
    if (exists() && !carriedOver(*sibling)) {
      dropSibling();
      return false;
    }
    written_ = std::move(sibling);
    return true;
  }

  // Held from before the sibling exists: on Windows an ended run removes
  // the siblings its holds name. False where the folder refuses it and the
  // file exists, for the in-place way.
  bool createSibling(std::unique_ptr<PlatformFile>& sibling) {
    // Only the run's user may read it until it carries the old file's
    // protection.
    const auto protection =
        exists() ? FilePlatform::Protection::ownerOnly : FilePlatform::Protection::usual;
    for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      const std::string candidate = temporaryName(target_.path, platform_.now(), attempt);
      held_.emplace(candidate);
      const Outcome outcome = platform_.create(candidate, protection, sibling);
      if (outcome.kind == Outcome::Kind::taken) continue;
      if (!outcome.isDone()) {
        held_.reset();
        // A folder that lets its files be written but takes no new one:
        // a backup that is not there yet cannot be kept.
        if (!exists() && !isBackup_) throw TextIoError("cannot create", name_, outcome.reason);
        return false;
      }
      sibling_ = candidate;
      return true;
    }
    throw TextIoError("cannot create", name_, "no free temporary name");
  }

  bool linkSibling(const std::string& path) {
    for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      const std::string candidate = temporaryName(target_.path, platform_.now(), attempt);
      held_.emplace(candidate);
      const Outcome outcome = platform_.link(path, candidate);
      if (outcome.kind == Outcome::Kind::taken) continue;
      if (!outcome.isDone()) break;
      sibling_ = candidate;
      linked_ = true;
      return true;
    }
    held_.reset();
    return false;
  }

  void copyOf(std::string bytes) {
    copied_ = std::move(bytes);
    contents_ = copied_;
    if (way_ == Way::rename && !writeSibling()) way_ = exists() ? Way::inPlace : Way::none;
  }

  void dropSibling() {
    linked_ = false;
    written_.reset();
    platform_.remove(sibling_);
    sibling_.clear();
    held_.reset();
  }

  // False where the folder refused the rename: both names are as they were.
  bool renamed() {
    if (exists()) {
      if (asRead_) requireUnchanged();
      // An open old file makes some file systems (FUSE) keep it under a
      // hidden name through the rename.
      existing_.reset();
      asRead_.reset();
    }
    const Outcome outcome = platform_.rename(sibling_, target_.path);
    if (outcome.isDone()) {
      sibling_.clear();
      held_->forget();
      return true;
    }
    renameRefused(outcome);
    dropSibling();
    // Rewritten in place, the old file would take its backup with it.
    if (backup_ != nullptr && backup_->linked_) {
      backup_->dropSibling();
      backup_->copyOf(oldBytes());
      backup_->syncSibling();
    }
    return false;
  }

  // Both names are as they were. A replace that was undone (Windows puts
  // the old file back from its backup name) leaves the file's change time
  // moved; its identity, length and data time still tell whether it is
  // the one.
  void renameRefused(const Outcome& renamed) {
    if (!exists()) throw TextIoError("cannot replace", name_, renamed.reason);
    const FileStatus now = platform_.lookAt(target_.path);
    if (!sameData(now, target_.status)) changed();
    target_.status = now;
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
    sibling.applyMetadata(wanted);
    return sibling.metadata() == wanted;
  }

  // The old file's bytes, whole.
  std::string oldBytes() {
    std::unique_ptr<PlatformFile> opened;
    PlatformFile* file = existing_.get();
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
    return bytes;
  }

  void openExisting() {
    if (existing_) return;
    std::unique_ptr<PlatformFile> opened;
    const Outcome outcome = platform_.open(target_.path, FilePlatform::Access::readWrite, opened);
    if (!outcome.isDone()) throw TextIoError("cannot replace", name_, outcome.reason);
    takeOpened(std::move(opened));
  }

  void rewriteInPlace() {
    openExisting();
    requireUnchanged();
    // A signal waits until the file holds the whole new text (or the
    // rewrite failed): it never ends the run half-way through.
    const SignalHold held;
    // A write clears set-id bits and file capabilities; they go back after
    // the data. The old contents stay until the new ones are over them.
    const Metadata before = existing_->metadata();
    existing_->writeAt(0, contents_.data(), contents_.size());
    // Some file systems refuse a cut to the length the file has.
    if (target_.status.size > contents_.size()) existing_->truncate(contents_.size());
    existing_->applyMetadata(before);
    if (existing_->metadata() != before) {
      throw TextIoError("cannot replace", name_, "what the file carried could not be kept");
    }
    existing_->sync();
    existing_->close();
  }

  void createItself() {
    // Until it holds the new text, the new file is neither old nor new.
    const SignalHold held;
    std::unique_ptr<PlatformFile> created;
    const Outcome outcome =
        platform_.create(target_.path, FilePlatform::Protection::usual, created);
    if (outcome.kind == Outcome::Kind::taken) {
      throw TextIoError("cannot create", name_, systemReason(EEXIST));
    }
    if (!outcome.isDone()) throw TextIoError("cannot create", name_, outcome.reason);
    created->writeAt(0, contents_.data(), contents_.size());
    created->sync();
    created->close();
    folder_.sync(folderPath_);
  }

  // The file at the name is still the one looked at, with the same data,
  // and where the caller read it, it still holds what was read: the board
  // may have written a new one meanwhile, which must stay.
  void requireUnchanged() {
    if (!sameData(platform_.lookAt(target_.path), target_.status)) changed();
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
    if (got != expected.size() || found != expected) changed();
  }

  [[noreturn]] void changed() {
    throw TextIoError("cannot replace", name_, "the file changed since it was read");
  }

  Folder& folder_;
  FilePlatform& platform_;
  const std::string& name_;
  std::string_view contents_;
  std::optional<AsRead> asRead_;
  Target target_;
  std::string folderPath_;
  Way way_ = Way::rename;
  // The old file open for writing, where the write check or the in-place
  // way opened it.
  std::unique_ptr<PlatformFile> existing_;
  // The temporary sibling while it is not in place, its hold, and its
  // handle while it is being written.
  std::string sibling_;
  std::optional<SignalHold> held_;
  std::unique_ptr<PlatformFile> written_;
  bool isBackup_ = false;
  FileStatus keptFile_;            // a backup's: the file it keeps
  bool linked_ = false;            // the sibling is another name of the old file
  std::string copied_;             // a backup's bytes where they were copied
  Replacement* backup_ = nullptr;  // the one that keeps this old file
};

}  // namespace

AsRead openToRead(Folder& folder, const std::string& name) {
  return naming(name, [&] {
    const Target target = folder.resolve(name, "cannot open");
    std::unique_ptr<PlatformFile> file;
    // A missing file is left to the open, for the system's own wording.
    const Outcome outcome = folder.platform().open(target.path, FilePlatform::Access::read, file);
    if (!outcome.isDone()) throw TextIoError("cannot open", name, outcome.reason);
    AsRead read{name, target.path, file->status(), {}, nullptr, 0};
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
  std::vector<std::unique_ptr<Replacement>> all;
  std::vector<NewFile> kept;
  kept.reserve(files.size());  // the replacements refer to them
  for (NewFile& file : files) {
    Replacement& replacement = *all.emplace_back(std::make_unique<Replacement>(folder, file));
    naming(file.name, [&] { replacement.prepare(); });
    if (file.backup.empty() || !replacement.exists()) continue;
    // Each backup goes right after its file: the old file is kept only once
    // it has gone from its own name, so that no two names of the set are
    // ever one file.
    NewFile& backup = kept.emplace_back(NewFile{file.backup, {}, std::nullopt, {}});
    Replacement& keeper = *all.emplace_back(std::make_unique<Replacement>(folder, backup));
    naming(backup.name, [&] { keeper.prepareBackupOf(replacement); });
  }
  // Started together, the files' data goes out in one journal commit.
  for (auto& replacement : all) {
    naming(replacement->name(), [&] { replacement->startWriteOut(); });
  }
  for (auto& replacement : all) naming(replacement->name(), [&] { replacement->syncSibling(); });
  std::vector<std::string> renamedIn;
  for (auto& replacement : all) {
    naming(replacement->name(), [&] { replacement->putInPlace(); });
    const std::string& path = replacement->folderPath();
    if (replacement->renames() &&
        std::find(renamedIn.begin(), renamedIn.end(), path) == renamedIn.end()) {
      renamedIn.push_back(path);
    }
  }
  for (const std::string& path : renamedIn) folder.sync(path);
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
