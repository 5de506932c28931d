// Windows' calls under the replacement rule: each one call, or a few that
// together answer one question, and what they answered.
#include "platform_win32.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "names.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace win32 {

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

std::string reason(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
      nullptr);
  std::string wording = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
  if (text != nullptr) ::LocalFree(text);
  while (!wording.empty() && (wording.back() == '\r' || wording.back() == '\n' ||
                              wording.back() == '.' || wording.back() == ' ')) {
    wording.pop_back();
  }
  return wording;
}

bool isRefusal(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_WRITE_PROTECT || error == ERROR_NOT_SUPPORTED;
}

std::wstring fullPath(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  const DWORD length =
      ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  return full;
}

bool isLinkAt(const std::string& path) noexcept {
  try {
    return Win32Platform().lookAt(path).kind == FileStatus::Kind::link;
  } catch (...) {
    return false;
  }
}

}  // namespace win32

namespace {

using win32::narrow;
using win32::wide;

constexpr std::size_t kMaxPath = 32768;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes a file carries from one copy to the next; the rest
// (folder, compressed, sparse, reparse point) belong to how it is stored.
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Windows counts file times in 100 ns steps from 1601.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000LL;

[[noreturn]] void fail(const char* operation, const std::string& name,
                       DWORD error = ::GetLastError()) {
  throw TextIoError(operation, name, win32::reason(error));
}

Outcome refusedFor(DWORD error) { return Outcome::refused(win32::reason(error)); }

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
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
  HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  bool close() noexcept {
    if (!*this) return true;
    return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Opens the name itself, a link not followed where the system can tell
// one, asking no access: enough to look at it, and allowed where reading
// it is not.
HANDLE openToLookAt(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Opens what the name leads to, links followed.
HANDLE openFollowing(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// FNV-1a of a full path, case ignored as the system ignores it.
std::uint64_t hashOfName(std::wstring key) {
  if (!key.empty()) ::CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const wchar_t unit : key) {
    hash = (hash ^ static_cast<std::uint16_t>(unit)) * 0x100000001b3ULL;
  }
  return hash;
}

// A reparse point that stands for another name (a symbolic link, a
// junction); others (deduplicated or cloud files) hold their own data.
bool isNameSurrogate(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return IsReparseTagNameSurrogate(tag.ReparseTag);
}

// Whether the file `opened` under `path` is another entry than `path`'s
// own: a link that the open followed (Wine follows every link and marks
// none). Its final path is then not the folder's own final path and the
// entry's name. A name whose entry is not a plain one (".", a root) is
// taken as itself.
bool reachedElsewhere(HANDLE opened, const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  const std::wstring entry = slash == std::wstring::npos ? path : path.substr(slash + 1);
  if (entry.empty() || entry == L"." || entry == L".." || entry.find(L':') != std::wstring::npos) {
    return false;
  }
  const std::wstring folderName = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
  Handle folder(openFollowing(folderName));
  const auto reached = finalPathOf(opened);
  const auto folderPath = folder ? finalPathOf(folder.get()) : std::nullopt;
  if (!reached || !folderPath) return false;
  std::wstring expected = *folderPath;
  if (!expected.empty() && expected.back() != L'\\') expected += L'\\';
  return !equalIgnoringCase(*reached, expected + entry);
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

// What the folder's entry tells of a file that cannot be opened even to
// look at it (in use by the system).
FileStatus statusOfEntry(const WIN32_FILE_ATTRIBUTE_DATA& data) {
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

// ------------------------------------------------------------ folder locks

// A folder cannot be locked with LockFileEx, so a named mutex stands for it,
// named after the folder's final path: every run that reaches the folder,
// by whatever name, asks for the same one. A mutex is the thread's own,
// and a thread that asks again gets it again; so the names this process
// holds are kept too, for a second holder in one process to be refused.
std::mutex gHeldMutexesGuard;
std::set<std::wstring> gHeldMutexes;

std::wstring mutexNameFor(HANDLE folder, const std::wstring& path) {
  // Object names are short, and may not hold backslashes.
  const std::uint64_t hash = hashOfName(finalPathOf(folder).value_or(win32::fullPath(path)));
  std::wstring name = L"kazmoran-folder-";
  for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 0xf];
  return name;
}

class FolderMutex {
 public:
  FolderMutex() = default;
  FolderMutex(const FolderMutex&) = delete;
  FolderMutex& operator=(const FolderMutex&) = delete;
  ~FolderMutex() { release(); }

  Outcome take(HANDLE folder, const std::wstring& path, const std::string& name) {
    if (mutex_) return Outcome::done();
    const std::wstring key = mutexNameFor(folder, path);
    {
      const std::lock_guard guard(gHeldMutexesGuard);
      if (gHeldMutexes.count(key) != 0) return refusedFor(ERROR_LOCK_VIOLATION);
    }
    // Global, so that runs in other sessions (a service, another login) meet
    // too; another user's mutex cannot be opened, and it lives only while a
    // run of that user holds or asks for it.
    HANDLE created = ::CreateMutexW(nullptr, FALSE, (L"Global\\" + key).c_str());
    if (created == nullptr && ::GetLastError() != ERROR_ACCESS_DENIED) {
      created = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + key).c_str());
    }
    Handle mutex(created);
    if (!mutex) {
      if (::GetLastError() == ERROR_ACCESS_DENIED) return refusedFor(ERROR_LOCK_VIOLATION);
      fail("cannot lock", name);
    }
    switch (::WaitForSingleObject(mutex.get(), 0)) {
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
    mutex_ = mutex.release();
    return Outcome::done();
  }

  void release() noexcept {
    if (mutex_ == nullptr) return;
    ::ReleaseMutex(mutex_);
    ::CloseHandle(std::exchange(mutex_, nullptr));
    const std::lock_guard guard(gHeldMutexesGuard);
    gHeldMutexes.erase(key_);
  }

 private:
  HANDLE mutex_ = nullptr;
  std::wstring key_;
};

// ------------------------------------------------------------ files

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

DWORD chunk(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30)); }

class Win32File final : public PlatformFile {
 public:
  Win32File(std::string name, HANDLE handle, bool folder)
      : PlatformFile(std::move(name)), file_(handle), folder_(folder) {}

  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    OVERLAPPED position = at(offset);
    DWORD count = 0;
    if (!::ReadFile(file_.get(), buffer, chunk(size), &count, &position)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
      fail("cannot read", name());
    }
    return count;
  }

