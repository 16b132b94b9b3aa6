// The host implementations of the platform interfaces, as the program's main
// and the tests create them. Nothing in door/ or app/ below main includes this.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/posix/same_file.h"
#include "platform/linux/posix/signal_wake.h"
#include "platform/machine_services.h"
#include "platform/serial_port.h"

namespace kestra {

// A caller's line on this host.
class HostLine : public SerialPort {
 public:
  // The descriptor the idle wait polls for the caller's input; -1 when none.
  virtual int PollFd() const = 0;
  // The descriptor the idle wait polls for room on the line while output is
  // queued; -1 when nothing is queued.
  virtual int OutputPollFd() const = 0;
  // True when the carrier can only be sampled (a modem's DCD wakes no poll):
  // the idle wait then looks again every door second.
  virtual bool CarrierSampled() const = 0;
  // When received bytes become keys without more arriving (a begun UTF-8
  // character given up as CP437), so the idle wait wakes for it; nullopt
  // when nothing is due.
  virtual std::optional<std::chrono::steady_clock::time_point> InputDue() const = 0;
  // Why the line could not be opened ("/dev/ttyS9: No such file or
  // directory"); empty when it opened or none was asked for. Such a call
  // ends as one whose carrier is lost.
  virtual std::string OpenFailure() const = 0;
};

struct LineSettings {
  // KESTRA_LINE: "stdio" (also when unset), "fd:N", "tcp:HOST:PORT",
  // "unix:PATH", or the path of a serial device.
  std::string line = "stdio";
  // KESTRA_LINE is set: the line is the caller's whatever the drop file says,
  // since some BBS packages write "local" for every call.
  bool named = false;
  bool telnet = false;  // KESTRA_TELNET=1: strip telnet commands, double IAC
  bool utf8 = false;    // KESTRA_CHARSET=utf-8: the caller's terminal shows UTF-8
  // KESTRA_CHARSET=auto: an ANSI caller's terminal is asked whether it shows
  // UTF-8 or CP437 (CP437 until it has answered, and when it does not).
  bool askTerminal = false;
};

// Reads KESTRA_LINE, KESTRA_TELNET and KESTRA_CHARSET. fallbackLine is used
// when KESTRA_LINE is unset (a DOOR32.SYS socket handle, say).
LineSettings LineSettingsFromEnvironment(const std::string& fallbackLine = "stdio");
// A host service's own diagnostic (a line or console that cannot be opened);
// unset, it goes to standard error when that is not the caller's.
using HostDiagnostic = std::function<void(const std::string&)>;

// Every wait on the line also ends when the wake does.
std::unique_ptr<HostLine> MakeHostLine(const LineSettings& settings, const SignalWake& wake,
                                       HostDiagnostic diagnostic = {});

struct ConsoleSettings {
  // KESTRA_CONSOLE: "" when unset, "none", a terminal device path, or
  // "listen:PATH" for a sysop who attaches later.
  std::string console;
  // True when the caller is on the door's own standard input and output, so the
  // door's terminal is not the sysop's.
  bool callerOnStdio = false;
  // True when the sysop named the caller's line (KESTRA_LINE) for a call from a
  // drop file: the BBS may have left the caller's terminal on the door's own
  // standard input and output beside it, so the door's terminal is the
  // sysop's only when KESTRA_CONSOLE names it.
  bool lineNamed = false;
  // True when the door was started on a drop file, not by the sysop's hand:
  // its own terminal may then be a caller's (a BBS that writes "local" for
  // remote callers), so the sysop's shell opens only from the console
  // KESTRA_CONSOLE names or an attached viewer.
  bool dropFile = true;
  bool operator==(const ConsoleSettings&) const = default;
};

ConsoleSettings ConsoleSettingsFromEnvironment(bool callerOnStdio, bool lineNamed = false,
                                               bool dropFile = true);

// Who is on a node, for a sysop's node list (`kestra --nodes`).
struct NodeSummary {
  std::string callerName;  // CP437
  int minutesLeft = -1;    // -1: the status line shows no minutes
};

class HostMachine : public MachineServices {
 public:
  // Who is on, as the door knows it, asked whenever a sysop lists the nodes;
  // the program sets it once the door exists and clears it (nullptr) before
  // the door goes. Unset: nobody's name and no minutes.
  virtual void TellWhoIsOn(std::function<NodeSummary()> who) = 0;
  // Each text ConsolePrint shows is also handed to echo (nullptr: to
  // nothing), for a sysop who has no console to read it on.
  virtual void EchoConsoleText(std::function<void(std::string_view)> echo) = 0;
  // Idle waits also wake when the caller's line has input.
  virtual void WatchLine(HostLine* line) = 0;
  // Puts the sysop's terminal back as it was (also done on destruction).
  virtual void RestoreConsole() = 0;
};

// Every wait of the machine (ticks, the idle wait, a command or shell it
// runs) also ends when the wake does.
std::unique_ptr<HostMachine> MakeHostMachine(const ConsoleSettings& settings,
                                             const SignalWake& wake,
                                             const HostDiagnostic& diagnostic = {});

// Set by SIGHUP, SIGTERM, SIGINT and SIGQUIT: the lines report carrier lost
// from then on. Installs the handlers, which also write to the wake that
// every wait polls, counts SIGWINCH (which wakes them too) and ignores SIGPIPE
// and SIGXFSZ.
void InstallHostSignalHandlers(const SignalWake& wake);
bool HangupSignalled();
// The signal that ended the call (the first of those four); 0 when none came.
int HangupSignalNumber();
std::string SignalName(int signal);
// Set by SIGTERM, SIGINT and SIGQUIT, not by SIGHUP: the door is told to stop
// now, so even a command whose work is the caller's (the posting) is not
// waited for.
bool TerminateSignalled();
// How many times the door's terminal said its window was resized (SIGWINCH).
unsigned WindowChangesSignalled();

// True when a diagnostic line on standard error disturbs neither the caller nor
// a screen: standard error is not the caller's line (lineFd; -1 when none is
// open) and not the terminal, pipe or socket of the door's own standard input
// or output, which a BBS gives the caller and which a local sysop watches.
inline bool DiagnosticsGoToStandardError(int lineFd) {
  const std::optional<FileIdentity> error = IdentityOf(2);
  if (!error) return false;
  const auto sameAsError = [&error](int fd) { return fd >= 0 && IdentityOf(fd) == error; };
  return !sameAsError(0) && !sameAsError(1) && !sameAsError(lineFd);
}

// A diagnostic as one line on standard error: "kestra: TEXT".
inline void PrintDiagnostic(const std::string& text) {
  std::fprintf(stderr, "kestra: %s\n", text.c_str());
}

}  // namespace kestra
