/*
 * Starts a connect, polls until the socket reports an event, and takes the outcome from SO_ERROR.
 */
#include "platform/linux/posix/connect_within.h"

#include <errno.h>
#include <poll.h>


namespace kestra {

using Clock = std::chrono::steady_clock;

int ConnectWithin(int fd, const sockaddr* address, socklen_t size, Clock::time_point deadline,
                  const SignalWake* wake, const std::function<bool()>& stopped) {
  if (connect(fd, address, size) == 0) return 0;
  if (errno != EINPROGRESS && errno != EAGAIN) return -1;
  const auto stop = [&] { return stopped && stopped(); };
  pollfd wait{fd, POLLOUT, 0};
  // A wake ends only one poll: stopped and the clock are asked again before the next.
  while (wait.revents == 0 && !stop() && Clock::now() < deadline) {
    PollOrWake(wake, &wait, 1, MillisecondsUntil(deadline));
  }
  // Stands only when poll reported nothing; otherwise getsockopt overwrites it, 0 meaning success.
  int soError = wait.revents == 0 && stop() ? EINTR : ETIMEDOUT;
  socklen_t length = sizeof soError;
  if (wait.revents != 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
  errno = soError;
  return soError == 0 ? 0 : -1;
}

}  // namespace kestra
