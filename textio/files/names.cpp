/*
 * Makes and recognises the names of temporary and backup files, and splits, joins and compares
 * paths, working on strings alone. Making and recognising share the infix, suffix length and digit
 * set, so a change to these also stops leftovers with older names from being recognised. The
 * platform switch decides which separators split a path and whether the base of a temporary name
 * is matched by case.
 */
#include "names.hpp"

namespace textio {
namespace {

#ifdef _WIN32
constexpr bool kBackslashSeparates = true;
// The system takes "door.sys" and "DOOR.SYS" for one file, so a temporary
// made beside either is the other's too.
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kBackslashSeparates = false;
constexpr bool kNamesIgnoreCase = false;
#endif

constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kSuffixDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

bool isSeparator(char c) { return c == '/' || (kBackslashSeparates && c == '\\'); }

// Counts down from one past the index, so the unsigned counter stops at 0 without wrapping.
std::size_t lastSeparator(const std::string& path) {
  for (std::size_t at = path.size(); at > 0; --at) {
    if (isSeparator(path[at - 1])) return at - 1;
  }
  return std::string::npos;
}

char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string suffixed(const std::string& path, std::string_view infix, std::int64_t clock,
                     unsigned attempt) {
  static unsigned counter = 0;
  // The count of calls makes the seed differ even where clock and attempt repeat.
  std::uint64_t entropy = static_cast<std::uint64_t>(clock) ^ (++counter * 0x9E3779B97F4A7C15ULL) ^
                          (std::uint64_t{attempt} << 40);
  std::string name = path;
  name += infix;
  for (std::size_t digit = 0; digit < kSuffixLength; ++digit) {
    entropy = entropy * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the upper bits, as the low bits of such a generator repeat after few steps.
    name += kSuffixDigits[static_cast<std::size_t>((entropy >> 33) % kSuffixDigits.size())];
  }
  return name;
}

}  // namespace

std::string temporaryName(const std::string& path, std::int64_t clock, unsigned attempt) {
  return suffixed(path, kTemporaryInfix, clock, attempt);
}

std::string backupName(const std::string& path, std::int64_t clock, unsigned attempt) {
  return suffixed(path, kBackupInfix, clock, attempt);
}

std::string_view temporaryBaseOf(std::string_view entry) {
  const std::size_t tail = kTemporaryInfix.size() + kSuffixLength;
  // Leaves at least one character for the base and keeps the subtractions below from wrapping.
  // "DOOR.SYS.tmp-abc123" has 19 characters, the tail 11, so the first 8 are returned, as a view
  // into `entry`.
  if (entry.size() <= tail) return {};
  const std::string_view suffix = entry.substr(entry.size() - kSuffixLength);
  if (suffix.find_first_not_of(kSuffixDigits) != std::string_view::npos) return {};
  if (entry.substr(entry.size() - tail, kTemporaryInfix.size()) != kTemporaryInfix) return {};
  return entry.substr(0, entry.size() - tail);
}

bool isTemporaryNameOf(std::string_view entry, std::string_view name) {
  // An entry that is no temporary name has an empty base, which would equal an empty name.
  if (name.empty()) return false;
  const std::string_view base = temporaryBaseOf(entry);
  return kNamesIgnoreCase ? equalIgnoringCase(base, name) : base == name;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

std::string folderOf(const std::string& path) {
  const auto slash = lastSeparator(path);
  if (slash == std::string::npos) return ".";
  // A separator at index 0 is kept: "/DOOR.SYS" gives "/", not an empty folder.
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string baseNameOf(const std::string& path) {
  const auto slash = lastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inFolder(const std::string& folder, const std::string& entry) {
  // No "./" is added, so the result equals the plain name when paths are compared as strings.
  if (folder == ".") return entry;
  if (!folder.empty() && isSeparator(folder.back())) return folder + entry;
  return folder + "/" + entry;
}

bool isAbsolute(const std::string& path) {
  if (path.empty()) return false;
  if (isSeparator(path.front())) return true;
  return kBackslashSeparates && path.size() > 1 && path[1] == ':';
}

}  // namespace textio
