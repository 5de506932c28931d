#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "folder.hpp"
#include "system_platform.hpp"

namespace testing_support {

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A fresh folder under the system's temporary folder (TMPDIR), removed with
// all it holds when the object goes. With Enter::yes the process works
// inside it until then, as the programs work in the current folder. With
// Reach::otherUsers it is made where another user (nobody) can reach it:
// in TMPDIR if every folder above it lets others through, else in /tmp.
// It starts private (0700) either way.
class ScopedTempDir {
 public:
  enum class Enter { no, yes };
  enum class Reach { ownUser, otherUsers };
  explicit ScopedTempDir(Enter enter = Enter::yes, Reach reach = Reach::ownUser);
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_;
};

std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> listFolder(const std::string& path);
// Those of them that are temporary files, by the name the programs give
// them.
std::vector<std::string> temporaryFiles(const std::string& folder);

// Sets the times of the entry at `path` itself (a link, a FIFO or a device
// as well as a file) two hours back, past the hour a live run's temporary
// file may take. Throws std::runtime_error where it cannot.
void ageByTwoHours(const std::string& path);

// Whether another user may pass through every folder down to `path`, and
// through `path` itself (run it, if it is a program).
bool othersMayReach(const std::filesystem::path& path);

// Every entry of a folder as text: its name, type, permission bits, size,
// modification time and link count, a link's target and a small file's
// bytes; so that comparing two snapshots shows any entry replaced,
// touched, added or removed.
std::string snapshot(const std::string& path);

// The current folder held as a program's run holds it, over the system's
// platform, for code that takes the run's Folder.
struct SystemFolder {
  explicit SystemFolder(std::initializer_list<std::string_view> names = {})
      : folder(platform, names) {}
  operator textio::Folder&() noexcept { return folder; }

  textio::SystemPlatform platform;
  textio::Folder folder;
};

// How a replacement went, as seen from outside: the file at the name a new
// one (renamed over it), the same one rewritten, or a file that was not
// there before.
enum class Way { whole, inPlace, newFile };

// Replaces the file `name` with the one line `text` through the system's
// platform, in a run of its own, and tells the way it took.
Way replaceAndTellTheWay(const std::string& name, const std::string& text);

// Splits on CR LF, checking that no other line end occurs; the bytes must
// end with CR LF. A failure to do so gives an entry "<bad line ends>".
std::vector<std::string> crlfLines(const std::string& bytes);

}  // namespace testing_support
