/*
 * Keeps a file system in memory, as a map from normalized paths to shared nodes, and answers a
 * platform layer's calls from it, with faults and oddities switched on by fields. Calls that have
 * a Primitive first pass through enter(), which counts and logs them, runs a hook and may throw.
 * They then find nodes with locate(), while place() and drop() add and take away names and keep
 * link counts and the parent folder's times right. Open handles share the node, so they outlast
 * its name. Time is a counter moved by tick() and pause(), not the real clock.
 */
#include "fake_platform.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <ostream>
#include <stdexcept>

#ifndef _WIN32
#include <csignal>
#endif

#include "text_io_error.hpp"

namespace testing_support {

using textio::FileStatus;
using textio::Metadata;
using textio::Outcome;
using textio::PlatformFile;
using textio::TextIoError;

namespace {

// Indexed by the value of a Primitive, so the names must stand in the order of the enumerators;
// the assertion below checks only how many there are.
constexpr const char* kNames[] = {"lookAt", "readLink", "metadataAt", "mayWrite",      "open",
                                  "create", "rename",   "exchange",   "link",          "remove",
                                  "readAt", "writeAt",  "truncate",   "sync",          "folderSync",
                                  "status", "tryLock",  "metadata",   "applyMetadata", "list",
                                  "close",  "pause"};
static_assert(std::size(kNames) == static_cast<std::size_t>(Primitive::count));

constexpr const char* kDefaultAcl = "system.posix_acl_access";
constexpr const char* kCapability = "security.capability";

// The sizes are compared first because this form of std::equal would read past the end of a
// shorter b. The casts matter because tolower is undefined for negative char values.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lastPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A handle on a node. It shares ownership, so the bytes stay reachable after the name is dropped
// or given to another node, and it counts itself in openHandles, which rename() and exchange()
// read. It holds the platform by reference, so the platform must outlive it.
class FakeFile final : public PlatformFile {
 public:
  using Node = FakePlatform::Node;

  FakeFile(FakePlatform& fake, std::shared_ptr<Node> node, std::string name, bool writable)
      : PlatformFile(std::move(name)), fake_(fake), node_(std::move(node)), writable_(writable) {
    ++node_->openHandles;
  }
  ~FakeFile() override {
    // After close() the handle has already been given back; a second release would count
    // openHandles down twice.
    if (!closed_) release();
  }

  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    begin(Primitive::readAt);
    if (node_->kind == FakePlatform::Kind::folder) {
      throw TextIoError("cannot read", name(), "Is a directory");
    }
    const std::string& bytes = node_->bytes;
    // Reading at or past the end gives 0, and a read across it is cut short: with 10 bytes, offset
    // 8 and size 5 give 2.
    const std::size_t count =
        offset >= bytes.size()
            ? 0
            : std::min<std::size_t>(size, bytes.size() - static_cast<std::size_t>(offset));
    for (std::size_t i = 0; i < count; ++i) {
      // With readBackZeros, bytes not yet synced read as zeros while the count stays right; sync()
      // clears dirty and the real bytes show again.
      buffer[i] =
          fake_.readBackZeros && node_->dirty ? '\0' : bytes[static_cast<std::size_t>(offset) + i];
    }
    return count;
  }

  void writeAt(std::uint64_t offset, const char* data, std::size_t size) override {
    begin(Primitive::writeAt);
    if (!writable_) throw TextIoError("cannot write", name(), "Bad file descriptor");
    std::string& bytes = node_->bytes;
    // A write past the end fills the gap with zeros: 2 bytes written at offset 5 of a 3-byte file
    // make it 7 long, with zeros at 3 and 4.
    if (bytes.size() < offset + size) bytes.resize(static_cast<std::size_t>(offset) + size, '\0');
    std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    fake_.wrote(*node_);
  }

  void truncate(std::uint64_t size) override {
    begin(Primitive::truncate);
    if (!writable_) throw TextIoError("cannot write", name(), "Bad file descriptor");
    // Compared before the resize, so that only a call that would leave the size as it is gets
    // refused.
    if (fake_.truncateToSameSizeRefused && size == node_->bytes.size()) {
      throw TextIoError("cannot write", name(), FakePlatform::kRefusal);
    }
    node_->bytes.resize(static_cast<std::size_t>(size), '\0');
    fake_.wrote(*node_);
  }

  void startWriteOut() noexcept override {}

