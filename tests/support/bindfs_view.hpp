#pragma once

// A view of a folder through bindfs, a FUSE file system that passes calls
// to the folder beneath, as a share or another mount shows a game folder;
// its options make it refuse what a test needs refused (--rename-deny).
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Why no view can be mounted here, if none can: only root mounts, FUSE
// needs /dev/fuse, and the mounts go into a mount namespace of the test
// process's own (entered on the first call), so that none outlives it.
// bindfs itself missing is no reason: the test fails, naming it.
std::optional<std::string> whyNoBindfsView();

// Mounts `beneath` at `view` (an empty folder) with bindfs and `options`;
// unmounts it when it goes. No attributes are cached, so that what a test
// does beneath shows at once.
class BindfsView {
 public:
  BindfsView(const std::string& beneath, const std::string& view,
             const std::vector<std::string>& options);
  ~BindfsView();
  BindfsView(const BindfsView&) = delete;
  BindfsView& operator=(const BindfsView&) = delete;

  bool mounted() const noexcept { return mounted_; }
  // What bindfs said, where it did not mount.
  const std::string& errors() const noexcept { return errors_; }

 private:
  std::string view_;
  bool mounted_ = false;
  std::string errors_;
};

}  // namespace testing_support
