/*
 * Gives tests a folder of their own, and the means to fill it, age its entries and describe what
 * it holds. The constructor picks a base, creates a new name under it and may move the process
 * there; the destructor moves back before it deletes anything. Sorted listings feed both the
 * search for temporary files and the text snapshots. The remaining helpers read and write whole
 * files, split CR LF text and tell whether a replacement kept the old file.
 */
#include "temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "folder.hpp"
#include "links.hpp"
#include "names.hpp"
#include "replace.hpp"
#include "system_platform.hpp"

namespace testing_support {

#ifdef _WIN32
void ageByTwoHours(const std::string& path) {
  const HANDLE file = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path);
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  // The two halves are joined so that the subtraction can borrow from the high one.
  ULARGE_INTEGER time{};
  time.LowPart = now.dwLowDateTime;
  time.HighPart = now.dwHighDateTime;
  // This is 72,000,000,000 steps, more than 32 bits hold, hence the ULL.
  time.QuadPart -= 2ULL * 3600 * 10'000'000;  // in steps of 100 ns
  const FILETIME then{time.LowPart, time.HighPart};
  // The result is kept so that the handle is closed before a failure throws.
  const bool set = ::SetFileTime(file, &then, &then, &then);
  ::CloseHandle(file);
  if (!set) throw std::runtime_error("cannot set the times of " + path);
}
#else
void ageByTwoHours(const std::string& path) {
  const timespec then = {::time(nullptr) - 2 * 3600, 0};
  // utimensat takes the access time first, then the modification time.
  const timespec times[2] = {then, then};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set the times of " + path);
  }
}
#endif

// Climbs from the path itself to the root: for /tmp/a it checks /tmp/a, /tmp and /. One folder
// without the others' execute bit, or one that cannot be looked at, gives false.
bool othersMayReach(const std::filesystem::path& path) {
  std::error_code error;
  for (auto folder = std::filesystem::absolute(path, error); !error;
       folder = folder.parent_path()) {
    const auto perms = std::filesystem::status(folder, error).permissions();
    if (error || (perms & std::filesystem::perms::others_exec) == std::filesystem::perms::none) {
      return false;
    }
    // The root's parent is the root again, so without this test the loop would not end.
    if (folder == folder.root_path()) return true;
  }
  return false;
}

ScopedTempDir::ScopedTempDir(Enter enter, Reach reach) {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  // Only the base is checked, since the new folder starts closed to others; a test that runs as
  // another user opens it with chmod.
  if (reach == Reach::otherUsers && !othersMayReach(base)) base = "/tmp";
  // create_directory reports whether it made the folder, so two tests
  // never share one.
  static std::mt19937_64 names(std::random_device{}());
  // Attempts 0 to 100 may each meet a folder that is already there; the 102nd such miss throws.
  for (int attempt = 0; path_.empty(); ++attempt) {
    const auto candidate = base / ("kaz-test-" + std::to_string(names() % 1000000000));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.generic_string();
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
    } else if (attempt > 100) {
      throw std::runtime_error("cannot make a temporary folder");
    }
  }
  if (enter == Enter::yes) {
    // A filled previous_ also tells the destructor that the process has to move back.
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
  }
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // This comes first because Windows does not remove a folder that is a process's current one.
  if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
  // Folders a test made unwritable must not stop the clean-up.
  constexpr auto kAll = std::filesystem::perms::owner_all;
  // The iterator enters a folder only on its next step, so rights added in the body come in time
  // for that.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // is_directory follows links, so without the second test a link would get the mode of a folder
    // outside changed.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      std::filesystem::permissions(entry.path(), kAll, std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::permissions(path_, kAll, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string readBytes(const std::string& path) {
  // Binary mode keeps CR LF as it is; text mode on Windows would turn it into LF.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // An empty file sets the fail state of `bytes` here, but str() still gives the empty string.
  bytes << in.rdbuf();
  return bytes.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // A failed open is caught here too, as the stream is then already in a failed state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  std::error_code ignored;
  // The link itself is looked at, so a dangling one counts as existing.
  return std::filesystem::symlink_status(path, ignored).type() !=
         std::filesystem::file_type::not_found;
}

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // Folders are read in no fixed order; snapshots can be compared only because of this sort.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> temporaryFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : listFolder(folder)) {
    if (name.find(textio::kTemporaryInfix) != std::string::npos) found.push_back(name);
  }
  return found;
}

// Writes one line per entry and does not go into subfolders. Only regular files are opened, so a
// FIFO cannot block it and a link's target is not read.
std::string snapshot(const std::string& path) {
  namespace fs = std::filesystem;
  std::string all;
  for (const std::string& name : listFolder(path)) {
    const fs::path entry = fs::path(path) / name;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(entry, error);
    all += name + " type=" + std::to_string(static_cast<int>(status.type())) +
           " perms=" + std::to_string(static_cast<unsigned>(status.permissions()));
    if (status.type() == fs::file_type::symlink) {
      all += " to=" + fs::read_symlink(entry, error).string();
    } else if (status.type() == fs::file_type::regular) {
      const auto size = fs::file_size(entry, error);
      all += " size=" + std::to_string(size) +
             " links=" + std::to_string(fs::hard_link_count(entry, error)) + " mtime=" +
             std::to_string(fs::last_write_time(entry, error).time_since_epoch().count());
      // The limit is 1,048,576 bytes. A failed file_size gives the largest possible number, so
      // such a file is not read either.
      if (size < (1u << 20)) all += " bytes=" + readBytes(entry.string());
    }
    all += "\n";
  }
  return all;
}

Way replaceAndTellTheWay(const std::string& name, const std::string& text) {
  textio::SystemPlatform platform;
  const textio::Target before = textio::followLinks(platform, name, "cannot look at");
  {
    // The inner block ends the run, destroying its Folder before the file is looked at again.
    textio::Folder folder(platform, {name});
    textio::replaceFile(folder, name, text + "\r\n");
  }
  if (!before.status.exists()) return Way::newFile;
  // Rewriting in place keeps device and inode, while a file renamed over the name brings its own.
  // The path compared is the one the links led to beforehand.
  return platform.lookAt(before.path).sameFile(before.status) ? Way::inPlace : Way::whole;
}

// "a\r\nb\r\n" gives "a" and "b": start goes from 0 to 3 to 6, the size. Empty input gives no
// lines, and a bad end drops the lines already found.
std::vector<std::string> crlfLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) return {"<bad line ends>"};
    const std::string line = bytes.substr(start, end - start);
    // Catches a lone CR or LF inside a line, as in "a\nb\r\n".
    if (line.find_first_of("\r\n") != std::string::npos) return {"<bad line ends>"};
    lines.push_back(line);
    start = end + 2;
  }
  return lines;
}

}  // namespace testing_support