  void sync() override {
    // Syncing a folder counts as a primitive of its own, so a test can make it fail apart from the
    // sync of a file.
    begin(node_->kind == FakePlatform::Kind::folder ? Primitive::folderSync : Primitive::sync);
    node_->dirty = false;
  }

  FileStatus status() override {
    begin(Primitive::status);
    return fake_.statusOf(*node_);
  }

  Outcome tryLock() override {
    begin(Primitive::tryLock);
    // Succeeds without recording a holder, so two handles can both believe they have the lock.
    if (fake_.noLocks) return Outcome::done();
    const Outcome busy = Outcome::refused("Resource temporarily unavailable");
    // A lock held elsewhere lapses as the fake clock advances, so a caller that retries after
    // pause() can get it in the end.
    if (node_->heldElsewhereUntil > fake_.clock) return busy;
    // A handle that already holds the lock may take it again; only another handle's lock makes the
    // node busy.
    if (node_->lockHolder != nullptr && node_->lockHolder != this) return busy;
    node_->lockHolder = this;
    return Outcome::done();
  }

  Metadata metadata() override {
    begin(Primitive::metadata);
    return fake_.metadataOf(*node_);
  }

  // The order matters: a change of owner clears the set-id bits and the capability, and the later
  // steps put them back from what is wanted. A wanted mode of 04755 would otherwise end as 0755.
  // The result is what the node shows afterwards, which can differ from the request when a switch
  // ignores part of it.
  Metadata applyMetadata(const Metadata& wanted) override {
    begin(Primitive::applyMetadata);
    Node& node = *node_;
    const Metadata now = fake_.metadataOf(node);
    if (now.owner != wanted.owner || now.group != wanted.group) {
      if (!fake_.noOwners && !fake_.ignoresChown && !fake_.forcedOwner) {
        node.owner = wanted.owner;
        node.group = wanted.group;
        // As the kernel does on a chown.
        node.mode &= ~06000u;
        node.attributes.erase(kCapability);
      }
      // The change time moves even where a switch made the change of owner do nothing.
      fake_.changed(node, false);
    }
    if (!fake_.noXattrs) {
      std::map<std::string, std::string> next(wanted.attributes.begin(), wanted.attributes.end());
      // With defaultAclStays, an ACL already on the node survives although the wanted attributes
      // leave it out; the assignment below would otherwise drop it.
      if (fake_.defaultAclStays && node.attributes.count(kDefaultAcl) != 0 &&
          next.count(kDefaultAcl) == 0) {
        next[kDefaultAcl] = node.attributes[kDefaultAcl];
      }
      node.attributes = next;
    }
    if (!fake_.ignoresChmod) node.mode = wanted.mode & 07777;
    fake_.changed(node, false);
    return fake_.metadataOf(node);
  }

  void list(const std::function<void(std::string_view)>& visit) override {
    begin(Primitive::list);
    if (node_->kind != FakePlatform::Kind::folder) {
      throw TextIoError("cannot read", name(), "Not a directory");
    }
    // namesIn() gives a copy of the names, so visit may add or remove entries while this loop
    // runs.
    for (const std::string& entry : fake_.namesIn(name())) visit(entry);
  }

  void close() override {
    begin(Primitive::close);
    release();
    closed_ = true;
  }

 private:
  // The call is counted and logged before the check for a closed handle. A fault injected into
  // close() is thrown here, before release(), so the handle is still open and the destructor gives
  // it back.
  void begin(Primitive primitive) {
    fake_.enter(primitive, name());
    if (closed_) throw TextIoError("cannot use", name(), "Bad file descriptor");
  }
  void release() {
    --node_->openHandles;
    // Closing a handle frees only a lock it holds itself; one held through another handle of the
    // same node stays.
    if (node_->lockHolder == this) node_->lockHolder = nullptr;
  }

  FakePlatform& fake_;
  std::shared_ptr<Node> node_;
  bool writable_;
  bool closed_ = false;
};

}  // namespace

const char* primitiveName(Primitive primitive) {
  return kNames[static_cast<std::size_t>(primitive)];
}

void PrintTo(Primitive primitive, std::ostream* out) { *out << primitiveName(primitive); }

// Tells whether SIGTERM is blocked, which enter() stores with each logged call. A null set makes
// sigprocmask report the mask without changing it.
bool signalsHeld() {
#ifdef _WIN32
  return false;
#else
  sigset_t now;
  sigemptyset(&now);
  ::sigprocmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGTERM) == 1;
#endif
}

