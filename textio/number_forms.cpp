#include "number_forms.hpp"

#include <charconv>
#include <cstdlib>

namespace textio {
namespace {

// Room for every form: a sign, ten digits and a blank. Each form is built
// in one such buffer, without temporary strings: kazsetup writes hundreds.
using FormBuffer = char[12];

// The digits of the magnitude at `at`, which has room for ten; gives their
// end. int64 so that INT32_MIN has a magnitude.
char* putMagnitude(char* at, std::int32_t n) {
  const std::int64_t magnitude = std::llabs(static_cast<std::int64_t>(n));
  return std::to_chars(at, at + 10, magnitude).ptr;
}

char signSlot(std::int32_t n) { return n < 0 ? '-' : ' '; }

}  // namespace

std::string formatPrinted(std::int32_t n) {
  FormBuffer text;
  text[0] = signSlot(n);
  char* const end = putMagnitude(text + 1, n);
  *end = ' ';
  return std::string(text, end + 1);
}

std::string formatNumberText(std::int32_t n) {
  FormBuffer text;
  text[0] = signSlot(n);
  return std::string(text, putMagnitude(text + 1, n));
}

std::string formatListItem(std::int32_t n) {
  FormBuffer text;
  char* start = text + 1;
  if (n < 0) *--start = '-';
  return std::string(start, putMagnitude(text + 1, n));
}

}  // namespace textio
