// A terminal or serial device used as the caller's line: raw mode while the
// door has it, the BBS's own settings back afterwards, and the modem lines.
#pragma once

#include <termios.h>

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

// The modem's carrier detect on a serial device: 1 up, 0 down, -1 when the
// device has no modem lines to ask (a pseudo-terminal, say).
int ModemCarrier(int fd);
// Lowers or raises DTR on a serial device.
void SetModemDtr(int fd, bool on);

}  // namespace kestra
