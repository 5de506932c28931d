#pragma once

#include <windows.h>

// Where tests reach into the Windows layer, for states that no real file
// system or console produces on demand.
namespace textio::detail {

// The call that puts a new file in the place of an existing one. A test
// swaps in a fake that leaves the half-done states ReplaceFileW documents.
using ReplaceFileFunction = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                                          DWORD flags, LPVOID exclude, LPVOID reserved);
extern ReplaceFileFunction replaceFileFunction;

// The console's control handler that PendingFiles installs; Wine's
// headless console sends no Ctrl-Break to call it by.
BOOL WINAPI removePendingOnControl(DWORD event);

}  // namespace textio::detail
