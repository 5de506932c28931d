#pragma once

#include <cstdint>
#include <string>

#include "platform.hpp"

namespace textio {

// The file that reading or writing a name reaches, links followed.
struct Target {
  std::string path;
  FileStatus status;  // its lstat: missing, or anything but a link
};

// Follows `name` through its symbolic links, so that a replacement
// replaces the file they lead to and the links stay. In a folder that
// users other than its owner may write (group- or world-writable, sticky
// or not), a link is followed only if it belongs to the run's user, to the
// folder's owner or, but in a sticky folder anyone may write, to root, as
// the kernel's protected-symlink rule has it for sticky folders, whatever
// the machine's own setting: a link planted in a shared folder must not
// turn a run as root onto another file.
// Throws TextIoError for `operation` on `name`.
Target followLinks(FilePlatform& platform, const std::string& name, const char* operation);

// A folder where anyone may make names but only their owner remove them,
// such as /tmp: a name there may have been planted by another user.
bool sharedSticky(const FileStatus& folder) noexcept;

// A folder that users other than its owner may make names in.
bool sharedFolder(const FileStatus& folder) noexcept;

// The protected-hardlink rule, whatever the machine's setting: a file with
// several names (`names`, the run's own leftovers aside) in a sticky shared
// folder may be a name made to point the run at a file elsewhere. Throws
// TextIoError for `operation` on `name`.
void refusePlantedLinks(std::uint64_t names, const FileStatus& folder, const char* operation,
                        const std::string& name);

}  // namespace textio
