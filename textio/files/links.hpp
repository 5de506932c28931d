#pragma once

#include <string>

#include "platform.hpp"

namespace textio {

// The file that reading or writing a name reaches, links followed.
struct Target {
  std::string path;
  FileStatus status;  // its lstat: missing, or anything but a link
};

// Follows `name` through its symbolic links, so that a replacement
// replaces the file they lead to and the links stay. A link is followed
// only where the kernel's protected-symlink rule would allow it (not one
// of another user in a sticky, world-writable folder, unless the folder's
// owner owns it), whatever the machine's own setting: a link planted in a
// shared folder must not turn a run as root onto another file. Throws
// TextIoError for `operation` on `name`.
Target followLinks(FilePlatform& platform, const std::string& name, const char* operation);

// A folder where anyone may make names but only their owner remove them,
// such as /tmp: a name there may have been planted by another user.
bool sharedSticky(const FileStatus& folder) noexcept;

// The protected-hardlink rule, whatever the machine's setting: a file with
// several names in such a folder may be a name made to point the run at a
// file elsewhere. Throws TextIoError for `operation` on `name`.
void refusePlantedLinks(const FileStatus& file, const FileStatus& folder, const char* operation,
                        const std::string& name);

}  // namespace textio
