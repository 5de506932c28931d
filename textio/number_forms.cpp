#include "number_forms.hpp"

#include <charconv>
#include <cstdlib>

namespace textio {
namespace {

// The digits of the magnitude; int64 so that INT32_MIN has a magnitude.
std::string magnitudeDigits(std::int32_t n) {
  char digits[16];
  const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(n));
  const auto result = std::to_chars(digits, digits + sizeof digits, magnitude);
  return std::string(digits, result.ptr);
}

char signSlot(std::int32_t n) { return n < 0 ? '-' : ' '; }

}  // namespace

std::string formatPrinted(std::int32_t n) { return signSlot(n) + magnitudeDigits(n) + ' '; }

std::string formatNumberText(std::int32_t n) { return signSlot(n) + magnitudeDigits(n); }

std::string formatListItem(std::int32_t n) {
  return n < 0 ? '-' + magnitudeDigits(n) : magnitudeDigits(n);
}

}  // namespace textio
