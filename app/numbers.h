// Numbers in drop files and kestra.ini are texts: the door program takes the
// number at the start of the text, rounded to the nearest whole number with
// halves going to the even neighbour (0 when there is none).
#pragma once

#include <cstdint>
#include <string_view>

namespace kestra {

// Leading blanks skipped; optional sign; digits with an optional fraction.
// The result saturates at the 32-bit range.
std::int32_t LeadingNumber(std::string_view text);
// True when the text starts (after blanks) with a number at all.
bool HasLeadingNumber(std::string_view text);

}  // namespace kestra
