#include "file_platform_win32.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "file_platform.hpp"
#include "file_system.hpp"
#include "text_io_error.hpp"

namespace textio {

namespace detail {
ReplaceFileFunction replaceFileFunction = ::ReplaceFileW;
}  // namespace detail

namespace {

constexpr std::size_t kMaxPath = 32768;
constexpr int kMaxNameAttempts = 100;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes a file carries from one copy to the next; the rest
// (folder, compressed, sparse, reparse point) belong to how it is stored.
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Windows counts file times in 100 ns steps from 1601.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000LL;

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
  return result;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
  return result;
}

// The system's own wording, without the full stop and line end it ends in.
std::string windowsReason(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
      nullptr);
  std::string reason = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                             reason.back() == '.' || reason.back() == ' ')) {
    reason.pop_back();
  }
  return reason;
}

[[noreturn]] void fail(const char* operation, const std::string& name,
                       DWORD error = ::GetLastError()) {
  throw TextIoError(operation, name, windowsReason(error));
}

// Why the latest refused call was refused, in the system's words.
std::string gLastRefusal;

Outcome refusedFor(DWORD error) {
  gLastRefusal = windowsReason(error);
  return Outcome::refused;
}

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The file's own protection or the file system says no; another way may do.
bool isRefusal(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_WRITE_PROTECT || error == ERROR_NOT_SUPPORTED;
}

std::int64_t nanosecondsSince1970(std::int64_t ticks) {
  return (ticks - kTicksFrom1601To1970) * 100;
}

std::int64_t ticksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept {
    return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
  }
  HANDLE release() noexcept {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  bool close() noexcept {
    if (!*this) return true;
    const bool closed = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Opens the name itself, a link not followed, asking no access: enough to
// look at it, and allowed where reading it is not.
HANDLE openToLookAt(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A reparse point that stands for another name (a symbolic link, a
// junction); others (deduplicated or cloud files) hold their own data.
bool isNameSurrogate(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return IsReparseTagNameSurrogate(tag.ReparseTag);
}

FileStatus statusOf(HANDLE handle, const std::string& name) {
  FileStatus status;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    status.kind = FileStatus::Kind::other;
    return status;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) fail("cannot open", name);
  const DWORD attributes = information.dwFileAttributes;
  if (isNameSurrogate(handle, attributes)) {
    status.kind = FileStatus::Kind::link;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.kind = FileStatus::Kind::folder;
  } else {
    status.kind = FileStatus::Kind::regular;
  }
  status.device = information.dwVolumeSerialNumber;
  status.inode =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  status.mode = attributes & kCarriedAttributes;
  status.links = information.nNumberOfLinks;
  status.size =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  status.modified = nanosecondsSince1970(ticksOf(information.ftLastWriteTime));
  // The change time is the one that moves with a rename and with new
  // attributes; the plain call does not give it.
  FILE_BASIC_INFO basic{};
  status.changed = ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
                       ? nanosecondsSince1970(basic.ChangeTime.QuadPart)
                       : status.modified;
  return status;
}

// "\\?\C:\GAME" as "C:\GAME", "\\?\UNC\host\share" as "\\host\share":
// the names that every other call takes.
std::wstring withoutLongPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + path.substr(7);
  if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() >= 6 && path[5] == L':') {
    return path.substr(4);
  }
  return path;
}

std::optional<std::wstring> finalPathOf(HANDLE handle) {
  std::wstring path(kMaxPath, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(
      handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= path.size()) return std::nullopt;
  path.resize(length);
  return withoutLongPrefix(std::move(path));
}

// ReplaceFileW takes no other (Wine's says "Directory name invalid" to a
// relative one).
std::wstring fullPath(const std::wstring& path) {
  std::wstring full(kMaxPath, L'\0');
  const DWORD length =
      ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  return full;
}

std::wstring folderOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring baseNameOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

template <typename Visit>
bool forEachEntry(const std::wstring& folder, Visit visit) {
  std::wstring pattern = folder;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring item = entry.cFileName;
    if (item != L"." && item != L"..") visit(item);
  } while (::FindNextFileW(search, &entry));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  ::SetLastError(error);
  return error == ERROR_NO_MORE_FILES;
}

// ------------------------------------------------------------ folder locks

// A folder cannot be locked with LockFileEx, so a named mutex stands for it,
// named after the folder's final path: every run that reaches the folder,
// by whatever name, asks for the same one. A mutex is the thread's own,
// and a thread that asks again gets it again; so the names this process
// holds are kept too, for a second holder in one process to be refused.
std::mutex gHeldMutexesGuard;
std::set<std::wstring> gHeldMutexes;

std::wstring mutexNameFor(HANDLE folder, const std::wstring& path) {
  std::wstring key = finalPathOf(folder).value_or(fullPath(path));
  if (!key.empty()) ::CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
  // FNV-1a: object names are short, and may not hold backslashes.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const wchar_t unit : key) {
    hash = (hash ^ static_cast<std::uint16_t>(unit)) * 0x100000001b3ULL;
  }
  wchar_t digits[17];
  for (int i = 15; i >= 0; --i) {
    digits[i] = L"0123456789abcdef"[hash & 0xf];
    hash >>= 4;
  }
  digits[16] = L'\0';
  return std::wstring(L"kazmoran-folder-") + digits;
}

