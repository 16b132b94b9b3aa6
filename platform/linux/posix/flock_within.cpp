#include "platform/linux/posix/flock_within.h"

#include <sys/file.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace kestra {

namespace {

// The wait is broken by a timer's SIGALRM; flock is not restarted after it,
// and the deadline is looked at. Each tick also ends a wait the timer's first
// signal missed by coming just before flock began.
constexpr long kTickNanoseconds = 20'000'000;

void NothingToDo(int) {}

}  // namespace

Result<Done> FlockWithin(int fd, std::chrono::milliseconds within) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Done{};
  if (errno != EWOULDBLOCK && errno != EINTR) return SystemFailure(errno);
  const Failure busy{.text = "is held by another process", .code = EWOULDBLOCK,
                     .kind = FailureKind::kBusy};
  if (within <= std::chrono::milliseconds::zero()) return busy;
  const auto until = std::chrono::steady_clock::now() + within;

  struct sigaction quiet {};
  struct sigaction before {};
  quiet.sa_handler = NothingToDo;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigset_t maskBefore;
  sigaction(SIGALRM, &quiet, &before);
  pthread_sigmask(SIG_UNBLOCK, &alarm, &maskBefore);

  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  timer_t timer{};
  const bool timed = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
  if (timed) {
    itimerspec tick{};
    tick.it_value.tv_nsec = kTickNanoseconds;
    tick.it_interval.tv_nsec = kTickNanoseconds;
    timer_settime(timer, 0, &tick, nullptr);
  }
  Result<Done> outcome = busy;
  for (;;) {
    // Without a timer the wait cannot be broken: tried again instead.
    if (::flock(fd, timed ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
      outcome = Done{};
      break;
    }
    if (errno != EINTR && errno != EWOULDBLOCK) {
      outcome = SystemFailure(errno);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    if (!timed) {
      const timespec pause{0, 1'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  // A signal the timer raised before it went is handled on the way out of
  // timer_delete, while the quiet handler is still in place.
  if (timed) timer_delete(timer);
  pthread_sigmask(SIG_SETMASK, &maskBefore, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  return outcome;
}

}  // namespace kestra
