#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace textio {

// The one failure type of the library. The description names the failed
// operation, the file and the reason, e.g.
// "cannot create REGIONS.DAT: Is a directory". Callers that act on a
// failure choose by its kind and error number: the text is for people,
// and its wording may change.
class TextIoError : public std::runtime_error {
 public:
  // Why it failed, where the caller may act on it.
  enum class Reason {
    other,        // no kind given: the text tells
    system,       // a system call failed; errorNumber() says how, where known
    changed,      // the file changed since it was read, or while it was opened
    notRegular,   // a device, a FIFO or a socket where a file was wanted
    sameFile,     // two of the names given are one file
    busy,         // another run holds the folder
    linkRefused,  // a link, or a file of several names, refused as one planted
  };

  // Reason::other.
  TextIoError(std::string operation, std::string fileName, std::string reason);
  TextIoError(Reason kind, std::string operation, std::string fileName, std::string reason);
  // Reason::system, with the system's wording for `errorNumber` (an errno
  // value) as the reason.
  static TextIoError system(std::string operation, std::string fileName, int errorNumber);

  // The same failure, naming another file: for a layer that knows the file
  // by the name its caller gave, not by the one a call was made with.
  TextIoError naming(std::string fileName) const;

  const std::string& operation() const noexcept { return operation_; }
  const std::string& fileName() const noexcept { return fileName_; }
  const std::string& reason() const noexcept { return reason_; }
  Reason kind() const noexcept { return kind_; }
  // The errno value of a failed system call; 0 where there is none, or
  // where the system's code is no errno value (a Win32 error).
  int errorNumber() const noexcept { return errorNumber_; }

 private:
  TextIoError(Reason kind, int errorNumber, std::string operation, std::string fileName,
              std::string reason);

  std::string operation_;
  std::string fileName_;
  std::string reason_;
  Reason kind_;
  int errorNumber_;
};

// The system's wording for an error number, for use as a TextIoError reason.
std::string systemReason(int errorNumber);

}  // namespace textio
