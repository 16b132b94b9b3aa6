// Connecting a socket to a peer that may be slow to take it (a BBS's or a
// door's listener), without hanging the node for good.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>

#include "platform/linux/posix/signal_wake.h"

namespace kestra {

// Connects the non-blocking socket fd to the address, waiting for the peer
// until the deadline (a Unix listener that has not yet taken the waiting
// connections says EAGAIN, a TCP one EINPROGRESS). The wake (nullptr: none)
// ends a wait at once to ask stopped (empty: never) again; 0, or -1 with
// errno set: ETIMEDOUT at the deadline, EINTR when stopped said so.
int ConnectWithin(int fd, const sockaddr* address, socklen_t size,
                  std::chrono::steady_clock::time_point deadline, const SignalWake* wake = nullptr,
                  const std::function<bool()>& stopped = {});

}  // namespace kestra
