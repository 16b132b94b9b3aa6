// The host implementations of the platform interfaces, as the program's main
// and the tests create them. Nothing in door/ or app/ below main includes this.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/machine_services.h"
#include "platform/serial_port.h"

namespace kestra {

// A caller's line on this host.
class HostLine : public SerialPort {
 public:
  // The descriptor the idle wait polls for the caller's input; -1 when none.
  virtual int PollFd() const = 0;
};

struct LineSettings {
  // KESTRA_LINE: "stdio" (also when unset), "fd:N", "tcp:HOST:PORT", or the
  // path of a serial device.
  std::string line = "stdio";
  bool telnet = false;  // KESTRA_TELNET=1: strip telnet commands, double IAC
  bool utf8 = false;    // KESTRA_CHARSET=utf-8: the caller's terminal speaks UTF-8
};

// Reads KESTRA_LINE, KESTRA_TELNET and KESTRA_CHARSET. fallbackLine is used
// when KESTRA_LINE is unset (a DOOR32.SYS socket handle, say).
LineSettings LineSettingsFromEnvironment(const std::string& fallbackLine = "stdio");
std::unique_ptr<HostLine> MakeHostLine(const LineSettings& settings);

struct ConsoleSettings {
  // KESTRA_CONSOLE: "" when unset, "none", a terminal device path, or
  // "listen:PATH" for a sysop who attaches later.
  std::string console;
  // True when the caller is on the door's own standard input and output, so the
  // door's terminal is not the sysop's.
  bool callerOnStdio = false;
};

ConsoleSettings ConsoleSettingsFromEnvironment(bool callerOnStdio);

class HostMachine : public MachineServices {
 public:
  // Idle waits also wake when the caller's line has input.
  virtual void WatchLine(HostLine* line) = 0;
  // Puts the sysop's terminal back as it was (also done on destruction).
  virtual void RestoreConsole() = 0;
};

std::unique_ptr<HostMachine> MakeHostMachine(const ConsoleSettings& settings);

// Set by SIGHUP and SIGTERM: the lines report carrier lost from then on.
// Installs the handlers and ignores SIGPIPE.
void InstallHostSignalHandlers();
bool HangupSignalled();
// The signal that ended the call (SIGHUP or SIGTERM); 0 when none came.
int HangupSignalNumber();
std::string SignalName(int signal);

// True when a diagnostic line on standard error disturbs neither the caller nor
// a screen: standard error is not the caller's line (lineFd; -1 when none is
// open) and not the terminal, pipe or socket of the door's own standard input
// or output, which a BBS gives the caller and which a local sysop watches.
inline bool DiagnosticsGoToStandardError(int lineFd) {
  struct stat error;
  if (fstat(2, &error) != 0) return false;
  const auto sameAsError = [&error](int fd) {
    struct stat other;
    return fd >= 0 && fstat(fd, &other) == 0 && other.st_dev == error.st_dev &&
           other.st_ino == error.st_ino;
  };
  return !sameAsError(0) && !sameAsError(1) && !sameAsError(lineFd);
}

}  // namespace kestra
