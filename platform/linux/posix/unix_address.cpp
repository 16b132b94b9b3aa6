/*
 * Turns a path into a zero-filled AF_UNIX socket address.
 */
#include "platform/linux/posix/unix_address.h"

#include <sys/socket.h>

#include <cstring>

namespace kestra {

bool UnixAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // Keeps one byte free for the terminating zero left by memset.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace kestra
