#include "platform/linux/posix/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestra {

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  // Not retried on EINTR: on Linux the descriptor is gone whatever close says.
  if (old >= 0 && old != fd) ::close(old);
}

int RetryOpen(const char* path, int flags, mode_t mode) {
  return RetryOpenAt(AT_FDCWD, path, flags, mode);
}

int RetryOpenAt(int folder, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int DescriptorNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace kestra
