/*
 * Wraps another file system so that a watcher hears of each open, read, write, commit and listing
 * before it happens. The files it hands out are wrapped too and report back to the same watcher,
 * which must outlive them. FaultyFileSystem uses this to throw at one chosen call, which then
 * never reaches the real file.
 */
#include "faulty_file_system.hpp"

#include <ostream>

#include "text_io_error.hpp"

namespace testing_support {
namespace {

class WatchedInput final : public textio::InputFile {
 public:
  // The base class is initialized before the members, so the name and status are read while inner
  // still owns the file; only then is it moved.
  WatchedInput(std::unique_ptr<textio::InputFile> inner, WatchedFileSystem& watcher)
      : InputFile(inner->name(), inner->status()), inner_(std::move(inner)), watcher_(watcher) {}

  std::size_t readSome(char* buffer, std::size_t size) override {
    // Observed first, so an injected failure takes no bytes from the inner file.
    watcher_.observe(FileCall::read, name());
    return inner_->read(buffer, size);
  }

 private:
  std::unique_ptr<textio::InputFile> inner_;
  WatchedFileSystem& watcher_;
};

class WatchedReplacement final : public textio::ReplacementFile {
 public:
  WatchedReplacement(std::unique_ptr<textio::ReplacementFile> inner, WatchedFileSystem& watcher)
      : ReplacementFile(inner->name()), inner_(std::move(inner)), watcher_(watcher) {}

  Way way() const noexcept override { return inner_->way(); }

  void write(const char* data, std::size_t size) override {
    watcher_.observe(FileCall::write, name());
    inner_->write(data, size);
  }

  void commit() override {
    // If this throws, the inner commit is not run and the replacement stays uncommitted.
    watcher_.observe(FileCall::commit, name());
    inner_->commit();
  }

 private:
  std::unique_ptr<textio::ReplacementFile> inner_;
  WatchedFileSystem& watcher_;
};

}  // namespace

std::unique_ptr<textio::InputFile> WatchedFileSystem::openInput(const std::string& name) {
  observe(FileCall::openInput, name);
  return std::make_unique<WatchedInput>(inner_.openInput(name), *this);
}

std::unique_ptr<textio::ReplacementFile> WatchedFileSystem::openReplacement(
    const std::string& name, const textio::AsRead* wasRead) {
  observe(FileCall::openReplacement, name);
  return std::make_unique<WatchedReplacement>(inner_.openReplacement(name, wasRead), *this);
}

std::vector<std::string> WatchedFileSystem::listFolder() {
  observe(FileCall::list, ".");
  return inner_.listFolder();
}

void FaultyFileSystem::observe(FileCall call, const std::string& name) {
  // The count rises only for calls of the chosen kind, since && stops at the first test. With nth_
  // at 3, the call that takes seen_ from 2 to 3 throws, and the next makes it 4 and passes.
  if (call == failing_ && ++seen_ == nth_) {
    throw textio::TextIoError("injected failure of", name, "No space left on device");
  }
}

const char* callName(FileCall call) {
  switch (call) {
    case FileCall::openInput:
      return "openInput";
    case FileCall::read:
      return "read";
    case FileCall::openReplacement:
      return "openReplacement";
    case FileCall::write:
      return "write";
    case FileCall::commit:
      return "commit";
    case FileCall::list:
      return "list";
    // Not a call but the end marker, so it shares the fallback name with values outside the enum.
    case FileCall::count:
      break;
  }
  return "none";
}

void PrintTo(FileCall call, std::ostream* out) { *out << callName(call); }

}  // namespace testing_support
