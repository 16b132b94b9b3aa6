/*
 * Reads a leading integer from text: spaces, an optional minus, an optional hexadecimal prefix,
 * then digits up to the first character that is not one; no digits gives 0.
 */
#include <cctype>
#include <cstdint>
#include <string_view>

#include "platform/machine_services.h"
#include "platform/text/ascii_case.h"

namespace kestra {

std::int32_t ParseNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  int base = 10;
  // "&H1F": the ampersand and its letter mark a hexadecimal number.
  if (i + 1 < text.size() && text[i] == '&' &&
      std::isalpha(static_cast<unsigned char>(text[i + 1]))) {
    base = 16;
    i += 2;
  }
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      // Decimal digits were taken above, so only a letter arrives here: 'F' gives 5 + 10 = 15.
      digit = AsciiLower(static_cast<char>(c)) - 'a' + 10;
    } else {
      break;
    }
    value = value * base + digit;
    // Clamping every round keeps the next multiplication within 64 bits; "-2147483648" therefore
    // gives -2147483647.
    if (value > INT32_MAX) value = INT32_MAX;  // saturate rather than overflow
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace kestra
