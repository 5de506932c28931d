#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace textio {

// What a replacement's temporary sibling has between the name it replaces
// and six letters and digits: "DOOR.SYS.tmp-k3x9q2". The stale sweep
// removes only names of this form.
inline constexpr std::string_view kTemporaryInfix = ".tmp-";
// Where Windows keeps the old file while ReplaceFileW puts the new one in
// its place: "DOOR.SYS.old-k3x9q2". Never swept, as it may be the only
// copy of the old file.
inline constexpr std::string_view kBackupInfix = ".old-";

// `path` with the infix and six letters and digits, mixed from `clock` and
// `attempt` and a count of calls, so that names differ between calls.
std::string temporaryName(const std::string& path, std::int64_t clock, unsigned attempt);
std::string backupName(const std::string& path, std::int64_t clock, unsigned attempt);

// Whether `entry` is a temporary sibling of `name`: the name, the infix and
// six lower-case letters or digits. The name before the infix is compared
// as the system compares names: exactly on Linux, ignoring ASCII case on
// Windows.
bool isTemporaryNameOf(std::string_view entry, std::string_view name);
// The name a temporary entry is a sibling of, or empty where `entry` is
// no temporary name.
std::string_view temporaryBaseOf(std::string_view entry);

bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept;

// The pieces of a path. The folder of "NAME" is "."; on Windows a
// backslash separates too.
std::string folderOf(const std::string& path);
std::string baseNameOf(const std::string& path);
std::string inFolder(const std::string& folder, const std::string& entry);
bool isAbsolute(const std::string& path);

}  // namespace textio
