#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform.hpp"

namespace textio {

// The call that puts a new file in the place of an existing one, as
// ReplaceFileW takes it.
using ReplaceFileFunction = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                                          DWORD flags, LPVOID exclude, LPVOID reserved);

// Windows' own calls (CreateFileW, ReplaceFileW, LockFileEx, a named mutex
// for a folder). Links are told by where a name leads, not by how the
// system marks them: Wine follows a link on every open and shows no
// reparse point.
class Win32Platform final : public FilePlatform {
 public:
  // `replace`: ReplaceFileW, or a stand-in that leaves the half-done states
  // it documents, which no real file system gives on demand.
  explicit Win32Platform(ReplaceFileFunction replace = ::ReplaceFileW) noexcept
      : replace_(replace) {}

  FileStatus lookAt(const std::string& path) override;
  std::string readLink(const std::string& path) override;
  Metadata metadataAt(const std::string& path, const FileStatus& status) override;
  Outcome mayWrite(const std::string& path) override;
  Outcome open(const std::string& path, Access access,
               std::unique_ptr<PlatformFile>& opened) override;
  Outcome create(const std::string& path, Protection protection,
                 std::unique_ptr<PlatformFile>& created) override;
  Outcome rename(const std::string& from, const std::string& to) override;
  Outcome exchange(const std::string& a, const std::string& b) override;
  Outcome link(const std::string& from, const std::string& to) override;
  bool remove(const std::string& path) noexcept override;
  std::uint32_t user() override;
  std::int64_t now() override;
  void pause(int milliseconds) override;

 private:
  ReplaceFileFunction replace_;
};

// What the Windows files share between their sources.
namespace win32 {

// UTF-8 and the system's UTF-16.
std::wstring wide(const std::string& text);
std::string narrow(const std::wstring& text);
// The system's wording of `error`, without the full stop it ends in.
std::string reason(DWORD error);
// Errors after which a file was left alone because its protection, the
// folder or the file system said no.
bool isRefusal(DWORD error);
// The absolute form of `path`, which ReplaceFileW needs.
std::wstring fullPath(const std::wstring& path);
// Whether the name `path` is a link, by Win32Platform::lookAt's rule;
// false where it cannot be looked at.
bool isLinkAt(const std::string& path) noexcept;
// Removes the entry `path` itself, never what a link there leads to; a
// link that only Wine shows stays. False where it did not.
bool removeName(const std::wstring& path) noexcept;

// Puts `from` in the place of the existing file `to` with `replace`
// (ReplaceFileW), and where that fails half-way, puts the old file back.
// Refused where both are as they were; throws naming `to` where the old
// file could not be put back, saying where it is.
Outcome replaceExisting(ReplaceFileFunction replace, const std::string& from, const std::string& to,
                        std::int64_t clock);

// Installs the console control handler that a Ctrl-C, a Ctrl-Break or a
// closed console meets: it waits for the signal holds, removes the
// temporary files they name, and ends the run with kInterruptedStatus.
void handleConsoleControl() noexcept;
// The handler itself, which Windows calls on a thread of its own; it ends
// the run and never returns. Called directly by the tests, as nothing
// closes a console under Wine.
BOOL WINAPI endRunOnControl(DWORD event);
// Positive, so that a batch file's `if errorlevel 1` catches it.
inline constexpr UINT kInterruptedStatus = 130;

}  // namespace win32

}  // namespace textio
