#include "platform/linux/line/line_terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace kestra {

RawTerminal::Rules LineRawRules(int flowControl) {
  RawTerminal::Rules rules;
  rules.makeRaw = [flowControl](termios& settings) {
    cfmakeraw(&settings);
    settings.c_cflag |= CREAD;
    settings.c_cflag &= ~CRTSCTS;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (flowControl == 2 || flowControl == 3) settings.c_cflag |= CRTSCTS;
    if (flowControl == 1 || flowControl == 3) settings.c_iflag |= IXON | IXOFF;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
  };
  // TCSANOW: on a slow line still sending, a drain here could hold the door.
  rules.enterWhen = TCSANOW;
  rules.leaveWhen = TCSANOW;
  return rules;
}

int HostModemControl::Carrier(int fd) {
  int status = 0;
  if (ioctl(fd, TIOCMGET, &status) != 0) return -1;
  return (status & TIOCM_CD) ? 1 : 0;
}

void HostModemControl::SetDtr(int fd, bool on) {
  int bits = TIOCM_DTR;
  ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

void HostModemControl::Sleep(Clock::duration length) {
  const auto until = Clock::now() + length;
  // A signal (SIGHUP, SIGTERM) cuts the sleep short; the hold time stands.
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
    timespec wait{static_cast<time_t>(left.count() / 1000000000),
                  static_cast<long>(left.count() % 1000000000)};
    nanosleep(&wait, nullptr);
  }
}

}  // namespace kestra
