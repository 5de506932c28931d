// ReplaceFileW over an existing file, and what to do when it stops
// half-way: it keeps the old file's security and streams, but it moves the
// old file aside before the new one takes its name, and may fail between.
#include <cstdint>

#include "names.hpp"
#include "platform_win32.hpp"
#include "text_io_error.hpp"

namespace textio::win32 {
namespace {

constexpr unsigned kMaxNameAttempts = 100;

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

Identity identityAt(const std::wstring& path) {
  Identity identity;
  const HANDLE file =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      identity.state = Identity::State::missing;
    }
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (::GetFileInformationByHandle(file, &information)) {
    identity.state = Identity::State::known;
    identity.volume = information.dwVolumeSerialNumber;
    identity.index =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  }
  ::CloseHandle(file);
  return identity;
}

// Another entry whose name differs from `path`'s only in case: a folder
// that tells case apart (Wine on Linux, a folder marked case-sensitive)
// can hold both, and ReplaceFileW, once the old file is aside, would find
// the twin under the name.
bool hasCaseTwin(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  const std::wstring base = path.substr(slash + 1);
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileW((path.substr(0, slash + 1) + L'*').c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool twin = false;
  do {
    const std::wstring item = entry.cFileName;
    twin = twin || (item != base &&
                    ::CompareStringOrdinal(item.data(), static_cast<int>(item.size()), base.data(),
                                           static_cast<int>(base.size()), TRUE) == CSTR_EQUAL);
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  return twin;
}

// A name for the old file while the new one takes its place, never one
// that the stale sweep takes for a temporary file: after a half-done
// replace it may be the only copy of the old file.
std::wstring unusedBackupOf(const std::string& to, const std::wstring& fullTo, std::int64_t clock) {
  for (unsigned attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::wstring backup = wide(backupName(narrow(fullTo), clock, attempt));
    if (identityAt(backup).state == Identity::State::missing) return backup;
  }
  throw TextIoError("cannot replace", to, reason(ERROR_FILE_EXISTS));
}

// Errors after which the files are as they were, and a way other than
// replacing may still do.
bool isReplaceRefusal(DWORD error) {
  return isRefusal(error) || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
         error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 ||
         error == ERROR_NOT_SAME_DEVICE;
}

Outcome refusedFor(DWORD error) { return Outcome::refused(reason(error)); }

// A rename over the name itself, which touches only that entry.
Outcome moveOver(const std::wstring& fullFrom, const std::wstring& fullTo, const std::string& to) {
  if (::MoveFileExW(fullFrom.c_str(), fullTo.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Outcome::done();
  }
  const DWORD error = ::GetLastError();
  if (isRefusal(error) || error == ERROR_NOT_SAME_DEVICE) return refusedFor(error);
  throw TextIoError("cannot replace", to, reason(error));
}

}  // namespace

// A backup name is always given: without one, a replace that fails
// half-way (ERROR_UNABLE_TO_MOVE_REPLACEMENT) has already removed the old
// file; with one, the old file is at worst under the backup name, and goes
// back.
namespace {

// After ReplaceFileW failed with `error`: the name holds the old file, the
// new one, nothing (the old one then sits at `backup`) or another file.
Outcome afterFailedReplace(DWORD error, const std::string& to, const std::wstring& fullTo,
                           const std::wstring& backup, const Identity& before,
                           const Identity& replacement) {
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
    if (backedUp.is(before)) removeName(backup);
    return Outcome::done();
  }
  if (!now.is(before)) {
    // Another file took the name meanwhile, and stays. The new one goes
    // with the failure; the old one is kept where it is.
    const bool oldKept = identityAt(backup).is(before);
    throw TextIoError(
        "cannot replace", to,
        reason(error) + (oldKept ? "; the old file is now " + narrow(backup) : std::string()));
  }
  // The old file is in its place; a backup that is not it (a copy) goes.
  if (backedUp.state == Identity::State::known && !backedUp.is(before) &&
      !backedUp.is(replacement)) {
    removeName(backup);
  }
  if (isReplaceRefusal(error)) return refusedFor(error);
  throw TextIoError("cannot replace", to, reason(error));
}

}  // namespace

Outcome replaceExisting(ReplaceFileFunction replace, const std::string& from, const std::string& to,
                        std::int64_t clock) {
  const std::wstring fullFrom = fullPath(wide(from));
  const std::wstring fullTo = fullPath(wide(to));
  // A link is replaced as a name, having nothing of its own to keep:
  // ReplaceFileW would move it aside, and removing it there would remove
  // the file it leads to (Wine removes what a link leads to).
  if (hasCaseTwin(fullTo) || isLinkAt(to)) return moveOver(fullFrom, fullTo, to);
  const Identity before = identityAt(fullTo);
  const Identity replacement = identityAt(fullFrom);
  const std::wstring backup = unusedBackupOf(to, fullTo, clock);
  if (replace(fullTo.c_str(), fullFrom.c_str(), backup.c_str(),
              REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
    removeName(backup);
    return Outcome::done();
  }
  return afterFailedReplace(::GetLastError(), to, fullTo, backup, before, replacement);
}

}  // namespace textio::win32
