#include "folder.hpp"

#include <algorithm>
#include <cerrno>

#include "names.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

constexpr int kLockPollMilliseconds = 50;

std::string describe(const std::string& folder) {
  return folder == "." ? "the current folder" : folder;
}

// Runs `step`, its failures naming the folder as the operator knows it.
template <typename Step>
auto naming(const std::string& folder, Step step) {
  try {
    return step();
  } catch (const TextIoError& error) {
    throw error.naming(describe(folder));
  }
}

}  // namespace

struct Folder::Held {
  std::string path;
  FileStatus status;
  std::unique_ptr<PlatformFile> handle;  // none where it may not be opened
  // Of the listing, the entries that the run's names may need: those equal
  // to one of them ignoring case, and every temporary sibling's name.
  std::vector<std::string> kept;
  bool listed = false;  // kept holds every such entry
};

// A name the run writes, and the file it leads to.
struct Folder::Found {
  std::string name;
  std::string lookedUp;  // the name in the case it is found in
  Target target;
  const Held* folder;  // where the target is, by identity
  bool backup;         // may be one of the others: it is replaced whole
};

// Two names that lead to one file would each be written over the last.
void Folder::refuseOneFileTwice(const std::vector<Found>& found) {
  for (auto later = found.begin(); later != found.end(); ++later) {
    if (later->backup) continue;
    for (auto earlier = found.begin(); earlier != later; ++earlier) {
      const FileStatus& a = earlier->target.status;
      const FileStatus& b = later->target.status;
      // A file not there yet is the same where its folder and name are.
      const bool same =
          a.exists() ? b.exists() && a.sameFile(b)
                     : !b.exists() && earlier->folder == later->folder &&
                           baseNameOf(earlier->target.path) == baseNameOf(later->target.path);
      if (same) {
        throw TextIoError(TextIoError::Reason::sameFile, "cannot create", later->name,
                          "the same file as " + earlier->name);
      }
    }
  }
}

Folder::Folder(FilePlatform& platform, std::initializer_list<std::string_view> names,
               std::initializer_list<std::string_view> backups)
    : platform_(platform),
      names_(names.begin(), names.end()),
      backups_(backups.begin(), backups.end()) {
  names_.insert(names_.end(), backups_.begin(), backups_.end());
  hold(".", names_);
  std::vector<Found> found;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const bool backup = i >= names.size();
    Target target;
    std::string name;
    try {
      name = existingName(names_[i], "cannot open");
      // The listing tells of a name that is not there. A backup name is
      // replaced as a name: what is there has no say, and is looked at
      // only where it may be a second name of its file.
      if (unlisted(name) || backup) {
        target = Target{name, {}};
      } else {
        target = followLinks(platform_, name, "cannot open");
      }
    } catch (const TextIoError&) {
      continue;
    }
    const Held& folder = hold(folderOf(target.path), {baseNameOf(target.path)});
    found.push_back({names_[i], std::move(name), std::move(target), &folder, backup});
  }
  std::vector<FileStatus> files;
  for (const Found& each : found) files.push_back(each.target.status);
  for (const Found& each : found) sweep(*each.folder, each.target, files);
  refuseOneFileTwice(found);
  for (Found& each : found) {
    if (!each.backup) looks_.push_back({std::move(each.lookedUp), std::move(each.target)});
  }
}

Folder::~Folder() = default;

Folder::Held* Folder::find(const FileStatus& status) {
  for (const auto& held : held_) {
    if (status.exists() && held->status.sameFile(status)) return held.get();
  }
  return nullptr;
}

// Opens, locks and lists the folder at `path`, unless it is held already
// under this name or another. With `wanted` empty, it is not listed.
Folder::Held& Folder::hold(const std::string& path, std::vector<std::string> wanted) {
  for (const auto& held : held_) {
    if (held->path == path) return *held;
  }
  auto held = std::make_unique<Held>();
  held->path = path;
  // A folder we may pass through but not read cannot be opened, locked or
  // listed by us; its files' own protection still decides.
  // A folder that is not there is left to the file operation to report.
  try {
    if (!platform_.open(path, FilePlatform::Access::folder, held->handle).isDone()) {
      held->handle.reset();
    }
  } catch (const TextIoError&) {
    held->handle.reset();
  }
  held->status =
      naming(path, [&] { return held->handle ? held->handle->status() : platform_.lookAt(path); });
  if (Held* already = find(held->status)) return *already;
  lock(*held);
  if (held->handle && !wanted.empty()) {
    try {
      held->handle->list([&](std::string_view entry) {
        const bool matches = std::any_of(wanted.begin(), wanted.end(), [&](const auto& name) {
          return equalIgnoringCase(entry, name);
        });
        if (matches || !temporaryBaseOf(entry).empty()) held->kept.emplace_back(entry);
      });
      held->listed = true;
    } catch (const TextIoError& error) {
      // A folder we may not read has no names to offer; its files may
      // still be opened by the names given. Any other failure is one.
      if (error.errorNumber() != EACCES && error.errorNumber() != EPERM) throw;
    }
  }
  held_.push_back(std::move(held));
  return *held_.back();
}