  void writeAt(std::uint64_t offset, const char* data, std::size_t size) override {
    while (size > 0) {
      OVERLAPPED position = at(offset);
      DWORD count = 0;
      if (!::WriteFile(file_.get(), data, chunk(size), &count, &position)) {
        fail("cannot write", name());
      }
      if (count == 0) fail("cannot write", name(), ERROR_DISK_FULL);
      data += count;
      size -= count;
      offset += count;
    }
  }

  void truncate(std::uint64_t size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(file_.get(), FileEndOfFileInfo, &end, sizeof end)) {
      fail("cannot write", name());
    }
  }

  // Windows has no write-out that does not wait.
  void startWriteOut() noexcept override {}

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
      return Outcome::done();
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return refusedFor(ERROR_LOCK_VIOLATION);
    }
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return Outcome::done();
    fail("cannot lock", name(), error);
  }

  // The attributes are all that a file carries here.
  Metadata metadata() override {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file_.get(), FileBasicInfo, &basic, sizeof basic)) {
      fail("cannot replace", name());
    }
    Metadata now;
    now.mode = basic.FileAttributes & kCarriedAttributes;
    return now;
  }

  Metadata applyMetadata(const Metadata& wanted) override {
    FILE_BASIC_INFO basic{};  // times of zero stay as they are
    basic.FileAttributes = wanted.mode & kCarriedAttributes;
    // Attributes of zero would also mean "as they are".
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    ::SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof basic);
    return metadata();
  }

  void list(const std::function<void(std::string_view)>& visit) override {
    std::wstring pattern = wide(name());
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return;
      // A folder the run may not read, as POSIX words it for the caller.
      if (error == ERROR_ACCESS_DENIED) throw TextIoError::system("cannot read", name(), EACCES);
      fail("cannot read", name(), error);
    }
    DWORD error = ERROR_NO_MORE_FILES;
    try {
      do {
        const std::wstring item = entry.cFileName;
        if (item != L"." && item != L"..") visit(narrow(item));
      } while (::FindNextFileW(search, &entry));
      error = ::GetLastError();
    } catch (...) {
      ::FindClose(search);
      throw;
    }
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) fail("cannot read", name(), error);
  }

  void close() override {
    mutex_.release();
    if (!file_.close()) fail("cannot close", name());
  }

 private:
  Handle file_;
  bool folder_;
  FolderMutex mutex_;
};