// Drops empty and "." parts, so that one place has one key in the map: "a//./b/" becomes "a/b", ""
// becomes "." and "/" stays. A ".." is kept as an ordinary part, not resolved.
std::string normalPath(const std::string& path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::string result;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") result += (result.empty() ? "" : "/") + part;
    start = end + 1;
  }
  if (absolute) return "/" + result;
  return result.empty() ? "." : result;
}

// "a/b" gives "a", a bare "a" gives "." and "/a" gives "/". The parent of "." is "." itself, which
// namesIn() has to allow for.
std::string parentOf(const std::string& path) {
  const std::string normal = normalPath(path);
  const auto slash = normal.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : normal.substr(0, slash);
}

// The working folder is entered by hand, with its link count, because place() demands a parent
// folder that already exists.
FakePlatform::FakePlatform() {
  Entry here = make(Kind::folder);
  here->mode = 0755;
  here->links = 1;
  entries_["."] = here;
}

FakePlatform::~FakePlatform() = default;

// Makes a node that no path leads to yet; place() gives it a name and a device. The owner is read
// from runUser and runGroup now, so changing them later leaves existing nodes alone.
FakePlatform::Entry FakePlatform::make(Kind kind) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->inode = nextInode_++;
  node->owner = runUser;
  node->group = runGroup;
  node->changed = node->modified = tick();
  return node;
}

// An exact match wins; only then does ignoresCase search the whole map. The key found may
// therefore be spelled differently from the path asked for.
std::map<std::string, FakePlatform::Entry>::iterator FakePlatform::locate(const std::string& path) {
  const std::string normal = normalPath(path);
  auto found = entries_.find(normal);
  if (found != entries_.end() || !ignoresCase) return found;
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
    if (sameIgnoringCase(entry->first, normal)) return entry;
  }
  return entries_.end();
}

// Gives a node a name. A missing parent or a name already there is a mistake in the test's own
// setup, hence logic_error and not TextIoError; the primitives check for a taken name before they
// come here.
FakePlatform::Node& FakePlatform::place(const std::string& path, Entry node) {
  auto parent = locate(parentOf(path));
  if (parent == entries_.end() || parent->second->kind != Kind::folder) {
    throw std::logic_error("no folder for " + path);
  }
  if (entries_.count(normalPath(path)) != 0) throw std::logic_error(path + " is there");
  entries_[normalPath(path)] = node;
  // Only a node's first name sets its device, from the folder; further hard links leave it alone.
  // A renamed file with a single name has dropped to 0 links by now, so it takes the device of its
  // new folder.
  if (node->links++ == 0) node->device = parent->second->device;
  parent->second->dirty = true;
  changed(*parent->second, true);
  return *node;
}

void FakePlatform::drop(std::map<std::string, Entry>::iterator where) {
  --where->second->links;
  changed(*where->second, false);
  // The parent is looked up before the erase, which destroys the key where->first. Erasing from a
  // map leaves iterators to other entries valid, so parent can still be used after it.
  auto parent = locate(parentOf(where->first));
  entries_.erase(where);
  if (parent != entries_.end()) {
    parent->second->dirty = true;
    changed(*parent->second, true);
  }
}

bool FakePlatform::inAppendOnly(const std::string& path) {
  const Node* folder = find(parentOf(path));
  return folder != nullptr && folder->appendOnly;
}

std::int64_t FakePlatform::tick(std::int64_t nanoseconds) { return clock += nanoseconds; }

// Every change moves the change time, but only a change of data moves the modification time as
// well, and both then get the same stamp.
void FakePlatform::changed(Node& node, bool data) {
  node.changed = tick();
  if (data) node.modified = node.changed;
}

// Shared by writeAt() and truncate(). The node stays dirty until a sync, which is how rename()
// notices a file moved into place too early.
void FakePlatform::wrote(Node& node) {
  node.dirty = true;
  if (writeClearsSetId) node.mode &= ~06000u;
  if (writeClearsCapability) node.attributes.erase(kCapability);
  changed(node, true);
}

// The switches apply only to what is reported; the node keeps its own values. noOwners takes
// precedence over forcedOwner.
FileStatus FakePlatform::statusOf(const Node& node) const {
  FileStatus status;
  status.kind = node.kind;
  status.device = node.device;
  status.inode = node.inode;
  status.owner = noOwners ? runUser : forcedOwner.value_or(node.owner);
  status.group = noOwners ? runGroup : node.group;
  status.mode = node.mode & 07777;
  status.links = node.links;
  status.appendOnly = node.kind == Kind::folder && node.appendOnly;
  status.size = node.bytes.size();
  status.changed = node.changed;
  status.modified = node.modified;
  return status;
}