class FolderMutex {
 public:
  FolderMutex() = default;
  FolderMutex(const FolderMutex&) = delete;
  FolderMutex& operator=(const FolderMutex&) = delete;
  ~FolderMutex() { release(); }

  Outcome take(HANDLE folder, const std::wstring& path, const std::string& name) {
    if (mutex_) return Outcome::done;
    const std::wstring key = mutexNameFor(folder, path);
    {
      const std::lock_guard guard(gHeldMutexesGuard);
      if (gHeldMutexes.count(key) != 0) return refusedFor(ERROR_LOCK_VIOLATION);
    }
    // Global, so that runs in other sessions (a service, another login) meet
    // too; another user's mutex cannot be opened, and it lives only while a
    // run of that user holds or asks for it.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, (L"Global\\" + key).c_str());
    if (mutex == nullptr && ::GetLastError() != ERROR_ACCESS_DENIED) {
      mutex = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + key).c_str());
    }
    if (mutex == nullptr) {
      if (::GetLastError() == ERROR_ACCESS_DENIED) return refusedFor(ERROR_LOCK_VIOLATION);
      fail("cannot lock", name);
    }
    Handle held(mutex);
    switch (::WaitForSingleObject(mutex, 0)) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED:  // its holder ended without letting go
        break;
      case WAIT_TIMEOUT:
        return refusedFor(ERROR_LOCK_VIOLATION);
      default:
        fail("cannot lock", name);
    }
    const std::lock_guard guard(gHeldMutexesGuard);
    gHeldMutexes.insert(key);
    key_ = key;
    mutex_ = held.release();
    return Outcome::done;
  }

  void release() noexcept {
    if (mutex_ == nullptr) return;
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
    mutex_ = nullptr;
    const std::lock_guard guard(gHeldMutexesGuard);
    gHeldMutexes.erase(key_);
  }

 private:
  HANDLE mutex_ = nullptr;
  std::wstring key_;
};

// ------------------------------------------------------------ files

class Win32File final : public PlatformFile {
 public:
  Win32File(std::string name, HANDLE handle, bool folder)
      : PlatformFile(std::move(name)), file_(handle), folder_(folder) {}

  std::size_t read(char* buffer, std::size_t size) override {
    DWORD count = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    if (!::ReadFile(file_.get(), buffer, asked, &count, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
      fail("cannot read", name());
    }
    return count;
  }

  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    // A read at an offset moves a synchronous handle's position: put back.
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(file_.get(), LARGE_INTEGER{}, &position, FILE_CURRENT)) {
      fail("cannot read", name());
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    const bool read = ::ReadFile(file_.get(), buffer, asked, &count, &at);
    const DWORD error = ::GetLastError();
    ::SetFilePointerEx(file_.get(), position, nullptr, FILE_BEGIN);
    if (!read) {
      if (error == ERROR_HANDLE_EOF) return 0;
      fail("cannot read", name(), error);
    }
    return count;
  }

  void writeAt(std::uint64_t offset, const char* data, std::size_t size) override {
    while (size > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD count = 0;
      const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
      if (!::WriteFile(file_.get(), data, asked, &count, &at)) fail("cannot write", name());
      if (count == 0) fail("cannot write", name(), ERROR_DISK_FULL);
      data += count;
      size -= count;
      offset += count;
    }
  }

  void truncate(std::uint64_t size) override {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(file_.get(), end, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(file_.get())) {
      fail("cannot write", name());
    }
  }