bool readOnlyAttributeOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  return ::GetFileInformationByHandle(handle, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool isMissingAt(const std::wstring& path) {
  Handle file(openToLookAt(path));
  return !file && isMissing(::GetLastError());
}

// The folder itself, for listing, locking and syncing.
Outcome openFolder(const std::string& path, std::unique_ptr<PlatformFile>& opened) {
  Handle folder(::CreateFileW(wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) {
    const DWORD error = ::GetLastError();
    if (win32::isRefusal(error)) return refusedFor(error);
    fail("cannot open", path, error);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(folder.get(), &information)) fail("cannot open", path);
  if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    fail("cannot open", path, ERROR_DIRECTORY);
  }
  opened = std::make_unique<Win32File>(path, folder.release(), true);
  return Outcome::done();
}

}  // namespace

// DeleteFileW under Wine removes what a link leads to. The name is opened
// itself, and removed through that handle only where the handle is the
// name's own entry: once open, what is removed is that entry, whatever
// takes the name meanwhile.
bool win32::removeName(const std::wstring& path) noexcept {
  try {
    Handle file(::CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file || reachedElsewhere(file.get(), path)) return false;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
  } catch (...) {
    return false;
  }
}

FileStatus Win32Platform::lookAt(const std::string& path) {
  const std::wstring name = wide(path);
  Handle file(openToLookAt(name));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (isMissing(error)) return {};
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
      if (isMissing(::GetLastError())) return {};
      fail("cannot open", path, error);
    }
    return statusOfEntry(data);
  }
  FileStatus status = statusOf(file.get(), path);
  if (status.kind != FileStatus::Kind::other && status.kind != FileStatus::Kind::link &&
      reachedElsewhere(file.get(), name)) {
    status.kind = FileStatus::Kind::link;
    // The number is the one of the file it leads to, as nothing shows the
    // link's own: one made from the link's full name stands for it, so that
    // the link is never taken for that file (a second name of it, as a
    // killed run leaves a backup). The top bit keeps it off files' numbers.
    status.inode = hashOfName(win32::fullPath(name)) | (1ULL << 63);
  }
  return status;
}

// Where the link leads in the end, as a full path, so that the file
// replaced is that one and the link stays a link.
std::string Win32Platform::readLink(const std::string& path) {
  Handle file(openFollowing(wide(path)));
  if (!file) fail("cannot open", path);
  const auto target = finalPathOf(file.get());
  if (!target) fail("cannot open", path);
  return narrow(*target);
}

Metadata Win32Platform::metadataAt(const std::string& /*path*/, const FileStatus& status) {
  Metadata metadata;
  metadata.mode = status.mode & kCarriedAttributes;
  return metadata;
}

