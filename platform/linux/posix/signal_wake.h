// The one wake-up every wait of the door polls beside its own descriptors: a
// pipe the signal handlers write a byte to. A signal that lands after a wait
// has looked at the flags and before it sleeps still ends the sleep at once,
// which interrupting the system call alone cannot promise.
#pragma once

#include <poll.h>

#include <chrono>

#include "platform/linux/posix/unique_fd.h"

namespace kestra {

class SignalWake {
 public:
  // Opens the pipe, both ends non-blocking and closed on exec.
  SignalWake();
  SignalWake(const SignalWake&) = delete;
  SignalWake& operator=(const SignalWake&) = delete;

  // Readable once a signal has come since the wake was last cleared.
  int Fd() const { return read_.get(); }
  // The end a handler writes a byte to; a full pipe is awake already.
  int NotifyFd() const { return write_.get(); }
  // Empties the pipe.
  void Clear() const;

 private:
  UniqueFd read_;
  UniqueFd write_;
};

// poll() of fds together with the wake (nullptr: none) for at most
// timeoutMilliseconds (-1: no limit). A wake that ended the wait is cleared;
// the caller looks at its flags again after every return. Returns what poll
// returns, with an interrupted poll (EINTR) counted as woken (1).
int PollOrWake(const SignalWake* wake, pollfd* fds, nfds_t count, int timeoutMilliseconds);

// A poll's time-out up to the deadline: at least 1 while it is ahead, so a
// wait never spins, and at most a minute; 0 once it has passed.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace kestra
