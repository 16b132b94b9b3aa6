/*
 * Pins how LeadingNumber and ParseNumber turn text into an int, using tables of input and expected
 * value. Both skip leading blanks, stop at the first character that does not fit, and give 0 when
 * there is no number.
 */
#include "app/numbers.h"

#include <gtest/gtest.h>

#include "platform/machine_services.h"

namespace kestra {
namespace {

// A tie goes to the even neighbour, and a value too large for int is held at 2147483647.
TEST(Numbers, LeadingNumberRoundsHalfToEven) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"", 0},
               {"abc", 0},
               {"  12", 12},
               {"2.5", 2},
               {"3.5", 4},
               {"-2.5", -2},
               {"7x", 7},
               {"    2700.00", 2700},
               {"0.5", 0},
               {"1.5", 2},
               {"99999999999", 2147483647}};
  for (const auto& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.expected) << c.text;
}

// The fraction is cut, not rounded: 2.9 gives 2.
TEST(Numbers, ParseNumberTakesSignDigitsAndHex) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"", 0},      {"  45", 45},  {"-7", -7}, {"12ab", 12},
               {"&H1F", 31}, {"&hff", 255}, {" x1", 0}, {"2.9", 2}};
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kestra
