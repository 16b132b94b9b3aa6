// The sysop's shell on a pseudo-terminal of its own. The shell leads a new
// session whose controlling terminal is that pseudo-terminal, so nothing it
// or its programs open as /dev/tty (a password prompt, a pager, a job that
// reads) is the caller's line or the terminal the door was started on; the
// door carries the shell's screen to the sysop and the sysop's keys to it,
// whatever the sysop sits at (a terminal, an attached viewer).
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/posix/signal_wake.h"
#include "platform/machine_services.h"

namespace kestra {

// The sysop's end of the shell, as the console reaches the sysop.
class ShellSysop {
 public:
  virtual ~ShellSysop() = default;
  // Descriptors whose readiness means the sysop typed, left, or can take
  // more of what waits for them.
  virtual void AddPollFds(std::vector<pollfd>& fds) const = 0;
  // Hands on what the shell wrote; false once the sysop has gone.
  virtual bool Show(std::string_view bytes) = 0;
  // Appends what the sysop typed, without waiting; false once the sysop has
  // gone.
  virtual bool TakeKeys(std::string& keys) = 0;
  // Sends on what waits for the sysop, without waiting; false once gone.
  virtual bool Flush() { return true; }
  // True while so much waits for the sysop that the shell's screen is not
  // read on (the shell then waits, as on a slow terminal).
  virtual bool Backlogged() const { return false; }
  // The sysop's window now, which the shell's terminal follows; nothing when
  // the shell keeps the size it started with.
  virtual std::optional<winsize> Window() const { return std::nullopt; }
};

struct ShellTerminalSettings {
  std::string shell;  // a bare name is looked up in PATH
  // NAME=VALUE, the shell's whole environment; empty: the door's own.
  std::vector<std::string> environment;
  winsize window{25, 80, 0, 0};
  // The modes the shell's terminal starts in (the sysop's terminal's own);
  // nothing: the system's defaults for a new terminal.
  std::optional<termios> modes;
};

// Runs the shell on its own pseudo-terminal, relaying between it and the
// sysop, until the shell ends, the sysop goes, or stop answers true (asked
// every tenth of a second and at once whenever the wake, nullptr for none,
// is woken). A shell that has not ended is hung up with its process group.
// Returns how it ended: its exit or signal; kCarrierLost when stop ended it;
// kNotStarted when there was no terminal or no shell.
CommandResult RunShellOnItsOwnTerminal(const ShellTerminalSettings& settings, ShellSysop& sysop,
                                       const std::function<bool()>& stop, const SignalWake* wake);

}  // namespace kestra