  void sync() override {
    if (::FlushFileBuffers(file_.get())) return;
    // Windows flushes a folder only for a handle opened to write it, and
    // Wine not at all; its entries are made durable by the calls that
    // change them (MOVEFILE_WRITE_THROUGH).
    if (folder_) return;
    fail("cannot write", name());
  }

  FileStatus status() override { return statusOf(file_.get(), name()); }

  Outcome tryLock() override {
    if (folder_) return mutex_.take(file_.get(), wide(name()), name());
    OVERLAPPED whole{};
    if (::LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                     MAXDWORD, &whole)) {
      return Outcome::done;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return refusedFor(ERROR_LOCK_VIOLATION);
    }
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return Outcome::done;
    fail("cannot lock", name(), error);
  }

  Carried carried() override {
    Carried carried;
    carried.mode = attributes() & kCarriedAttributes;
    return carried;
  }

  bool carry(const Carried& wanted) override {
    FILE_BASIC_INFO basic{};  // times of zero stay as they are
    basic.FileAttributes = wanted.mode & kCarriedAttributes;
    // Attributes of zero would also mean "as they are".
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof basic);
    return carried() == wanted;
  }

  std::vector<std::string> entries() override {
    std::vector<std::string> names;
    if (!forEachEntry(wide(name()),
                      [&](const std::wstring& entry) { names.push_back(narrow(entry)); })) {
      fail("cannot read", name());
    }
    return names;
  }

  void close() override {
    mutex_.release();
    if (!file_.close()) fail("cannot close", name());
  }

 private:
  DWORD attributes() {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file_.get(), FileBasicInfo, &basic, sizeof basic)) {
      fail("cannot open", name());
    }
    return basic.FileAttributes;
  }

  Handle file_;
  bool folder_;
  FolderMutex mutex_;
};

// ------------------------------------------------------------ replacing

// What a name holds, by identity: nothing, a known file, or something
// that cannot be told (then nothing is moved onto or off it).
struct Identity {
  enum class State { missing, known, unknown } state = State::unknown;
  DWORD volume = 0;
  std::uint64_t index = 0;

  bool is(const Identity& other) const noexcept {
    return state == State::known && other.state == State::known && volume == other.volume &&
           index == other.index;
  }
};

Identity identityOf(HANDLE handle) {
  Identity identity;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) return identity;
  identity.state = Identity::State::known;
  identity.volume = information.dwVolumeSerialNumber;
  identity.index =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return identity;
}

bool readOnlyAttributeOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  return ::GetFileInformationByHandle(handle, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

Identity identityAt(const std::wstring& path) {
  Handle file(openToLookAt(path));
  if (!file) {
    Identity identity;
    if (isMissing(::GetLastError())) identity.state = Identity::State::missing;
    return identity;
  }
  return identityOf(file.get());
}

bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Another entry whose name differs from `path`'s only in case: a folder
// that tells case apart (Wine on Linux, a folder marked case-sensitive)
// can hold both.
bool hasCaseTwin(const std::wstring& path) {
  const std::wstring base = baseNameOf(path);
  bool twin = false;
  forEachEntry(folderOf(path), [&](const std::wstring& entry) {
    if (entry != base && equalIgnoringCase(entry, base)) twin = true;
  });
  return twin;
}

std::wstring unusedSiblingOf(const std::wstring& path) {
  for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    LARGE_INTEGER clock{};
    ::QueryPerformanceCounter(&clock);
    std::wstring sibling =
        path + wide(std::string(kTemporaryInfix) +
                    temporaryNameSuffix(static_cast<std::uint64_t>(clock.QuadPart),
                                        ::GetCurrentProcessId(), attempt));
    if (identityAt(sibling).state == Identity::State::missing) return sibling;
  }
  fail("cannot replace", narrow(path), ERROR_FILE_EXISTS);
}

// Errors after which the files are as they were, and a way other than
// replacing may still do.
bool isReplaceRefusal(DWORD error) {
  return isRefusal(error) || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
         error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 ||
         error == ERROR_NOT_SAME_DEVICE;
}