void Folder::lock(Held& held) {
  if (!held.handle) return;
  const auto tryLock = [&] { return naming(held.path, [&] { return held.handle->tryLock(); }); };
  for (int waited = 0; tryLock().kind == Outcome::Kind::refused; waited += kLockPollMilliseconds) {
    if (waited >= kLockWaitMilliseconds) {
      throw TextIoError(TextIoError::Reason::busy, "cannot lock", describe(held.path),
                        "another run holds the folder");
    }
    platform_.pause(kLockPollMilliseconds);
  }
}

bool Folder::unlisted(const std::string& name) const {
  const Held& current = *held_.front();
  return current.listed && folderOf(name) == "." &&
         std::find(current.kept.begin(), current.kept.end(), name) == current.kept.end();
}

std::string Folder::existingName(const std::string& name, const char* operation) const {
  if (std::none_of(names_.begin(), names_.end(),
                   [&](const std::string& known) { return equalIgnoringCase(known, name); })) {
    throw TextIoError(operation, name, "not one of the names the run holds");
  }
  const Held& current = *held_.front();
  // From the listing, not a look at the name: a file system that ignores
  // case finds "DOOR.SYS" for "door.sys", and the name would change case.
  std::string match;
  int matches = 0;
  for (const std::string& entry : current.kept) {
    if (entry == name) return name;
    if (equalIgnoringCase(entry, name)) {
      match = entry;
      ++matches;
    }
  }
  if (matches > 1) {
    throw TextIoError(operation, name, "several files have this name in other cases");
  }
  return matches == 1 ? match : name;
}

std::uint64_t Folder::leftoverNamesOf(const std::string& path, const FileStatus& status) {
  if (status.links < 2) return 0;
  const auto isRunsName = [&](std::string_view entry, const std::vector<std::string>& of) {
    return std::any_of(of.begin(), of.end(),
                       [&](const std::string& name) { return equalIgnoringCase(entry, name); });
  };
  std::uint64_t leftovers = 0;
  for (const auto& held : held_) {
    for (const std::string& entry : held->kept) {
      const std::string_view base = temporaryBaseOf(entry);
      const bool sibling = !base.empty() && (base == baseNameOf(path) || isRunsName(base, names_));
      const bool backup = held->path == "." && isRunsName(entry, backups_);
      if (!sibling && !backup) continue;
      const std::string other = inFolder(held->path, entry);
      if (other == path) continue;
      try {
        // Only a plain file is a second name, whatever a link shows.
        const FileStatus found = platform_.lookAt(other);
        if (found.kind == FileStatus::Kind::regular && found.sameFile(status)) ++leftovers;
      } catch (const TextIoError&) {
        // Gone meanwhile.
      }
    }
  }
  return std::min(leftovers, status.links - 1);
}

std::optional<Target> Folder::takeLook(const std::string& name) {
  const auto found = std::find_if(looks_.begin(), looks_.end(),
                                  [&](const auto& look) { return look.first == name; });
  if (found == looks_.end()) return std::nullopt;
  Target target = std::move(found->second);
  looks_.erase(found);
  return target;
}

Target Folder::resolve(const std::string& name, const char* operation) {
  if (auto looked = takeLook(name)) return std::move(*looked);
  Target target = followLinks(platform_, name, operation);
  hold(folderOf(target.path), {});
  return target;
}

// Removes temporary siblings of `target` that killed runs left behind: only
// regular files with one name, older than a live run could be, unlocked,
// and the run's own: of its user, or carrying the file's own owner, which
// the run gave them before it was killed. Anything else of such a name
// (another user's file, a device node, a fresh file of a run seen through
// another mount) is never opened, let alone removed; in a sticky shared
// folder, only the user's own are.
void Folder::sweep(const Held& held, const Target& target, const std::vector<FileStatus>& files) {
  const std::string base = baseNameOf(target.path);
  for (const std::string& entry : held.kept) {
    if (!isTemporaryNameOf(entry, base)) continue;
    const std::string path = inFolder(held.path, entry);
    try {
      const FileStatus status = platform_.lookAt(path);
      // A second name of one of the run's own files (a backup's, left by a
      // killed run) takes nothing from it when it goes, whoever owns it;
      // one of any other file may have been planted.
      const bool secondName = std::any_of(files.begin(), files.end(), [&](const FileStatus& file) {
        return file.exists() && file.sameFile(status);
      });
      const bool ours = secondName || status.owner == platform_.user() ||
                        (target.status.exists() && status.owner == target.status.owner &&
                         !sharedSticky(held.status));
      if (status.kind != FileStatus::Kind::regular || (status.links != 1 && !secondName) || !ours ||
          platform_.now() - status.modified < kStaleAfterNanoseconds) {
        continue;
      }
      std::unique_ptr<PlatformFile> stale;
      if (!platform_.open(path, FilePlatform::Access::read, stale).isDone()) continue;
      if (stale->status().sameFile(status) && stale->tryLock().isDone()) platform_.remove(path);
    } catch (const TextIoError&) {
      // Gone meanwhile, or not ours to look at.
    }
  }
}

FileStatus Folder::statusOf(const std::string& folder) {
  for (const auto& held : held_) {
    if (held->path == folder) return held->status;
  }
  return platform_.lookAt(folder);
}

void Folder::sync(const std::string& folder) {
  for (const auto& held : held_) {
    if (held->path == folder && held->handle) {
      held->handle->sync();
      return;
    }
  }
  std::unique_ptr<PlatformFile> opened;
  if (platform_.open(folder, FilePlatform::Access::folder, opened).isDone()) opened->sync();
}

}  // namespace textio
