#include <string>

#include "file_platform_win32.hpp"
#include "pending_files.hpp"

namespace textio {
namespace {

// The console's control handler runs on a thread of its own while the run
// goes on, so it sees the registry only through these plain slots and
// interlocked flags.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kMaxPath = 32768;
constexpr std::size_t kMaxRegistries = 8;

struct Slot {
  wchar_t path[kMaxPath];
  PVOID volatile owner;   // the registry that took the slot, by compare-exchange
  volatile LONG inUse;    // the path is whole and its file pending
  volatile LONG reading;  // the handler is at it: not to be rewritten
};
Slot gSlots[kSlots];

// The registries alive, in the order they were made; the handler serves
// the last.
const void* gRegistries[kMaxRegistries];
PVOID volatile gCurrent;
SRWLOCK gRegistriesGuard = SRWLOCK_INIT;

void makeCurrentTheLatest() {
  const void* latest = nullptr;
  for (const void* registry : gRegistries) {
    if (registry != nullptr) latest = registry;
  }
  ::InterlockedExchangePointer(&gCurrent, const_cast<void*>(latest));
}

}  // namespace

namespace detail {

// For Ctrl-C, Ctrl-Break, closing the console, logging off and shutting
// down alike.
BOOL WINAPI removePendingOnControl(DWORD) {
  const PVOID current = ::InterlockedCompareExchangePointer(&gCurrent, nullptr, nullptr);
  for (Slot& slot : gSlots) {
    ::InterlockedExchange(&slot.reading, 1);
    if (current != nullptr && ::InterlockedCompareExchange(&slot.inUse, 0, 0) != 0 &&
        slot.owner == current) {
      ::DeleteFileW(slot.path);
    }
    ::InterlockedExchange(&slot.reading, 0);
  }
  return FALSE;  // and let the default handler end the program
}

}  // namespace detail

PendingFiles::PendingFiles() {
  static const bool installed = ::SetConsoleCtrlHandler(detail::removePendingOnControl, TRUE) != 0;
  (void)installed;
  ::AcquireSRWLockExclusive(&gRegistriesGuard);
  for (const void*& registry : gRegistries) {
    if (registry == nullptr) {
      registry = this;
      break;
    }
  }
  makeCurrentTheLatest();
  ::ReleaseSRWLockExclusive(&gRegistriesGuard);
}

PendingFiles::~PendingFiles() {
  ::AcquireSRWLockExclusive(&gRegistriesGuard);
  for (const void*& registry : gRegistries) {
    if (registry == this) registry = nullptr;
  }
  makeCurrentTheLatest();
  ::ReleaseSRWLockExclusive(&gRegistriesGuard);
  for (std::size_t slot = 0; slot < kSlots; ++slot) {
    if (gSlots[slot].owner == this) release(slot);
  }
}

std::size_t PendingFiles::add(const std::string& path) noexcept {
  const auto self = [this] { return static_cast<PVOID>(this); };
  std::wstring wide;
  try {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    wide.resize(static_cast<std::size_t>(size));
    ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                          size);
  } catch (...) {
    return kNoSlot;
  }
  if (wide.empty()) return kNoSlot;
  for (std::size_t index = 0; index < kSlots; ++index) {
    Slot& slot = gSlots[index];
    if (::InterlockedCompareExchangePointer(&slot.owner, self(), nullptr) != nullptr) {
      continue;
    }
    while (::InterlockedCompareExchange(&slot.reading, 0, 0) != 0) ::Sleep(0);
    // By its full path: the handler may run after the current folder
    // changed.
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(kMaxPath), slot.path, nullptr);
    if (length == 0 || length >= kMaxPath) {
      ::InterlockedExchangePointer(&slot.owner, nullptr);
      return kNoSlot;
    }
    ::InterlockedExchange(&slot.inUse, 1);
    return index;
  }
  return kNoSlot;
}

void PendingFiles::release(std::size_t slot) noexcept {
  if (slot >= kSlots || gSlots[slot].owner != this) return;
  ::InterlockedExchange(&gSlots[slot].inUse, 0);
  ::InterlockedExchangePointer(&gSlots[slot].owner, nullptr);
}

// Nothing waits on Windows: the console's control handler removes the
// pending files instead.
void PendingFiles::hold() noexcept {}
void PendingFiles::letGo() noexcept {}

}  // namespace textio
