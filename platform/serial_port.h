// The caller's line. On DOS this was a UART or FOSSIL driver; on this host it is
// standard input and output, an inherited descriptor, a TCP connection back to
// the BBS or a serial device, chosen when the program starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestra {

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens the line for the drop file's port number. Port 0 is a local call:
  // nothing is opened, Send does nothing and CarrierLost reports false.
  // flowControl: 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both.
  virtual void Open(int port, int flowControl) = 0;
  // Mode 1: once the carrier is lost, output that would wait is dropped.
  virtual void SetCarrierMode(int mode) = 0;
  // Drains what is still queued for a bounded time, then restores the line's
  // settings and closes it; nothing when nothing was opened.
  virtual void Close() = 0;
  // Discards received bytes not yet read.
  virtual void FlushInput() = 0;
  // True when at least one received byte is waiting (reads what the line has
  // into the driver's buffer first).
  virtual bool InputWaiting() = 0;
  // The next received byte, 0 when none is waiting.
  virtual std::uint8_t ReadByte() = 0;
  // True once the caller has gone (carrier detect off, hang-up, peer closed,
  // SIGHUP or SIGTERM); always false when no line is open.
  virtual bool CarrierLost() = 0;
  // false drops DTR (hang-up), true raises it again.
  virtual void SetDtr(bool on) = 0;
  // At start-up, once the line is open and before the door's first screen:
  // the caller's emulation (0 ASCII, 1 ANSI, 2 or more AVATAR), which the
  // line suits what it sends to. Where the sysop's settings say so, the line
  // first asks an ANSI caller's terminal what it shows, writing on the line
  // alone. Returns what the terminal told, for the sysop's log; empty when
  // it was not asked.
  virtual std::string MeetCallerTerminal(int graphicsMode) = 0;
  // Queues every byte for the line in order. What is queued between two
  // waits goes out together at the next Flush, key poll or wait; nothing is
  // queued once the carrier is lost.
  virtual void Send(std::string_view bytes) = 0;
  // Bytes queued that the line has not taken yet.
  virtual std::size_t OutputQueued() const = 0;
  // Hands the queue to the line as far as the line takes it now, without
  // waiting; returns what is still queued. A line that has taken nothing for
  // a long time, or has lost its carrier, drops the queue.
  virtual std::size_t Flush() = 0;
};

}  // namespace kestra