// ReplaceFileW over the existing file `to`, which keeps its security and
// streams. A backup name is always given: without one, a replace that
// fails halfway (ERROR_UNABLE_TO_MOVE_REPLACEMENT) has already removed the
// old file; with one, the old file is at worst under the backup name, and
// goes back.
Outcome replaceExisting(const std::string& from, const std::string& to,
                        const std::wstring& fullFrom, const std::wstring& fullTo) {
  const Identity before = identityAt(fullTo);
  const Identity replacement = identityAt(fullFrom);
  const std::wstring backup = unusedSiblingOf(fullTo);
  if (detail::replaceFileFunction(fullTo.c_str(), fullFrom.c_str(), backup.c_str(),
                                  REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                                  nullptr, nullptr)) {
    ::DeleteFileW(backup.c_str());
    return Outcome::done;
  }
  const DWORD error = ::GetLastError();
  Identity now = identityAt(fullTo);
  const Identity backedUp = identityAt(backup);
  if (now.state == Identity::State::missing && backedUp.is(before)) {
    // The old file went to the backup name and the new one did not follow:
    // the old one goes back, onto nothing (a name that appeared meanwhile,
    // or one differing only in case, is never replaced).
    ::MoveFileExW(backup.c_str(), fullTo.c_str(), MOVEFILE_WRITE_THROUGH);
    now = identityAt(fullTo);
  }
  if (now.is(replacement)) {
    // Done after all, whatever it said.
    if (backedUp.is(before)) ::DeleteFileW(backup.c_str());
    return Outcome::done;
  }
  if (!now.is(before)) {
    const bool oldKept = identityAt(backup).is(before);
    throw TextIoError("cannot replace", to,
                      windowsReason(error) +
                          (oldKept ? "; the old file is now " + narrow(backup) : std::string()) +
                          "; the new one is " + from);
  }
  // The old file is in its place; a backup that is not it (a copy) goes.
  if (backedUp.state == Identity::State::known && !backedUp.is(before) &&
      !backedUp.is(replacement)) {
    ::DeleteFileW(backup.c_str());
  }
  if (isReplaceRefusal(error)) return refusedFor(error);
  fail("cannot replace", to, error);
}

// ------------------------------------------------------------ the platform

