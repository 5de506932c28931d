#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testing_support {

// Sets `flag` (FS_APPEND_FL, FS_IMMUTABLE_FL) on the folder `path` or
// clears it; false, errno set, where the file system or the user cannot.
inline bool setFolderFlag(const char* path, int flag, bool on) {
  const int folder = ::open(path, O_RDONLY | O_DIRECTORY);
  int flags = 0;
  bool done = folder >= 0 && ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | flag) : (flags & ~flag);
  done = done && ::ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0;
  if (folder >= 0) ::close(folder);
  return done;
}

}  // namespace testing_support
