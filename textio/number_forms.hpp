#pragma once

#include <cstdint>
#include <string>

namespace textio {

// Printed form: sign slot (blank or "-"), digits, one blank. 17 -> " 17 ".
std::string formatPrinted(std::int32_t n);

// Number-text form: sign slot and digits. 17 -> " 17".
std::string formatNumberText(std::int32_t n);

// Comma-list form: digits alone, "-" before a negative. 17 -> "17".
std::string formatListItem(std::int32_t n);

}  // namespace textio