class Win32Platform final : public FilePlatform {
 public:
  FileStatus lookAt(const std::string& path) override {
    const std::wstring name = wide(path);
    Handle file(openToLookAt(name));
    if (file) return statusOf(file.get(), path);
    const DWORD error = ::GetLastError();
    if (isMissing(error)) return {};
    // Some files cannot be opened even to look at them (in use by the
    // system); their entry in the folder still tells what they are.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
      const DWORD attributeError = ::GetLastError();
      if (isMissing(attributeError)) return {};
      fail("cannot open", path, error);
    }
    FileStatus status;
    status.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileStatus::Kind::link
                  : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileStatus::Kind::folder
                                                                       : FileStatus::Kind::regular;
    status.mode = data.dwFileAttributes & kCarriedAttributes;
    status.links = 1;
    status.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status.modified = nanosecondsSince1970(ticksOf(data.ftLastWriteTime));
    status.changed = status.modified;
    return status;
  }

  // Where the link leads in the end, so that the file replaced is that one
  // and the link stays a link.
  std::string readLink(const std::string& path) override {
    Handle file(::CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) fail("cannot open", path);
    const auto target = finalPathOf(file.get());
    if (!target) fail("cannot open", path);
    return narrow(*target);
  }

  std::vector<std::string> listFolder(const std::string& path) override {
    std::vector<std::string> names;
    if (!forEachEntry(wide(path),
                      [&](const std::wstring& entry) { names.push_back(narrow(entry)); })) {
      fail("cannot open", path);
    }
    return names;
  }

  // The attributes are all a file carries here, and the look gave them.
  Carried carriedAt(const std::string& /*path*/, const FileStatus& status) override {
    Carried carried;
    carried.mode = status.mode & kCarriedAttributes;
    return carried;
  }

  Outcome mayWrite(const std::string& path, const FileStatus& /*status*/,
                   std::unique_ptr<PlatformFile>& opened) override {
    return openExisting(path, Access::readWrite, opened);
  }

  Outcome openExisting(const std::string& path, Access access,
                       std::unique_ptr<PlatformFile>& opened) override {
    const std::wstring name = wide(path);
    // Others may go on reading, writing or renaming it meanwhile: a board
    // that holds the drop file open does not stop the conversion's read.
    const DWORD rights = access == Access::read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    Handle file(::CreateFileW(name.c_str(), rights, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD error = ::GetLastError();
      // A folder, opened as a file, says "access denied" too.
      const DWORD attributes = ::GetFileAttributesW(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        throw TextIoError("cannot open", path, systemReason(EISDIR));
      }
      if (isRefusal(error)) return refusedFor(error);
      fail("cannot open", path, error);
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
      throw TextIoError("cannot open", path, "not a regular file");
    }
    // Wine keeps the attribute as the Unix write bits, which do not stop
    // root; the file's own protection must hold all the same.
    if (access == Access::readWrite && readOnlyAttributeOf(file.get())) {
      return refusedFor(ERROR_ACCESS_DENIED);
    }
    // The file opened is the one under the name itself, not one a link at
    // the name leads to: opening the link itself would read a cloud or
    // deduplicated file's stub rather than its data.
    Handle itself(openToLookAt(name));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!itself || !::GetFileInformationByHandle(itself.get(), &information)) {
      fail("cannot open", path);
    }
    if (isNameSurrogate(itself.get(), information.dwFileAttributes) ||
        !identityOf(itself.get()).is(identityOf(file.get()))) {
      throw TextIoError("cannot open", path, "not a regular file");
    }
    opened = std::make_unique<Win32File>(path, file.release(), false);
    return Outcome::done;
  }

  Outcome createNew(const std::string& path, bool /*ownerOnly*/,
                    std::unique_ptr<PlatformFile>& created) override {
    // Shared for deletion, so that it can be renamed while open, and removed
    // by the console's control handler. Its protection is the folder's: on
    // Windows the replace gives it the old file's, and a new file takes
    // the folder's anyway.
    const HANDLE file =
        ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Outcome::taken;
      if (isRefusal(error)) return refusedFor(error);
      fail("cannot create", path, error);
    }
    created = std::make_unique<Win32File>(path, file, false);
    return Outcome::done;
  }

  std::unique_ptr<PlatformFile> openFolder(const std::string& path) override {
    Handle folder(::CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) fail("cannot open", path);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(folder.get(), &information)) fail("cannot open", path);
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      fail("cannot open", path, ERROR_DIRECTORY);
    }
    return std::make_unique<Win32File>(path, folder.release(), true);
  }

  Outcome replaceName(const std::string& from, const std::string& to) override {
    const std::wstring fullFrom = fullPath(wide(from));
    const std::wstring fullTo = fullPath(wide(to));
    if (identityAt(fullTo).state == Identity::State::missing) {
      // Onto nothing: never MOVEFILE_REPLACE_EXISTING, which would take a
      // file that appeared meanwhile, or, under Wine, one whose name
      // differs only in case; nor MOVEFILE_COPY_ALLOWED, which is no
      // rename.
      if (::MoveFileExW(fullFrom.c_str(), fullTo.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return Outcome::done;
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        if (isRefusal(error) || error == ERROR_NOT_SAME_DEVICE) return refusedFor(error);
        fail("cannot replace", to, error);
      }
    }
    if (hasCaseTwin(fullTo)) {
      // ReplaceFileW moves the old file aside first, and then its new name
      // would be found as the twin's. A rename over the name itself
      // touches only that.
      if (::MoveFileExW(fullFrom.c_str(), fullTo.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Outcome::done;
      }
      const DWORD error = ::GetLastError();
      if (isRefusal(error) || error == ERROR_NOT_SAME_DEVICE) return refusedFor(error);
      fail("cannot replace", to, error);
    }
    return replaceExisting(from, to, fullFrom, fullTo);
  }

  bool remove(const std::string& path) noexcept override {
    try {
      return ::DeleteFileW(wide(path).c_str()) != 0;
    } catch (...) {
      return false;
    }
  }

  std::uint32_t user() override { return 0; }

  std::int64_t now() override {
    FILETIME time{};
    ::GetSystemTimePreciseAsFileTime(&time);
    return nanosecondsSince1970(ticksOf(time));
  }

  std::uint64_t process() override { return ::GetCurrentProcessId(); }

  void pause(int milliseconds) override {
    ::Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
  }

  std::string lastRefusal() const override { return gLastRefusal; }
};

}  // namespace

FilePlatform& systemPlatform() {
  static Win32Platform platform;
  return platform;
}

// A Windows program's files never take the place of its standard handles:
// a new handle is never made a standard one.
void secureStandardDescriptors() noexcept {}

}  // namespace textio