// The security descriptor, the share's own rules and the attribute decide
// together: only an open tells.
Outcome Win32Platform::mayWrite(const std::string& /*path*/) { return Outcome::unknown(); }

namespace {

// The file opened is the entry under the name itself, never one that a
// link there leads to; and opening the link itself would read a cloud or
// deduplicated file's stub rather than its data.
void requireTheEntryItself(HANDLE file, const std::wstring& name, const std::string& path) {
  Handle itself(openToLookAt(name));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!itself || !::GetFileInformationByHandle(itself.get(), &information)) {
    fail("cannot open", path);
  }
  const FileStatus reached = statusOf(file, path);
  if (isNameSurrogate(itself.get(), information.dwFileAttributes) ||
      !statusOf(itself.get(), path).sameFile(reached) || reachedElsewhere(file, name)) {
    throw TextIoError("cannot open", path, "not a regular file");
  }
}

}  // namespace

Outcome Win32Platform::open(const std::string& path, Access access,
                            std::unique_ptr<PlatformFile>& opened) {
  if (access == Access::folder) return openFolder(path, opened);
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
    if (win32::isRefusal(error)) return refusedFor(error);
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
  requireTheEntryItself(file.get(), name, path);
  opened = std::make_unique<Win32File>(path, file.release(), false);
  return Outcome::done();
}

// Shared for deletion, so that it can be renamed while open, and removed
// by the console's control handler. Its protection is the folder's: the
// replace gives it the old file's, and a new file takes the folder's
// anyway.
Outcome Win32Platform::create(const std::string& path, Protection /*protection*/,
                              std::unique_ptr<PlatformFile>& created) {
  const HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                    kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Outcome::taken();
    if (win32::isRefusal(error)) return refusedFor(error);
    fail("cannot create", path, error);
  }
  created = std::make_unique<Win32File>(path, file, false);
  return Outcome::done();
}

Outcome Win32Platform::rename(const std::string& from, const std::string& to) {
  const std::wstring fullFrom = win32::fullPath(wide(from));
  const std::wstring fullTo = win32::fullPath(wide(to));
  if (isMissingAt(fullTo)) {
    // Onto nothing: never MOVEFILE_REPLACE_EXISTING, which would take a
    // file that appeared meanwhile, or, under Wine, one whose name differs
    // only in case; nor MOVEFILE_COPY_ALLOWED, which is no rename.
    if (::MoveFileExW(fullFrom.c_str(), fullTo.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return Outcome::done();
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      if (win32::isRefusal(error) || error == ERROR_NOT_SAME_DEVICE) return refusedFor(error);
      fail("cannot replace", to, error);
    }
  }
  return win32::replaceExisting(replace_, from, to, now());
}

// Windows has no call that swaps two names.
Outcome Win32Platform::exchange(const std::string& /*a*/, const std::string& /*b*/) {
  return Outcome::unknown();
}

// A second name would share the old file's data with the backup, and
// ReplaceFileW's recovery treats the old file as its own: a copy is kept.
Outcome Win32Platform::link(const std::string& /*from*/, const std::string& /*to*/) {
  return Outcome::refused("not used on Windows");
}

bool Win32Platform::remove(const std::string& path) noexcept {
  try {
    return win32::removeName(wide(path));
  } catch (...) {
    return false;
  }
}

std::uint32_t Win32Platform::user() { return 0; }

std::int64_t Win32Platform::now() {
  FILETIME time{};
  ::GetSystemTimePreciseAsFileTime(&time);
  return nanosecondsSince1970(ticksOf(time));
}

void Win32Platform::pause(int milliseconds) {
  ::Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

// A Windows program's files never take the place of its standard handles:
// a new handle is never made a standard one. What is first in main on
// Windows is the console's control handler, so that a Ctrl-C at any point
// ends the run with a failing status.
void secureStandardDescriptors() noexcept { win32::handleConsoleControl(); }

}  // namespace textio
