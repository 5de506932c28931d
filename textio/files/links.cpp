#include "links.hpp"

#include <cerrno>

#include "names.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

constexpr int kMaxLinkHops = 40;
constexpr std::uint32_t kSticky = 01000;
constexpr std::uint32_t kOthersWrite = 0002;
// Users other than the folder's owner may make names in it.
constexpr std::uint32_t kOthersMayWrite = 0022;
constexpr std::uint32_t kRoot = 0;

}  // namespace

bool sharedSticky(const FileStatus& folder) noexcept {
  // Both bits are needed: 01777 passes, while 01775 and 0777 do not.
  return (folder.mode & kSticky) && (folder.mode & kOthersWrite);
}

bool sharedFolder(const FileStatus& folder) noexcept {
  return (folder.mode & kOthersMayWrite) != 0;
}

Target followLinks(FilePlatform& platform, const std::string& name, const char* operation) {
  Target target{name, {}};
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    target.status = platform.lookAt(target.path);
    if (target.status.kind != FileStatus::Kind::link) return target;
    const std::uint32_t owner = target.status.owner;
    if (owner != platform.user()) {
      const FileStatus folder = platform.lookAt(folderOf(target.path));
      // Root's link is trusted as its folder's owner's, except where the
      // kernel's own rule refuses it: a sticky folder anyone may write.
      const bool trusted = owner == folder.owner || (owner == kRoot && !sharedSticky(folder));
      if (sharedFolder(folder) && !trusted) {
        throw TextIoError(TextIoError::Reason::linkRefused, operation, name,
                          "refusing a link of another user in a shared folder");
      }
    }
    const std::string link = platform.readLink(target.path);
    target.path = isAbsolute(link) ? link : inFolder(folderOf(target.path), link);
  }
  throw TextIoError::system(operation, name, ELOOP);
}

void refusePlantedLinks(std::uint64_t names, const FileStatus& folder, const char* operation,
                        const std::string& name) {
  // The file's owner tells nothing: the planted name leads to root's own
  // file.
  if (names > 1 && sharedSticky(folder)) {
    throw TextIoError(TextIoError::Reason::linkRefused, operation, name,
                      "refusing a file with several names in a sticky folder");
  }
}

}  // namespace textio
