/*
 * Switches a terminal to raw mode and back. Enter saves the settings it finds, Leave restores them
 * but keeps fd_, and Reenter builds raw mode again from the saved copy.
 */
#include "platform/linux/posix/raw_terminal.h"

#include <signal.h>
#include <unistd.h>

#include <utility>

namespace kestra {

// Changing terminal settings from a background process group raises SIGTTOU, which stops the
// process by default; with it blocked the change goes through.
int WithoutTerminalStop(const std::function<int()>& action) {
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTTOU);
  sigprocmask(SIG_BLOCK, &stop, &old);
  const int result = action();
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return result;
}

int RawTerminal::Apply(int when, const termios& settings) const {
  if (!rules_.holdStopSignal) return tcsetattr(fd_, when, &settings);
  return WithoutTerminalStop([&] { return tcsetattr(fd_, when, &settings); });
}

bool RawTerminal::Enter(int fd, Rules rules) {
  // Restores a terminal still raw from an earlier Enter before saved_ is overwritten.
  Leave();
  fd_ = -1;
  if (tcgetattr(fd, &saved_) != 0) return false;
  fd_ = fd;
  rules_ = std::move(rules);
  termios raw = saved_;
  if (rules_.makeRaw) rules_.makeRaw(raw);
  if (Apply(rules_.enterWhen, raw) != 0) {
    fd_ = -1;
    return false;
  }
  raw_ = true;
  return true;
}

void RawTerminal::Leave() {
  if (fd_ < 0 || !raw_) return;
  Apply(rules_.leaveWhen, saved_);
  raw_ = false;
}

void RawTerminal::Reenter() {
  if (fd_ < 0 || raw_) return;
  termios raw = saved_;
  if (rules_.makeRaw) rules_.makeRaw(raw);
  Apply(rules_.enterWhen, raw);
  raw_ = true;
}

}  // namespace kestra
