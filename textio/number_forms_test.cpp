/*
 * Checks the three text forms of a number against a table of exact strings, so that a missing or
 * extra blank fails too.
 */
#include "number_forms.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace textio {
namespace {

struct FormCase {
  std::int32_t n;
  const char* printed;
  const char* numberText;
  const char* listItem;
};

// The last row is the widest: its magnitude, 2147483648, does not fit in an int32, and its printed
// form takes 12 characters, the sign, ten digits and a blank.
constexpr FormCase kFormCases[] = {
    {0, " 0 ", " 0", "0"},
    {6, " 6 ", " 6", "6"},
    {17, " 17 ", " 17", "17"},
    {25, " 25 ", " 25", "25"},
    {10000, " 10000 ", " 10000", "10000"},
    {-7, "-7 ", "-7", "-7"},
    {INT32_MIN, "-2147483648 ", "-2147483648", "-2147483648"},
};

TEST(NumberFormsTest, EachFormOfEachNumber) {
  for (const FormCase& c : kFormCases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(formatPrinted(c.n), c.printed);
    EXPECT_EQ(formatNumberText(c.n), c.numberText);
    EXPECT_EQ(formatListItem(c.n), c.listItem);
  }
}

}  // namespace
}  // namespace textio
