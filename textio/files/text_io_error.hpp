#pragma once

#include <stdexcept>
#include <string>

namespace textio {

// The one failure type of the library. The description names the failed
// operation, the file and the system's reason, e.g.
// "cannot create REGIONS.DAT: Is a directory".
class TextIoError : public std::runtime_error {
 public:
  TextIoError(std::string operation, std::string fileName, std::string reason);

  const std::string& operation() const noexcept { return operation_; }
  const std::string& fileName() const noexcept { return fileName_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string operation_;
  std::string fileName_;
  std::string reason_;
};

// The system's wording for an error number, for use as a TextIoError reason.
std::string systemReason(int errorNumber);

}  // namespace textio
