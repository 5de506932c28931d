#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform.hpp"

namespace testing_support {

// An hour on the fake's clock, which counts nanoseconds.
inline constexpr std::int64_t kHour = 3600LL * 1000 * 1000 * 1000;

// The calls of the platform seam, for counting, hooks and faults. A sync
// of a folder counts as folderSync, not as sync.
enum class Primitive {
  lookAt,
  readLink,
  metadataAt,
  mayWrite,
  open,
  create,
  rename,
  exchange,
  link,
  remove,
  readAt,
  writeAt,
  truncate,
  sync,
  folderSync,
  status,
  tryLock,
  metadata,
  applyMetadata,
  list,
  close,
  pause,
  count
};

const char* primitiveName(Primitive primitive);
void PrintTo(Primitive primitive, std::ostream* out);

// Whether the signals that end a run from outside are held now (SIGTERM
// blocked in the process's mask); false on Windows.
bool signalsHeld();

// A file system in memory behind the platform seam, with the quirks of the
// real ones a game folder lives on as plain knobs, so that every way and
// every failure of the replacement rule can be reached without root.
// Paths are relative to the current folder "." (or absolute), and no call
// follows a link, in the last part of a path or before it: links are the
// rule's to follow.
class FakePlatform final : public textio::FilePlatform {
 public:
  using Kind = textio::FileStatus::Kind;
  static constexpr std::int64_t kForever = INT64_MAX;
  static constexpr const char* kRefusal = "Operation not permitted";

  // One file, folder, link or device; names share it as hard links do.
  struct Node {
    Kind kind = Kind::regular;
    std::uint64_t device = 1;  // a new name's node takes its folder's
    std::uint64_t inode = 0;
    std::string bytes;  // a link's text for a link
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0644;
    std::uint64_t links = 0;
    std::map<std::string, std::string> attributes;
    std::int64_t changed = 0;
    std::int64_t modified = 0;
    bool dirty = false;  // written (or, for a folder, its names changed) since its sync
    int openHandles = 0;
    const void* lockHolder = nullptr;
    std::int64_t heldElsewhereUntil = 0;  // another process's lock, until that time
    bool appendOnly = false;              // a folder whose names are never renamed or removed
    // An overlay's lower layer: the first open for writing copies the file
    // up, and its names then lead to a new file (a new number, the same
    // bytes, length and data time).
    bool lowerLayer = false;
  };

  FakePlatform();
  ~FakePlatform() override;

  // The folder, made by the test: what is there, and what happens.
  Node& addFile(const std::string& path, const std::string& bytes, std::uint32_t mode = 0644);
  Node& addFolder(const std::string& path, std::uint32_t mode = 0755);
  Node& addLink(const std::string& path, const std::string& text);
  Node& addOther(const std::string& path);                             // a device node or FIFO
  void addName(const std::string& existing, const std::string& path);  // a hard link
  // Writes the file as another program would: the same file, new bytes.
  void writeFile(const std::string& path, const std::string& bytes);
  // Puts another file under `path`, as another program's rename would.
  Node& swapIn(const std::string& path, const std::string& bytes);
  Node* find(const std::string& path);
  std::string bytesOf(const std::string& path);
  std::vector<std::string> namesIn(const std::string& folder = ".") const;
  // Names in the folder that look like a temporary sibling of `name`.
  std::vector<std::string> temporariesOf(const std::string& name,
                                         const std::string& folder = ".") const;
  // Advances the clock, as every change does by a little.
  std::int64_t tick(std::int64_t nanoseconds = 1000);

  // Makes the `nth` call (from 1) of `primitive` throw TextIoError (remove:
  // give false) as the system would.
  void failAt(Primitive primitive, int nth);
  // Runs `action` just before the `nth` call of `primitive` does anything.
  void at(Primitive primitive, int nth, std::function<void(const std::string& path)> action);
  int calls(Primitive primitive) const { return counts_[static_cast<std::size_t>(primitive)]; }

