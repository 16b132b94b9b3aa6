// Reading what a pseudo-terminal or socket end has received, in tests.
#pragma once

#include <string>

namespace kestra::testing {

// Everything that arrives on fd until it has been quiet for quietMs
// milliseconds (0: only what is already there); stops at end of file.
std::string ReadUntilQuiet(int fd, int quietMs);

}  // namespace kestra::testing
