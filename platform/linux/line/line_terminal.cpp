#include "platform/linux/line/line_terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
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

int ModemCarrier(int fd) {
  int status = 0;
  if (ioctl(fd, TIOCMGET, &status) != 0) return -1;
  return (status & TIOCM_CD) ? 1 : 0;
}

void SetModemDtr(int fd, bool on) {
  int bits = TIOCM_DTR;
  ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

}  // namespace kestra
