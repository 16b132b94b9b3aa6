/*
 * One scanner reads the number at the front of a text as a double; one public function reports
 * only whether it found a digit, the other rounds and limits the value to 32 bits. Text after the
 * number is ignored.
 */
#include "app/numbers.h"

#include <cmath>
#include <limits>

namespace kestra {

namespace {
// Parses [blanks][sign]digits[.digits]; returns false when no digit is found.
bool ParseLeading(std::string_view text, double& value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool digits = false;
  double number = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    number = number * 10 + (text[i] - '0');
    digits = true;
    ++i;
  }
  // Digits on either side of the point are enough: ".5" and "5." are numbers, a lone "." or "-" is
  // not.
  if (i < text.size() && text[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number += (text[i] - '0') * scale;
      scale /= 10;
      digits = true;
      ++i;
    }
  }
  value = negative ? -number : number;
  return digits;
}
}  // namespace

bool HasLeadingNumber(std::string_view text) {
  double value;
  return ParseLeading(text, value);
}

std::int32_t LeadingNumber(std::string_view text) {
  double value = 0;
  if (!ParseLeading(text, value)) return 0;
  const double rounded = std::nearbyint(value);  // default rounding: half to even
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  // Limits are tested before the cast, because converting an out-of-range double to an integer is
  // undefined; a digit run long enough to reach infinity also stops here.
  if (rounded >= kMax) return std::numeric_limits<std::int32_t>::max();
  if (rounded <= kMin) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

}  // namespace kestra