Metadata FakePlatform::metadataOf(const Node& node) const {
  // Built on statusOf() so that both reports show the same owner, group and mode under the
  // switches.
  const FileStatus status = statusOf(node);
  Metadata metadata;
  metadata.owner = status.owner;
  metadata.group = status.group;
  metadata.mode = status.mode;
  if (!noXattrs) metadata.attributes.assign(node.attributes.begin(), node.attributes.end());
  return metadata;
}

// Calls are numbered from 1 for each primitive: failAt(Primitive::rename, 2) lets the first rename
// pass and throws at the second. The hook runs before the fault and before the primitive looks at
// the tree, so it can change files at just that moment.
void FakePlatform::enter(Primitive primitive, const std::string& path) {
  const int nth = ++counts_[static_cast<std::size_t>(primitive)];
  // An index, not a reference, because a hook may call other primitives, which append to the log
  // and can move its entries.
  const std::size_t index = log.size();
  log.push_back({primitive, path, false, signalsHeld()});
  const auto hook = hooks_.find({primitive, nth});
  if (hook != hooks_.end()) hook->second(path);
  if (faults_.count({primitive, nth}) != 0) {
    log[index].failed = true;
    faultInjected = true;
    throw TextIoError(std::string("cannot ") + primitiveName(primitive), path,
                      "Input/output error");
  }
}

std::vector<FakePlatform::Call> FakePlatform::callsOf(Primitive primitive) const {
  std::vector<Call> found;
  std::copy_if(log.begin(), log.end(), std::back_inserter(found),
               [&](const Call& call) { return call.primitive == primitive; });
  return found;
}

void FakePlatform::failAt(Primitive primitive, int nth) { faults_.insert({primitive, nth}); }

void FakePlatform::at(Primitive primitive, int nth,
                      std::function<void(const std::string& path)> action) {
  // A second action for the same call replaces the first.
  hooks_[{primitive, nth}] = std::move(action);
}

FakePlatform::Node& FakePlatform::addFile(const std::string& path, const std::string& bytes,
                                          std::uint32_t mode) {
  Entry node = make(Kind::regular);
  node->bytes = bytes;
  node->mode = mode;
  return place(path, node);
}

FakePlatform::Node& FakePlatform::addFolder(const std::string& path, std::uint32_t mode) {
  Entry node = make(Kind::folder);
  node->mode = mode;
  return place(path, node);
}

FakePlatform::Node& FakePlatform::addLink(const std::string& path, const std::string& text) {
  Entry node = make(Kind::link);
  node->bytes = text;
  node->mode = 0777;
  return place(path, node);
}

FakePlatform::Node& FakePlatform::addOther(const std::string& path) {
  Entry node = make(Kind::other);
  return place(path, node);
}

// Both paths share one node, as hard links do, so a write through either shows in both and the
// link count goes up.
void FakePlatform::addName(const std::string& existing, const std::string& path) {
  auto found = locate(existing);
  if (found == entries_.end()) throw std::logic_error("no file " + existing);
  place(path, found->second);
}

// Changes a file behind the caller's back: nothing is counted or logged, and the same node is
// kept, so open handles see the new bytes. It bypasses wrote(), so the dirty flag and set-id bits
// stay as they were.
void FakePlatform::writeFile(const std::string& path, const std::string& bytes) {
  Node* node = find(path);
  if (node == nullptr) {
    addFile(path, bytes);
    return;
  }
  node->bytes = bytes;
  changed(*node, true);
}

// Unlike writeFile(), this puts a new node with a new inode at the path; handles opened earlier
// stay with the old one.
FakePlatform::Node& FakePlatform::swapIn(const std::string& path, const std::string& bytes) {
  auto found = locate(path);
  if (found != entries_.end()) drop(found);
  return addFile(path, bytes);
}

FakePlatform::Node* FakePlatform::find(const std::string& path) {
  auto found = locate(path);
  return found == entries_.end() ? nullptr : found->second.get();
}

std::string FakePlatform::bytesOf(const std::string& path) {
  Node* node = find(path);
  if (node == nullptr) throw std::logic_error("no file " + path);
  return node->bytes;
}

std::vector<std::string> FakePlatform::namesIn(const std::string& folder) const {
  const std::string normal = normalPath(folder);
  std::vector<std::string> names;
  for (const auto& [path, node] : entries_) {
    // Direct children only. The "." entry has to be left out because it is its own parent.
    if (path != normal && path != "." && parentOf(path) == normal) names.push_back(lastPart(path));
  }
  return names;
}

