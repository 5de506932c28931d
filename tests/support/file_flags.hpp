#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testing_support {

// Sets `flag` (FS_APPEND_FL, FS_IMMUTABLE_FL) on the file or folder `path`
// or clears it; false, errno set, where the file system or the user cannot.
inline bool setFileFlag(const char* path, int flag, bool on) {
  const int file = ::open(path, O_RDONLY | O_NONBLOCK);
  int flags = 0;
  bool done = file >= 0 && ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | flag) : (flags & ~flag);
  done = done && ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
  if (file >= 0) ::close(file);
  return done;
}

}  // namespace testing_support