  struct Call {
    Primitive primitive;
    std::string path;
    bool failed;
    bool signalsHeld;  // at the call, before any hook ran
  };
  std::vector<Call> log;
  // The calls of `primitive` in the log, in order.
  std::vector<Call> callsOf(Primitive primitive) const;
  std::vector<std::pair<std::string, bool>> created;  // create's path and ownerOnly
  int renamesDone = 0;
  bool renamedWhileOpen = false;  // the file a rename replaced was still open
  bool renamedUnsynced = false;   // the file renamed into place was not synced
  bool faultInjected = false;

  // The run.
  std::uint32_t runUser = 0;
  std::uint32_t runGroup = 0;
  std::uint32_t umask = 022;
  std::int64_t clock = 1'800'000'000'000'000'000;

  // Quirks of real file systems.
  bool ignoresCase = false;                  // exFAT, NTFS: a look-up finds any case
  bool ignoresChmod = false;                 // bindfs --chmod-ignore
  bool ignoresChown = false;                 // chown does nothing, with no error
  std::optional<std::uint32_t> forcedOwner;  // bindfs --force-user: every file shows that owner
  bool noOwners = false;                     // FAT: chown refused, every file shows the run's user
  bool noXattrs = false;                     // no extended attributes, setting one fails
  bool folderAddsDefaultAcl = false;         // new files get "system.posix_acl_access"
  bool defaultAclStays = false;              // ... which cannot be removed
  bool writeClearsSetId = false;             // a write drops mode 06000, as the kernel does
  bool writeClearsCapability = false;        // a write drops "security.capability"
  std::set<std::string> refuseCreateIn;      // folders that refuse new names
  std::set<std::string> unreadable;          // folders that may be passed and written, not opened
  bool refuseRename = false;                 // EBUSY or EXDEV
  bool noExchange = false;                   // FUSE, a share: names cannot be swapped
  bool noLinks = false;                      // FAT: a file has one name
  bool truncateToSameSizeRefused = false;    // FAT: truncate to the current size fails
  bool noLocks = false;
  bool readBackZeros = false;    // fusefat: unsynced data reads back as zeros
  bool mayWriteUnknown = false;  // no faccessat2: only an open tells

  textio::FileStatus lookAt(const std::string& path) override;
  std::string readLink(const std::string& path) override;
  textio::Metadata metadataAt(const std::string& path, const textio::FileStatus& status) override;
  textio::Outcome mayWrite(const std::string& path) override;
  textio::Outcome open(const std::string& path, Access access,
                       std::unique_ptr<textio::PlatformFile>& opened) override;
  textio::Outcome create(const std::string& path, Protection protection,
                         std::unique_ptr<textio::PlatformFile>& created) override;
  textio::Outcome rename(const std::string& from, const std::string& to) override;
  textio::Outcome exchange(const std::string& a, const std::string& b) override;
  textio::Outcome link(const std::string& from, const std::string& to) override;
  bool remove(const std::string& path) noexcept override;
  std::uint32_t user() override { return runUser; }
  std::int64_t now() override { return clock; }
  void pause(int milliseconds) override;

  // For the files it opens.
  void enter(Primitive primitive, const std::string& path);
  textio::FileStatus statusOf(const Node& node) const;
  textio::Metadata metadataOf(const Node& node) const;
  void changed(Node& node, bool data);
  void wrote(Node& node);

 private:
  using Entry = std::shared_ptr<Node>;
  std::map<std::string, Entry>::iterator locate(const std::string& path);
  Node& place(const std::string& path, Entry node);
  void drop(std::map<std::string, Entry>::iterator where);
  bool inAppendOnly(const std::string& path);
  Entry make(Kind kind);
  Entry copyUp(const Entry& lower);

  std::map<std::string, Entry> entries_;
  std::uint64_t nextInode_ = 100;
  int counts_[static_cast<std::size_t>(Primitive::count)] = {};
  std::map<std::pair<Primitive, int>, std::function<void(const std::string&)>> hooks_;
  std::set<std::pair<Primitive, int>> faults_;
};

// The form of a path the fake keys its entries by: "./a//b" is "a/b", ""
// is ".".
std::string normalPath(const std::string& path);
std::string parentOf(const std::string& path);

}  // namespace testing_support
