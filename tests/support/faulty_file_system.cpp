#include "faulty_file_system.hpp"

#include <ostream>

#include "text_io_error.hpp"

namespace testing_support {
namespace {

using Call = FaultyFileSystem::Call;

class FaultyInput final : public textio::InputFile {
 public:
  FaultyInput(std::unique_ptr<textio::InputFile> inner, FaultyFileSystem& owner)
      : InputFile(inner->name()), inner_(std::move(inner)), owner_(owner) {}

  std::size_t read(char* buffer, std::size_t size) override {
    owner_.step(Call::read, name());
    return inner_->read(buffer, size);
  }

 private:
  std::unique_ptr<textio::InputFile> inner_;
  FaultyFileSystem& owner_;
};

class FaultyReplacement final : public textio::ReplacementFile {
 public:
  FaultyReplacement(std::unique_ptr<textio::ReplacementFile> inner, FaultyFileSystem& owner)
      : ReplacementFile(inner->name()), inner_(std::move(inner)), owner_(owner) {}

  Way way() const noexcept override { return inner_->way(); }

  void write(const char* data, std::size_t size) override {
    owner_.step(Call::write, name());
    inner_->write(data, size);
  }

  void commit() override {
    owner_.step(Call::commit, name());
    inner_->commit();
  }

 private:
  std::unique_ptr<textio::ReplacementFile> inner_;
  FaultyFileSystem& owner_;
};

}  // namespace

void FaultyFileSystem::step(Call call, const std::string& name) {
  const int count = ++counts_[static_cast<std::size_t>(call)];
  if (call == failing_ && count == nth_) {
    throw textio::TextIoError("injected failure of", name, "No space left on device");
  }
}

std::unique_ptr<textio::InputFile> FaultyFileSystem::openInput(const std::string& name) {
  step(Call::openInput, name);
  return std::make_unique<FaultyInput>(inner_.openInput(name), *this);
}

std::unique_ptr<textio::ReplacementFile> FaultyFileSystem::openReplacement(
    const std::string& name) {
  step(Call::openReplacement, name);
  return std::make_unique<FaultyReplacement>(inner_.openReplacement(name), *this);
}

std::vector<std::string> FaultyFileSystem::listFolder() {
  step(Call::list, ".");
  return inner_.listFolder();
}

const char* callName(Call call) {
  switch (call) {
    case Call::openInput: return "openInput";
    case Call::read: return "read";
    case Call::openReplacement: return "openReplacement";
    case Call::write: return "write";
    case Call::commit: return "commit";
    case Call::list: return "list";
    case Call::count: break;
  }
  return "none";
}

void PrintTo(Call call, std::ostream* out) { *out << callName(call); }

}  // namespace testing_support
