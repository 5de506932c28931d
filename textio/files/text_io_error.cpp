/*
 * Builds each failure so that its what() text and its separate parts come from the same strings.
 * The public constructors, system() and naming() all end in the private constructor, which joins
 * the text once.
 */
#include "text_io_error.hpp"

#include <cstring>

namespace textio {

TextIoError::TextIoError(std::string operation, std::string fileName, std::string reason)
    : TextIoError(Reason::other, 0, std::move(operation), std::move(fileName), std::move(reason)) {}

TextIoError::TextIoError(Reason kind, std::string operation, std::string fileName,
                         std::string reason)
    : TextIoError(kind, 0, std::move(operation), std::move(fileName), std::move(reason)) {}

// The base class is initialised before the members, so the text is joined while the strings are
// still whole; only then are they moved from.
TextIoError::TextIoError(Reason kind, int errorNumber, std::string operation, std::string fileName,
                         std::string reason)
    : std::runtime_error(operation + " " + fileName + ": " + reason),
      operation_(std::move(operation)),
      fileName_(std::move(fileName)),
      reason_(std::move(reason)),
      kind_(kind),
      errorNumber_(errorNumber) {}

TextIoError TextIoError::system(std::string operation, std::string fileName, int errorNumber) {
  return TextIoError(Reason::system, errorNumber, std::move(operation), std::move(fileName),
                     systemReason(errorNumber));
}

// Goes through the constructor rather than changing a copy, since the text in what() must name the
// new file too.
TextIoError TextIoError::naming(std::string fileName) const {
  return TextIoError(kind_, errorNumber_, operation_, std::move(fileName), reason_);
}

std::string systemReason(int errorNumber) { return std::strerror(errorNumber); }

}  // namespace textio
