/*
 * Walks symbolic links one hop at a time, so that each link's owner and folder can be judged
 * before it is followed, and names the file first asked for in its errors, not the hop reached.
 */
#include "links.hpp"

#include "names.hpp"
#include "text_io_error.hpp"

namespace textio {
namespace {

constexpr int kMaxLinkHops = 40;
constexpr std::uint32_t kSticky = 01000;
constexpr std::uint32_t kOthersWrite = 0002;

}  // namespace

bool sharedSticky(const FileStatus& folder) noexcept {
  // Both bits are needed: 01777 passes, while 01775 and 0777 do not.
  return (folder.mode & kSticky) && (folder.mode & kOthersWrite);
}

Target followLinks(FilePlatform& platform, const std::string& name, const char* operation) {
  Target target{name, {}};
  // The file itself takes one of the 40 looks, so at most 39 links are followed. A missing file
  // also ends the walk, its path kept for the caller.
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    target.status = platform.lookAt(target.path);
    if (target.status.kind != FileStatus::Kind::link) return target;
    // Another user's link is refused only in a shared sticky folder, and even there the folder
    // owner's links are followed.
    if (target.status.owner != platform.user()) {
      const FileStatus folder = platform.lookAt(folderOf(target.path));
      if (sharedSticky(folder) && folder.owner != target.status.owner) {
        throw TextIoError(operation, name, "refusing a link of another user in a sticky folder");
      }
    }
    const std::string link = platform.readLink(target.path);
    // A relative link counts from the folder of the link, not from the current one.
    target.path = isAbsolute(link) ? link : inFolder(folderOf(target.path), link);
  }
  throw TextIoError(operation, name, "too many levels of symbolic links");
}

void refusePlantedLinks(const FileStatus& file, const FileStatus& folder, const char* operation,
                        const std::string& name) {
  // The file's owner tells nothing: the planted name leads to root's own
  // file.
  if (file.links > 1 && sharedSticky(folder)) {
    throw TextIoError(operation, name, "refusing a file with several names in a sticky folder");
  }
}

}  // namespace textio
