#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "file_system.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

constexpr int kMaxNameAttempts = 100;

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

std::wstring directoryOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

std::wstring baseNameOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE handle) noexcept {
    close();
    handle_ = handle;
  }
  HANDLE release() noexcept {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  bool close() noexcept {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    const bool closed = ::CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

void writeAll(HANDLE file, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    DWORD count = 0;
    if (!::WriteFile(file, data, static_cast<DWORD>(size), &count, nullptr)) {
      fail("cannot write", name);
    }
    data += count;
    size -= count;
  }
}

// ------------------------------------------------------------ Ctrl-C

// The temporary files being written, for the console's control handler to
// remove when Ctrl-C, Ctrl-Break or closing the window ends the program.
// The handler runs on a thread of its own, so the slots are atomic.
constexpr std::size_t kTemporarySlots = 4;
constexpr std::size_t kMaxPath = 32768;
wchar_t gTemporaryPaths[kTemporarySlots][kMaxPath];
volatile LONG gTemporaryInUse[kTemporarySlots];

BOOL WINAPI removeTemporariesOnControl(DWORD) {
  for (std::size_t slot = 0; slot < kTemporarySlots; ++slot) {
    if (::InterlockedCompareExchange(&gTemporaryInUse[slot], 0, 0) != 0) {
      ::DeleteFileW(gTemporaryPaths[slot]);
    }
  }
  return FALSE;  // and let the default handler end the program
}

class ControlCleanup {
 public:
  ControlCleanup() = default;
  ControlCleanup(const ControlCleanup&) = delete;
  ControlCleanup& operator=(const ControlCleanup&) = delete;
  ~ControlCleanup() { release(); }

  void hold(const std::wstring& path) {
    static const bool installed = ::SetConsoleCtrlHandler(removeTemporariesOnControl, TRUE);
    (void)installed;
    if (path.size() >= kMaxPath) return;
    for (std::size_t slot = 0; slot < kTemporarySlots; ++slot) {
      if (gTemporaryInUse[slot] != 0) continue;
      path.copy(gTemporaryPaths[slot], path.size());
      gTemporaryPaths[slot][path.size()] = L'\0';
      ::InterlockedExchange(&gTemporaryInUse[slot], 1);
      slot_ = slot;
      return;
    }
  }

  void release() {
    if (slot_ < kTemporarySlots) ::InterlockedExchange(&gTemporaryInUse[slot_], 0);
    slot_ = kTemporarySlots;
  }

 private:
  std::size_t slot_ = kTemporarySlots;
};

// ------------------------------------------------------------ files

class Win32InputFile final : public InputFile {
 public:
  Win32InputFile(std::string name, HANDLE file) : InputFile(std::move(name)), file_(file) {}

  std::size_t read(char* buffer, std::size_t size) override {
    DWORD count = 0;
    if (!::ReadFile(file_.get(), buffer, static_cast<DWORD>(size), &count, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
      fail("cannot read", name());
    }
    return count;
  }

 private:
  Handle file_;
};

// The file itself rewritten from its start, then cut to what was written.
class InPlaceReplacement final : public ReplacementFile {
 public:
  InPlaceReplacement(std::string name, HANDLE file)
      : ReplacementFile(std::move(name)), file_(file) {}

  Way way() const noexcept override { return Way::inPlace; }

  void write(const char* data, std::size_t size) override {
    writeAll(file_.get(), data, size, name());
  }

  void commit() override {
    if (!::SetEndOfFile(file_.get())) fail("cannot write", name());
    if (!::FlushFileBuffers(file_.get())) fail("cannot write", name());
    if (!file_.close()) fail("cannot close", name());
  }

 private:
  Handle file_;
};

HANDLE openForWriting(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool refusedByFolder(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
         error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 || error == ERROR_NOT_SAME_DEVICE;
}

std::string uniqueSuffix(unsigned attempt) {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return temporaryNameSuffix(static_cast<std::uint64_t>(now.QuadPart), ::GetCurrentProcessId(),
                             attempt);
}

// A temporary sibling that replaces the file when committed: ReplaceFileW
// over an existing file, which keeps its attributes and ACL. Where the
// replace is refused, the commit copies the new contents in place instead.
class WholeReplacement final : public ReplacementFile {
 public:
  // `attributes`: the existing file's, or 0 for a new file.
  WholeReplacement(std::string name, std::wstring target, bool exists, DWORD attributes)
      : ReplacementFile(std::move(name)),
        target_(std::move(target)),
        exists_(exists),
        attributes_(attributes) {}

  ~WholeReplacement() override { discardTemporary(); }

  // Creates the sibling; false when the folder refuses it. It is open for
  // writing while it lives, which tells a later run that it is not stale;
  // shared for deletion, so that it can be renamed, or removed on Ctrl-C,
  // while open.
  bool createTemporary() {
    for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      temporary_ = target_ + wide(std::string(kTemporaryInfix) + uniqueSuffix(attempt));
      const HANDLE file = ::CreateFileW(temporary_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        temporaryFile_.reset(file);
        cleanup_.hold(temporary_);
        return true;
      }
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS) continue;
      temporary_.clear();
      if (exists_ && error == ERROR_ACCESS_DENIED) return false;
      fail("cannot create", name(), error);
    }
    fail("cannot create", name(), ERROR_FILE_EXISTS);
  }

  Way way() const noexcept override { return way_; }

  void write(const char* data, std::size_t size) override {
    writeAll(temporaryFile_.get(), data, size, name());
    written_ += size;
  }

  void commit() override {
    if (!::FlushFileBuffers(temporaryFile_.get())) fail("cannot write", name());
    // ReplaceFileW refuses a replacement that is open for writing. From
    // here to the replace, a later run could take the file for stale and
    // remove it; the replace then fails, and the old file stays.
    if (!temporaryFile_.close()) fail("cannot close", name());
    if (exists_) {
      // ReplaceFileW keeps the old file's attributes on Windows; Wine's
      // does not, so they go onto the new file first.
      const DWORD kept =
          attributes_ & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
      if (kept != 0 && !::SetFileAttributesW(temporary_.c_str(), kept)) {
        fail("cannot replace", name());
      }
      if (!::ReplaceFileW(target_.c_str(), temporary_.c_str(), nullptr,
                          REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                          nullptr)) {
        const DWORD error = ::GetLastError();
        if (!refusedByFolder(error)) fail("cannot replace", name(), error);
        copyInPlace();
        return;
      }
    } else if (!::MoveFileExW(temporary_.c_str(), target_.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      fail("cannot replace", name());
    }
    cleanup_.release();
    temporary_.clear();
  }

 private:
  void copyInPlace() {
    way_ = Way::inPlace;
    const HANDLE file = openForWriting(target_);
    if (file == INVALID_HANDLE_VALUE) fail("cannot replace", name());
    InPlaceReplacement inPlace(name(), file);
    temporaryFile_.reset(::CreateFileW(temporary_.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!temporaryFile_) fail("cannot replace", name());
    char buffer[64 * 1024];
    for (std::size_t copied = 0; copied < written_;) {
      DWORD count = 0;
      if (!::ReadFile(temporaryFile_.get(), buffer, sizeof buffer, &count, nullptr) || count == 0) {
        fail("cannot write", name());
      }
      inPlace.write(buffer, count);
      copied += count;
    }
    inPlace.commit();
    discardTemporary();
  }

  void discardTemporary() noexcept {
    if (temporary_.empty()) return;
    temporaryFile_.close();
    ::DeleteFileW(temporary_.c_str());
    cleanup_.release();
    temporary_.clear();
  }

  std::wstring target_;
  bool exists_;
  DWORD attributes_;
  std::wstring temporary_;
  Handle temporaryFile_;
  ControlCleanup cleanup_;
  std::size_t written_ = 0;
  Way way_ = Way::whole;
};

// Removes temporary siblings of `target` that killed runs left behind. A
// live run holds its own open for writing, so an open that shares no
// writing fails on it, and succeeds only on a file nobody writes.
void removeStaleTemporaries(const std::wstring& target) {
  const std::wstring folder = directoryOf(target);
  const std::string base = narrow(baseNameOf(target));
  WIN32_FIND_DATAW entry{};
  const HANDLE search =
      ::FindFirstFileW((folder + L"\\" + baseNameOf(target) + L".tmp-*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!isTemporaryNameOf(narrow(entry.cFileName), base)) continue;
    const HANDLE stale = ::CreateFileW((folder + L"\\" + entry.cFileName).c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (stale != INVALID_HANDLE_VALUE) ::CloseHandle(stale);
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
}

// The full path of `path`: ReplaceFileW takes no other (Wine's says
// "Directory name invalid" to a relative one).
std::wstring fullPath(const std::wstring& path) {
  std::wstring full(kMaxPath, L'\0');
  const DWORD length =
      ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  return full;
}

// The file that writing to `name` changes, by the name it has on disk: a
// name in another case stays as it is, and through a symbolic link it is
// the file the link leads to, so that the link stays a link. (A link needs
// a privilege to make on Windows, and there are no shared sticky folders.)
std::wstring finalPath(const std::wstring& name, HANDLE opened) {
  std::wstring path(kMaxPath, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(
      opened, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= path.size()) return name;
  path.resize(length);
  return path;
}

class Win32FileSystem final : public FileSystem {
 public:
  std::unique_ptr<InputFile> openInput(const std::string& name) override {
    // Others may go on reading, writing or renaming it meanwhile: a board
    // that holds the drop file open does not stop the conversion's read.
    const HANDLE file = ::CreateFileW(
        wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("cannot open", name);
    if (::GetFileType(file) != FILE_TYPE_DISK) {
      ::CloseHandle(file);
      throw TextIoError("cannot open", name, "not a regular file");
    }
    return std::make_unique<Win32InputFile>(name, file);
  }

  std::unique_ptr<FolderLock> lockFolder() override { return std::make_unique<FolderLock>(); }

  std::unique_ptr<ReplacementFile> openReplacement(const std::string& name,
                                                   const FileStatus*) override {
    std::wstring target = wide(name);
    WIN32_FILE_ATTRIBUTE_DATA existing{};
    const bool exists =
        ::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &existing) != 0;
    Handle probe;
    if (exists) {
      if (existing.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        throw TextIoError("cannot create", name, systemReason(EISDIR));
      }
      // The replace needs only the folder's permission; the file's own
      // write protection must still hold: its read-only attribute, and its
      // ACL, which opening it for writing (changing nothing) asks.
      if (existing.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        throw TextIoError("cannot create", name, windowsReason(ERROR_ACCESS_DENIED));
      }
      probe.reset(openForWriting(target));
      if (!probe) fail("cannot create", name);
      if (::GetFileType(probe.get()) != FILE_TYPE_DISK) {
        throw TextIoError("cannot create", name, "not a regular file");
      }
      target = finalPath(target, probe.get());
    } else if (const DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND) {
      fail("cannot create", name, error);
    }
    target = fullPath(target);
    removeStaleTemporaries(target);
    if (exists) {
      // A replace would leave the file's other names with the old contents.
      BY_HANDLE_FILE_INFORMATION information{};
      if (::GetFileInformationByHandle(probe.get(), &information) &&
          information.nNumberOfLinks > 1) {
        return std::make_unique<InPlaceReplacement>(name, probe.release());
      }
    }
    auto whole = std::make_unique<WholeReplacement>(name, target, exists,
                                                    exists ? existing.dwFileAttributes : 0);
    if (whole->createTemporary()) return whole;
    // The folder refuses the sibling: the file's own permission decides.
    return std::make_unique<InPlaceReplacement>(name, probe.release());
  }

  // Windows finds names ignoring case by itself.
  bool exists(const std::string& name) override {
    return ::GetFileAttributesW(wide(name).c_str()) != INVALID_FILE_ATTRIBUTES ||
           ::GetLastError() != ERROR_FILE_NOT_FOUND;
  }

  std::vector<std::string> listFolder() override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW(L"*", &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring item = entry.cFileName;
      if (item != L"." && item != L"..") names.push_back(narrow(item));
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return names;
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  static Win32FileSystem fileSystem;
  return fileSystem;
}

}  // namespace textio
