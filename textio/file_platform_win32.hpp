#pragma once

#include <windows.h>

namespace textio::detail {

// The call that puts a new file in the place of an existing one. A test
// swaps in a fake that leaves the half-done states ReplaceFileW documents,
// which no real file system produces on demand.
using ReplaceFileFunction = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                                          DWORD flags, LPVOID exclude, LPVOID reserved);
extern ReplaceFileFunction replaceFileFunction;

}  // namespace textio::detail
