#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "file_system.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

constexpr int kMaxNameAttempts = 100;

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file.value); }

FileHandle fileOf(HANDLE handle) {
  return FileHandle{reinterpret_cast<std::intptr_t>(handle)};
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                        result.data(), size);
  return result;
}

// The system's own wording, without the full stop and line end it ends in.
std::string windowsReason(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length > 0 ? std::string(text, length)
                                  : "error " + std::to_string(error);
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() &&
         (reason.back() == '\r' || reason.back() == '\n' || reason.back() == '.' ||
          reason.back() == ' ')) {
    reason.pop_back();
  }
  return reason;
}

[[noreturn]] void fail(const char* operation, const std::string& name) {
  const DWORD error = ::GetLastError();
  throw TextIoError(operation, name, windowsReason(error));
}

std::string uniqueSuffix(unsigned attempt) {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return temporaryNameSuffix(static_cast<std::uint64_t>(now.QuadPart),
                             ::GetCurrentProcessId(), attempt);
}

class Win32FileSystem final : public FileSystem {
 public:
  FileHandle openForReading(const std::string& name) override {
    // Others may go on reading, writing or renaming it meanwhile: a board
    // that holds the drop file open does not stop the conversion's read.
    const HANDLE file = ::CreateFileW(
        wide(name).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("cannot open", name);
    if (::GetFileType(file) != FILE_TYPE_DISK) {
      ::CloseHandle(file);
      throw TextIoError("cannot open", name, "not a regular file");
    }
    return fileOf(file);
  }

  std::size_t read(FileHandle file, char* buffer, std::size_t size,
                   const std::string& name) override {
    DWORD count = 0;
    if (!::ReadFile(handleOf(file), buffer, static_cast<DWORD>(size), &count, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
      fail("cannot read", name);
    }
    return count;
  }

  Replacement createReplacement(const std::string& name) override {
    Replacement replacement;
    replacement.target = name;
    const std::wstring target = wide(name);

    WIN32_FILE_ATTRIBUTE_DATA existing{};
    if (::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &existing)) {
      if (existing.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        throw TextIoError("cannot create", name, systemReason(EISDIR));
      }
      // The replacing rename needs only the folder's permission; the
      // file's own write protection must still hold: its read-only
      // attribute, and its ACL, which opening it for writing (changing
      // nothing) asks.
      if (existing.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        throw TextIoError("cannot create", name, windowsReason(ERROR_ACCESS_DENIED));
      }
      const HANDLE probe = ::CreateFileW(
          target.c_str(), GENERIC_WRITE,
          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (probe == INVALID_HANDLE_VALUE) fail("cannot create", name);
      const bool isFile = ::GetFileType(probe) == FILE_TYPE_DISK;
      ::CloseHandle(probe);
      if (!isFile) throw TextIoError("cannot create", name, "not a regular file");
    } else if (const DWORD error = ::GetLastError();
               error != ERROR_FILE_NOT_FOUND) {
      throw TextIoError("cannot create", name, windowsReason(error));
    }

    // A sibling of the target, so that the rename never crosses a volume.
    // Shared for deletion, so that it can be renamed while still open, and
    // for reading, so that others can read it once it has been.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
      replacement.temporary = name + ".tmp-" + uniqueSuffix(attempt);
      file = ::CreateFileW(wide(replacement.temporary).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE &&
          (::GetLastError() != ERROR_FILE_EXISTS || attempt + 1 >= kMaxNameAttempts)) {
        fail("cannot create", name);
      }
    }
    replacement.file = fileOf(file);
    return replacement;
  }

  void write(FileHandle file, const char* data, std::size_t size,
             const std::string& name) override {
    while (size > 0) {
      DWORD count = 0;
      if (!::WriteFile(handleOf(file), data, static_cast<DWORD>(size), &count, nullptr)) {
        fail("cannot write", name);
      }
      data += count;
      size -= count;
    }
  }

  void sync(FileHandle file, const std::string& name) override {
    if (!::FlushFileBuffers(handleOf(file))) fail("cannot write", name);
  }

  void rename(const std::string& from, const std::string& to,
              const std::string& name) override {
    if (!::MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      fail("cannot replace", name);
    }
  }

  void close(FileHandle file, const std::string& name) override {
    if (!::CloseHandle(handleOf(file))) fail("cannot close", name);
  }

  void remove(const std::string& path) noexcept override {
    ::DeleteFileW(wide(path).c_str());
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  static Win32FileSystem fileSystem;
  return fileSystem;
}

// Windows finds names ignoring case by itself.
std::string findNameIgnoringCase(const std::string& name) { return name; }

}  // namespace textio
