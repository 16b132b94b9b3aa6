#include "platform/linux/posix/unique_fd.h"

#include <unistd.h>

namespace kestra {

void UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  // Not retried on EINTR: on Linux the descriptor is gone whatever close says.
  if (old >= 0 && old != fd) ::close(old);
}

}  // namespace kestra
