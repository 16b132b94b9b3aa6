// Reading what a pseudo-terminal or socket end has received, and what a
// file holds, in tests.
#pragma once

#include <filesystem>
#include <string>

namespace kestra::testing {

// Everything that arrives on fd until it has been quiet for quietMs
// milliseconds (0: only what is already there); stops at end of file.
std::string ReadUntilQuiet(int fd, int quietMs);

// A file's bytes as they are; empty when it cannot be read.
std::string Slurp(const std::filesystem::path& path);

}  // namespace kestra::testing
