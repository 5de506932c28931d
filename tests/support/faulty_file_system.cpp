#include "faulty_file_system.hpp"

#include "text_io_error.hpp"

namespace testing_support {

using textio::systemFileSystem;

void FaultyFileSystem::step(Call call, const std::string& name) {
  const int count = ++counts_[static_cast<std::size_t>(call)];
  if (call == failing_ && count == nth_) {
    throw textio::TextIoError("injected failure of", name,
                              "No space left on device");
  }
}

textio::FileHandle FaultyFileSystem::openForReading(const std::string& name) {
  step(Call::openRead, name);
  return systemFileSystem().openForReading(name);
}

std::size_t FaultyFileSystem::read(textio::FileHandle file, char* buffer,
                                   std::size_t size, const std::string& name) {
  step(Call::read, name);
  return systemFileSystem().read(file, buffer, size, name);
}

textio::Replacement FaultyFileSystem::createReplacement(const std::string& name) {
  step(Call::create, name);
  return systemFileSystem().createReplacement(name);
}

void FaultyFileSystem::write(textio::FileHandle file, const char* data,
                             std::size_t size, const std::string& name) {
  step(Call::write, name);
  systemFileSystem().write(file, data, size, name);
}

void FaultyFileSystem::sync(textio::FileHandle file, const std::string& name) {
  step(Call::sync, name);
  systemFileSystem().sync(file, name);
}

void FaultyFileSystem::rename(const std::string& from, const std::string& to,
                              const std::string& name) {
  step(Call::rename, name);
  systemFileSystem().rename(from, to, name);
}

void FaultyFileSystem::close(textio::FileHandle file, const std::string& name) {
  // A failing close still releases the handle, as on the real system.
  try {
    step(Call::close, name);
  } catch (...) {
    try {
      systemFileSystem().close(file, name);
    } catch (...) {
    }
    throw;
  }
  systemFileSystem().close(file, name);
}

void FaultyFileSystem::remove(const std::string& path) noexcept {
  systemFileSystem().remove(path);
}

}  // namespace testing_support
