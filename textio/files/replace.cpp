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
};

// One replacement of one file, from the look at its name to its sync.
class Replacement {
 public:
  Replacement(Folder& folder, const std::string& name, std::string_view contents,
              std::optional<AsRead> asRead)
      : folder_(folder),
        platform_(folder.platform()),
        name_(name),
        contents_(contents),
        asRead_(std::move(asRead)) {}

  void run() {
    target_ = folder_.resolve(name_, "cannot create");
    const FileStatus::Kind kind = target_.status.kind;
    if (kind == FileStatus::Kind::folder)
      throw TextIoError("cannot create", name_, systemReason(EISDIR));
    // Renaming over a device or a FIFO would destroy it, not write to it.
    if (exists() && kind != FileStatus::Kind::regular) {
      throw TextIoError("cannot create", name_, "not a regular file");
    }
    if (asRead_ && !(exists() && sameData(target_.status, asRead_->status))) changed();
    if (exists()) checkWritable();
    switch (chooseWay()) {
      case Way::createItself:
        createItself();
        return;
      case Way::rename:
        if (replacedWhole()) return;
        [[fallthrough]];
      case Way::inPlace:
        rewriteInPlace();
    }
  }

 private:
  bool exists() const noexcept { return target_.status.exists(); }

  // The way, by the first reason that applies. Three more send a rename to
  // the in-place way once tried: the folder refuses the temporary sibling,
  // the sibling cannot be made to carry what the file does, or the folder
  // refuses the rename.
  Way chooseWay() {
    const FileStatus folder = folder_.statusOf(folderOf(target_.path));
    refusePlantedLinks(target_.status, folder, "cannot create", name_);
    // A rename would leave the file's other names with the old contents.
    if (target_.status.links > 1) return Way::inPlace;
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
      refusePlantedLinks(status, folder_.statusOf(folderOf(target_.path)), "cannot create", name_);
    }
    target_.status = status;
    // FAT through FUSE reads zeros through a handle once another one of the
    // file is closed: the one open for writing is the one kept.
    if (asRead_) asRead_->file.reset();
    existing_ = std::move(opened);
  }

  // False where the in-place way must do instead.
  bool replacedWhole() {
    // Held from before the sibling exists: a signal between its creation
    // and its registering would leave it behind. Signals wait for the
    // folder's sync too, so that a run they end has its new name durable.
    std::optional<SignalHold> held;
    std::unique_ptr<PlatformFile> temporary;
    const std::string path = createTemporary(held, temporary);
    if (path.empty()) return false;
    struct Discard {
      FilePlatform& platform;
      const std::string& path;
      bool armed = true;
      ~Discard() {
        if (armed) platform.remove(path);
      }
    } discard{platform_, path};
    // Tells a run that sweeps the folder that this file is live.
    temporary->tryLock();
    temporary->writeAt(0, contents_.data(), contents_.size());
    if (exists() && !carriedOver(*temporary)) return false;
    temporary->sync();
    // Closed before it takes the name: a late write error shows at the
    // close, and Windows will not put an open file in another's place.
    temporary->close();
    if (exists()) {
      if (asRead_) requireUnchanged();
      // An open old file makes some file systems (FUSE) keep it under a
      // hidden name through the rename.
      existing_.reset();
      asRead_.reset();
    }
    const Outcome renamed = platform_.rename(path, target_.path);
    if (!renamed.isDone()) return renameRefused(renamed);
    discard.armed = false;
    held->forget();
    folder_.sync(folderOf(target_.path));
    return true;
  }

  // The sibling, created so that only the run's user may read it until it
  // carries the old file's protection; empty where the folder refuses it
  // and the file exists, for the in-place way.
  std::string createTemporary(std::optional<SignalHold>& held,
                              std::unique_ptr<PlatformFile>& temporary) {
    const auto protection =
        exists() ? FilePlatform::Protection::ownerOnly : FilePlatform::Protection::usual;
    for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      const std::string candidate = temporaryName(target_.path, platform_.now(), attempt);
      held.emplace(candidate);
      const Outcome outcome = platform_.create(candidate, protection, temporary);
      if (outcome.kind == Outcome::Kind::taken) continue;
      if (!outcome.isDone()) {
        held.reset();
        if (!exists()) throw TextIoError("cannot create", name_, outcome.reason);
        return {};
      }
      return candidate;
    }
    throw TextIoError("cannot create", name_, "no free temporary name");
  }

  // Both names are as they were. A replace that was undone (Windows puts
  // the old file back from its backup name) leaves the file's change time
  // moved; its identity, length and data time still tell whether it is
  // the one.
  bool renameRefused(const Outcome& renamed) {
    if (!exists()) throw TextIoError("cannot replace", name_, renamed.reason);
    const FileStatus now = platform_.lookAt(target_.path);
    if (!sameData(now, target_.status)) changed();
    target_.status = now;
    return false;
  }

  // Whether the new file now carries what the old one does, as far as the
  // file system can tell. A file we just made that does not show as ours
  // tells that it shows owners it does not keep (a view that forces one
  // owner, a share that maps root to nobody): the real owner of the old
  // file is then kept only in place.
  bool carriedOver(PlatformFile& temporary) {
    const std::uint32_t user = platform_.user();
    if (target_.status.owner != user && temporary.status().owner != user) return false;
    const Metadata wanted = platform_.metadataAt(target_.path, target_.status);
    temporary.applyMetadata(wanted);
    return temporary.metadata() == wanted;
  }

  void rewriteInPlace() {
    if (!existing_) {
      std::unique_ptr<PlatformFile> opened;
      const Outcome outcome = platform_.open(target_.path, FilePlatform::Access::readWrite, opened);
      if (!outcome.isDone()) throw TextIoError("cannot replace", name_, outcome.reason);
      takeOpened(std::move(opened));
    }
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
    folder_.sync(folderOf(target_.path));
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
  // The old file open for writing, where the write check or the in-place
  // way opened it.
  std::unique_ptr<PlatformFile> existing_;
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

void replaceFile(Folder& folder, const std::string& name, std::string_view contents,
                 std::optional<AsRead> asRead) {
  naming(name, [&] { Replacement(folder, name, contents, std::move(asRead)).run(); });
}

}  // namespace textio
