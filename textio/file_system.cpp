/*
 * Finds a file's listed spelling, and makes and recognises the names of temporary siblings. The
 * lookup goes through the caller's FileSystem. The maker and the recogniser share one suffix
 * length and alphabet, so names made here pass the check.
 */
#include "file_system.hpp"

namespace textio {
namespace {

char foldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kSuffixDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

}  // namespace

std::string findExistingName(FileSystem& fileSystem, const std::string& name) {
  // From the listing, not a look at the name: a file system that ignores
  // case finds "DOOR.SYS" for "door.sys", and the name would change case.
  std::string match;
  // An exact entry wins even after near matches; "Door.Sys" and "DOOR.SYS" together leave
  // "door.sys" as asked for.
  int matches = 0;
  for (const std::string& entry : fileSystem.listFolder()) {
    if (entry == name) return name;
    if (equalIgnoringCase(entry, name)) {
      match = entry;
      ++matches;
    }
  }
  return matches == 1 ? match : name;
}

bool isTemporaryNameOf(std::string_view entry, std::string_view name) {
  // Checked first, so that the prefix removals below stay in range: "DOOR.SYS" needs 8 + 5 + 6 =
  // 19 characters.
  if (entry.size() != name.size() + kTemporaryInfix.size() + kSuffixLength) return false;
  if (entry.substr(0, name.size()) != name) return false;
  entry.remove_prefix(name.size());
  if (entry.substr(0, kTemporaryInfix.size()) != kTemporaryInfix) return false;
  entry.remove_prefix(kTemporaryInfix.size());
  return entry.find_first_not_of(kSuffixDigits) == std::string_view::npos;
}

std::string temporaryNameSuffix(std::uint64_t clock, std::uint64_t process, unsigned attempt) {
  static unsigned counter = 0;
  // The counter keeps calls apart within one clock tick.
  std::uint64_t entropy = clock ^ (process << 32) ^ (++counter * 0x9E3779B97F4A7C15ULL) ^ attempt;
  std::string suffix(kSuffixLength, ' ');
  for (char& digit : suffix) {
    entropy = entropy * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat with short periods, so the digit comes from the
    // upper 31.
    digit = kSuffixDigits[static_cast<std::size_t>((entropy >> 33) % kSuffixDigits.size())];
  }
  return suffix;
}

}  // namespace textio
