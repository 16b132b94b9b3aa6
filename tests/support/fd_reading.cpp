/*
 * Collects bytes for tests: poll's time-out decides when a descriptor has gone quiet, and a file
 * is read whole.
 */
#include "tests/support/fd_reading.h"

#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace kestra::testing {

std::string ReadUntilQuiet(int fd, int quietMs) {
  std::string text;
  char buffer[4096];
  pollfd in{fd, POLLIN, 0};
  while (::poll(&in, 1, quietMs) > 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // End of file and a failed read both end here, keeping the text so far.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace kestra::testing
