/*
 * Joins the parts of a failure into one message and takes the wording of error numbers from
 * strerror.
 */
#include "text_io_error.hpp"

#include <cstring>

namespace textio {

// The base class is built before the members, so the message copies the strings before they are
// moved from.
TextIoError::TextIoError(std::string operation, std::string fileName, std::string reason)
    : std::runtime_error(operation + " " + fileName + ": " + reason),
      operation_(std::move(operation)),
      fileName_(std::move(fileName)),
      reason_(std::move(reason)) {}

std::string systemReason(int errorNumber) { return std::strerror(errorNumber); }

}  // namespace textio