std::vector<std::string> FakePlatform::temporariesOf(const std::string& name,
                                                     const std::string& folder) const {
  std::vector<std::string> found;
  for (const std::string& entry : namesIn(folder)) {
    // Searching backwards from position 0 tests for a prefix: for "a.txt", "a.txt.tmp-1" matches
    // and "ba.txt.tmp-1" does not.
    if (entry.rfind(name + ".tmp-", 0) == 0) found.push_back(entry);
  }
  return found;
}

// A missing path is an answer here, a default FileStatus, and not an error. A link is not
// followed: its own status is given.
FileStatus FakePlatform::lookAt(const std::string& path) {
  enter(Primitive::lookAt, path);
  auto found = locate(path);
  return found == entries_.end() ? FileStatus{} : statusOf(*found->second);
}

std::string FakePlatform::readLink(const std::string& path) {
  enter(Primitive::readLink, path);
  auto found = locate(path);
  if (found == entries_.end()) throw TextIoError("cannot open", path, "No such file or directory");
  if (found->second->kind != Kind::link) throw TextIoError("cannot open", path, "Invalid argument");
  return found->second->bytes;
}

Metadata FakePlatform::metadataAt(const std::string& path, const FileStatus& status) {
  enter(Primitive::metadataAt, path);
  auto found = locate(path);
  if (found == entries_.end())
    throw TextIoError("cannot replace", path, "No such file or directory");
  Metadata metadata = metadataOf(*found->second);
  // Owner, group and mode come from the status the caller took earlier; only the attributes are
  // read from the node now.
  metadata.owner = status.owner;
  metadata.group = status.group;
  metadata.mode = status.mode;
  return metadata;
}

Outcome FakePlatform::mayWrite(const std::string& path) {
  enter(Primitive::mayWrite, path);
  if (locate(path) == entries_.end()) {
    throw TextIoError("cannot open", path, "No such file or directory");
  }
  return mayWriteUnknown ? Outcome::unknown() : Outcome::done();
}

// As an overlay's copy-up: every name of the lower file leads to the upper
// one from now on, while handles opened before keep the lower one.
FakePlatform::Entry FakePlatform::copyUp(const Entry& lower) {
  // The copy starts without handles or a lock, since those belong to the lower node, and its new
  // inode lets a caller see that the file is no longer the same one.
  auto upper = std::make_shared<Node>(*lower);
  upper->inode = nextInode_++;
  upper->openHandles = 0;
  upper->lockHolder = nullptr;
  upper->lowerLayer = false;
  upper->changed = tick();
  // Every hard link moves over together. The argument must not refer to an entry of this map: the
  // loop would overwrite it and miss the names that follow.
  for (auto& [path, node] : entries_) {
    if (node == lower) node = upper;
  }
  return upper;
}

Outcome FakePlatform::open(const std::string& path, Access access,
                           std::unique_ptr<PlatformFile>& opened) {
  enter(Primitive::open, path);
  auto found = locate(path);
  if (found == entries_.end()) throw TextIoError("cannot open", path, "No such file or directory");
  Entry node = found->second;
  if (node->kind == Kind::link) {
    throw TextIoError("cannot open", path, "Too many levels of symbolic links");
  }
  if (access == Access::folder) {
    if (node->kind != Kind::folder) throw TextIoError("cannot open", path, "Not a directory");
    // Tested with the key as stored, which can differ in case from the path asked for.
    if (unreadable.count(found->first) != 0) return Outcome::refused("Permission denied");
  } else if (node->kind == Kind::folder && access == Access::readWrite) {
    // Without write access a folder does open as a file, and readAt() refuses it afterwards.
    throw TextIoError("cannot open", path, "Is a directory");
  }
  // Only opening for writing copies up, so a handle opened earlier for reading keeps the lower
  // node and its old bytes.
  if (access == Access::readWrite && node->lowerLayer) node = copyUp(node);
  opened = std::make_unique<FakeFile>(*this, node, path, access == Access::readWrite);
  return Outcome::done();
}

