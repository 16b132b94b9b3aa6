#include "platform/linux/posix/signal_wake.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kestra {

SignalWake::SignalWake() {
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    read_.reset(ends[0]);
    write_.reset(ends[1]);
  }
}

void SignalWake::Clear() const {
  char buffer[64];
  while (read(read_.get(), buffer, sizeof buffer) > 0) {
  }
}

int PollOrWake(const SignalWake* wake, pollfd* fds, nfds_t count, int timeoutMilliseconds) {
  if (wake == nullptr || wake->Fd() < 0) {
    const int ready = poll(fds, count, timeoutMilliseconds);
    return ready < 0 && errno == EINTR ? 1 : ready;
  }
  std::vector<pollfd> all(fds, fds + count);
  all.push_back({wake->Fd(), POLLIN, 0});
  const int ready = poll(all.data(), all.size(), timeoutMilliseconds);
  if (ready < 0) return errno == EINTR ? 1 : ready;
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
  if (all.back().revents != 0) wake->Clear();
  return ready;
}

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

}  // namespace kestra
