// A terminal or serial device used as the caller's line: raw mode while the
// door has it, the BBS's own settings back afterwards, and the modem lines.
#pragma once

#include <termios.h>

#include <chrono>

#include "platform/linux/posix/raw_terminal.h"

namespace kestra {

// Raw mode for the caller's line: no echo, no CR/LF translation, no signals
// from keys, 8 data bits, the speed kept. flowControl: 0 none, 1 XON/XOFF,
// 2 RTS/CTS, 3 both.
RawTerminal::Rules LineRawRules(int flowControl);
// A serial device the door opened itself is closed by the door for the last
// time: without this, "hang up on last close" would drop DTR and cut off a
// caller the BBS is about to take back.
inline void KeepDtrOnClose(RawTerminal& terminal) {
  terminal.Saved().c_cflag &= ~HUPCL;
}

// The modem-control calls of a serial device and the clock that times DTR,
// behind one seam so that a test can watch what a hang-up does to the modem.
class ModemControl {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~ModemControl() = default;
  // The modem's carrier detect: 1 up, 0 down, -1 when the device has no modem
  // lines to ask (a pseudo-terminal, say).
  virtual int Carrier(int fd) = 0;
  // Lowers or raises DTR.
  virtual void SetDtr(int fd, bool on) = 0;
  virtual Clock::time_point Now() = 0;
  virtual void Sleep(Clock::duration length) = 0;
};

// The modem-control ioctls and the host's steady clock.
class HostModemControl final : public ModemControl {
 public:
  int Carrier(int fd) override;
  void SetDtr(int fd, bool on) override;
  Clock::time_point Now() override { return Clock::now(); }
  void Sleep(Clock::duration length) override;
};

}  // namespace kestra
