// Writing everything to a descriptor that may take it a piece at a time, each
// writer with its own rule for a descriptor that takes nothing for now: the
// caller's line counts a long stall as a lost carrier, the sysop's console
// drops the rest of a frame, the attach client waits.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/linux/posix/signal_wake.h"

namespace kestra {

struct WriteRules {
  // Sockets are written with send(): no SIGPIPE from a peer that has gone,
  // and no waiting in the call itself.
  bool socket = false;
  // Asked before every write; false stops (a carrier that dropped meanwhile).
  std::function<bool()> proceed;
  // The descriptor takes nothing now (EAGAIN). Waits as the writer's rule
  // says and returns true to try again, or false to leave the rest unwritten.
  // written: what has been taken so far. Unset: wait until it takes more or
  // the wake is woken, then ask proceed again.
  std::function<bool(std::size_t written)> stalled;
  // The door's wake (nullptr: none), for the wait when stalled is unset.
  const SignalWake* wake = nullptr;
};

struct WriteResult {
  enum class End { kDone, kStopped, kFailed };
  End end = End::kDone;
  std::size_t written = 0;
};

// Writes bytes to fd, retrying after signals. kStopped when a rule stopped it,
// kFailed on an error (errno says which: a broken pipe, a hung-up terminal).
WriteResult WriteAll(int fd, std::string_view bytes, const WriteRules& rules = {});

// Waits up to timeoutMilliseconds (-1: for good) for fd to take output, or
// until the wake (nullptr: none) is woken; false on a timeout, an error or a
// wake.
bool WaitWritable(int fd, int timeoutMilliseconds, const SignalWake* wake = nullptr);

}  // namespace kestra
