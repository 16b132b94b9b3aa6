// The door takes nothing its caller's line delivers before its first wait
// for a key, nor within the line's first second, as a key: it was typed for
// the BBS. A test's caller who answers the door's screens types no sooner
// than this after the door's first byte (which comes after the line opened).
#pragma once

#include <chrono>

namespace kestra::testing {

inline constexpr std::chrono::milliseconds kLinesFirstSecond{1200};

}  // namespace kestra::testing
