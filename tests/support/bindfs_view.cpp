/*
 * Finds out whether this process can mount a FUSE view, and ties each bindfs mount to the life of
 * an object. whyNoBindfsView() also moves the process into its own mount namespace, so it has to
 * run before the first BindfsView.
 */
#include "bindfs_view.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process.hpp"

namespace testing_support {

std::optional<std::string> whyNoBindfsView() {
  if (!runningAsRoot()) return "needs root, to mount a view";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse on this machine";
  // Static, so that unshare runs once and later calls repeat its answer. Without MS_PRIVATE,
  // mounts could still spread to the namespace this one was copied from.
  static const std::optional<std::string> why = []() -> std::optional<std::string> {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make a mount namespace of this test's own (") +
             std::strerror(errno) + ")";
    }
    return std::nullopt;
  }();
  return why;
}

BindfsView::BindfsView(const std::string& beneath, const std::string& view,
                       const std::vector<std::string>& options)
    : view_(view) {
  std::vector<std::string> argv = {"bindfs", "-o", "attr_timeout=0,entry_timeout=0"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {beneath, view});
  // bindfs leaves a process of its own in a session of its own, which
  // serves the view until it is unmounted.
  const ProgramResult result = runProgram(argv, "/");
  mounted_ = result.exitCode == 0;
  if (!mounted_) errors_ = result.errors;
}

BindfsView::~BindfsView() {
  // MNT_DETACH takes the view away even while something in it is still open, where a plain unmount
  // would fail as busy.
  if (mounted_) ::umount2(view_.c_str(), MNT_DETACH);
}

}  // namespace testing_support