Outcome FakePlatform::create(const std::string& path, Protection protection,
                             std::unique_ptr<PlatformFile>& made) {
  enter(Primitive::create, path);
  const bool ownerOnly = protection == Protection::ownerOnly;
  // Recorded before the checks, so attempts that are refused or find the name taken are listed
  // too.
  created.emplace_back(path, ownerOnly);
  auto folder = locate(parentOf(path));
  if (folder == entries_.end())
    throw TextIoError("cannot create", path, "No such file or directory");
  if (refuseCreateIn.count(folder->first) != 0) return Outcome::refused(kRefusal);
  if (locate(path) != entries_.end()) return Outcome::taken();
  Entry node = make(Kind::regular);
  // A umask of 022 turns 0666 into 0644; an owner-only file is 0600 whatever the umask.
  node->mode = ownerOnly ? 0600 : 0666 & ~umask;
  if (folderAddsDefaultAcl && !noXattrs) node->attributes[kDefaultAcl] = "default";
  place(path, node);
  made = std::make_unique<FakeFile>(*this, node, path, true);
  return Outcome::done();
}

Outcome FakePlatform::rename(const std::string& from, const std::string& to) {
  enter(Primitive::rename, to);
  if (refuseRename || inAppendOnly(from) || inAppendOnly(to)) return Outcome::refused(kRefusal);
  auto source = locate(from);
  if (source == entries_.end())
    throw TextIoError("cannot replace", to, "No such file or directory");
  // This copy keeps the node alive between drop() and place(), when no name may lead to it.
  Entry moving = source->second;
  auto target = locate(to);
  if (target != entries_.end()) {
    // When both names already lead to one file, POSIX has rename succeed and leave both; nothing
    // is counted in renamesDone.
    if (target->second == moving) return Outcome::done();
    if (target->second->kind == Kind::folder)
      throw TextIoError("cannot replace", to, "Is a directory");
    // Noted for the test to check, not refused: the rename goes on, and open handles keep the
    // replaced node.
    if (target->second->openHandles > 0) renamedWhileOpen = true;
    drop(target);
  }
  if (moving->dirty) renamedUnsynced = true;
  drop(locate(from));
  place(to, moving);
  ++renamesDone;
  return Outcome::done();
}

Outcome FakePlatform::exchange(const std::string& a, const std::string& b) {
  enter(Primitive::exchange, b);
  // Unknown sets a platform that lacks the call apart from one that refuses this exchange.
  if (noExchange) return Outcome::unknown();
  if (refuseRename || inAppendOnly(a) || inAppendOnly(b)) return Outcome::refused(kRefusal);
  auto first = locate(a);
  auto second = locate(b);
  if (first == entries_.end() || second == entries_.end())
    throw TextIoError("cannot replace", b, "No such file or directory");
  // Open handles are checked on b and unsynced data on a, so a is treated as the new file and b as
  // the one it replaces.
  if (second->second->openHandles > 0) renamedWhileOpen = true;
  if (first->second->dirty) renamedUnsynced = true;
  // The nodes trade places under unchanged keys, so link counts stay as they are and drop() and
  // place() are not needed. The parent folders are therefore marked below.
  std::swap(first->second, second->second);
  for (auto* entry : {&first->second, &second->second}) changed(**entry, false);
  for (const std::string& path : {a, b}) {
    if (Node* folder = find(parentOf(path))) {
      folder->dirty = true;
      changed(*folder, true);
    }
  }
  ++renamesDone;
  return Outcome::done();
}

Outcome FakePlatform::link(const std::string& from, const std::string& to) {
  enter(Primitive::link, to);
  if (noLinks || inAppendOnly(to)) return Outcome::refused(kRefusal);
  auto source = locate(from);
  if (source == entries_.end() || source->second->kind != Kind::regular) {
    return Outcome::refused("No such file or directory");
  }
  // An existing target is reported as taken and left untouched, where rename() would replace it.
  if (locate(to) != entries_.end()) return Outcome::taken();
  Entry node = source->second;
  place(to, node);
  return Outcome::done();
}

// An injected fault is thrown inside enter() and caught here, so it shows as a plain false, though
// the call is still counted and logged. Folders are not removed.
bool FakePlatform::remove(const std::string& path) noexcept {
  try {
    enter(Primitive::remove, path);
    auto found = locate(path);
    if (found == entries_.end() || found->second->kind == Kind::folder) return false;
    if (inAppendOnly(path)) return false;
    drop(found);
    return true;
  } catch (...) {
    return false;
  }
}

void FakePlatform::pause(int milliseconds) {
  enter(Primitive::pause, "");
  // Nothing sleeps: the clock, in nanoseconds, jumps ahead, so pause(5) adds 5,000,000.
  clock += static_cast<std::int64_t>(milliseconds) * 1'000'000;
}

}  // namespace testing_support
