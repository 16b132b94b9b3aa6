#include "platform/linux/posix/write_all.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestra {

WriteResult WriteAll(int fd, std::string_view bytes, const WriteRules& rules) {
  WriteResult result;
  while (result.written < bytes.size()) {
    if (rules.proceed && !rules.proceed()) {
      result.end = WriteResult::End::kStopped;
      return result;
    }
    const char* from = bytes.data() + result.written;
    const std::size_t size = bytes.size() - result.written;
    const ssize_t n = rules.socket ? ::send(fd, from, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                   : ::write(fd, from, size);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!rules.stalled) {
        WaitWritable(fd, -1, rules.wake);
      } else if (!rules.stalled(result.written)) {
        result.end = WriteResult::End::kStopped;
        return result;
      }
      continue;
    }
    if (n == 0) errno = EIO;
    result.end = WriteResult::End::kFailed;
    return result;
  }
  return result;
}

bool WaitWritable(int fd, int timeoutMilliseconds, const SignalWake* wake) {
  pollfd out{fd, POLLOUT, 0};
  return PollOrWake(wake, &out, 1, timeoutMilliseconds) > 0 && out.revents != 0;
}

}  // namespace kestra
