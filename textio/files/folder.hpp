#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "links.hpp"
#include "platform.hpp"

namespace textio {

// The folders one run works in, held for the whole run: the current folder
// and every folder that the run's files live in (a name may be a link into
// another). While a Folder lives, another run that asks for one of them
// waits, a few seconds at most, then fails saying that another run holds
// the folder. Each folder is listed once, and only the entries that matter
// to the run's names are kept. Made by each program's main, before the
// first file; released when destroyed.
class Folder {
 public:
  // How long another run is waited for.
  static constexpr int kLockWaitMilliseconds = 5000;
  // How old a temporary sibling must be before it counts as left behind:
  // a live run seen through another mount of the folder holds no lock that
  // this one can see.
  static constexpr std::int64_t kStaleAfterNanoseconds = 3600LL * 1000 * 1000 * 1000;

  // Holds the current folder and the folders where `names` lead, and
  // removes the temporary siblings of those files that killed runs left
  // behind. Throws TextIoError, having changed nothing, when another run
  // keeps a folder past the wait, or when two of the names lead to one
  // file (each would be written over the last). A name that cannot be
  // followed now is left to the file operation that uses it, to report.
  // `backups`: names held and swept as the others, never followed, which
  // may be second names of the others, as a killed run leaves them.
  Folder(FilePlatform& platform, std::initializer_list<std::string_view> names,
         std::initializer_list<std::string_view> backups = {});
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  FilePlatform& platform() const noexcept { return platform_; }

  // The name under which `name`, one of the names the Folder was made
  // with, is found in the current folder: `name` itself if listed,
  // otherwise the one entry whose name equals it ignoring ASCII case (a
  // board or an unpacked archive may write "door.sys"), or `name` where
  // there is none or the folder cannot be listed. Throws TextIoError for
  // `operation` where several entries match ignoring case and none
  // exactly, as which one the game would open is not known, and for a
  // name the Folder was not made with, whose other cases were not kept.
  std::string existingName(const std::string& name, const char* operation) const;

  // Follows `name`'s links (see followLinks) and holds the folder of the
  // file they lead to. The first call for a name the Folder was made with
  // takes the look the Folder made of it then; later ones look anew.
  Target resolve(const std::string& name, const char* operation);

  // How many of the names of the file at `path` (its lstat `status`) are a
  // killed run's leftovers, found in the listings: temporary siblings of
  // the run's names, or its backup names, other than `path` itself. Looked
  // at only where the file has several names.
  std::uint64_t leftoverNamesOf(const std::string& path, const FileStatus& status);

  // The status of a folder, taken once for a held one: while it is held,
  // only this run changes it.
  FileStatus statusOf(const std::string& folder);
  // Makes the folder's entries durable, through the held handle where it is
  // held; a folder that cannot be opened has nothing to sync it by.
  void sync(const std::string& folder);

 private:
  struct Held;
  struct Found;
  static void refuseOneFileTwice(const std::vector<Found>& found);
  Held* find(const FileStatus& status);
  Held& hold(const std::string& path, std::vector<std::string> wanted);
  std::optional<Target> takeLook(const std::string& name);
  // Whether the current folder's listing shows that `name` is not there.
  bool unlisted(const std::string& name) const;
  void lock(Held& held);
  void sweep(const Held& held, const Target& target, const std::vector<FileStatus>& files);

  FilePlatform& platform_;
  std::vector<std::string> names_;  // the run's, backups among them
  std::vector<std::string> backups_;
  std::vector<std::unique_ptr<Held>> held_;
  // The looks made when the Folder was made, by name, each taken once.
  std::vector<std::pair<std::string, Target>> looks_;
};

}  // namespace textio
