#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/linux/host.h"
#include "platform/linux/posix/signal_wake.h"
#include "platform/linux/posix/unique_fd.h"

namespace kestra {

namespace {

// What the handlers note. A handler is given nothing but the signal's
// number, so what it writes and the pipe it wakes the waits through can only
// be reached from here; everything else reads them through the functions
// below, and the wake itself is owned by the call and passed by reference.
volatile std::sig_atomic_t hangupSignalled = 0;
volatile std::sig_atomic_t terminateSignalled = 0;
volatile std::sig_atomic_t windowChanges = 0;
volatile std::sig_atomic_t wakeFd = -1;

void WakeTheWaits() {
  const int fd = wakeFd;
  if (fd >= 0) {
    const char byte = 1;
    const int saved = errno;
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
    errno = saved;
  }
}

extern "C" void OnCallEndingSignal(int signalNumber) {
  // The flag first, then the wake: a wait woken by the byte finds it set.
  if (signalNumber != SIGHUP) terminateSignalled = 1;
  if (hangupSignalled == 0) hangupSignalled = signalNumber;  // the one that ended the call
  WakeTheWaits();
}

extern "C" void OnWindowChange(int) {
  windowChanges = windowChanges + 1;
  WakeTheWaits();
}

// The signals that end the call, with the names the log gives them.
struct CallEndingSignal {
  int number;
  const char* name;
};
constexpr CallEndingSignal kCallEndingSignals[] = {
    {SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}};

}  // namespace

// A BBS that drops the caller sends SIGHUP, one that wants the node back sends
// SIGTERM; SIGINT and SIGQUIT (a sysop's kill, a script's Ctrl+C) mean stop
// as SIGTERM does. Each ends the call through the normal way out, so files get
// closed and the terminal is put back. No SA_RESTART, and every wait polls the
// wake, so the call ends at once whatever the door was waiting for.
void InstallHostSignalHandlers(const SignalWake& wake) {
  // The handlers write to a descriptor of their own for the pipe, open until
  // the program ends, so a handler that runs after the wake has gone writes
  // to a pipe without a reader (ignored), never to a number reused since.
  const int previous = wakeFd;
  wakeFd = fcntl(wake.NotifyFd(), F_DUPFD_CLOEXEC, 0);
  UniqueFd(previous).reset();
  struct sigaction action {};
  action.sa_handler = OnCallEndingSignal;
  sigemptyset(&action.sa_mask);
  for (const CallEndingSignal& ending : kCallEndingSignals) {
    sigaction(ending.number, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
  // A file size limit then fails the write with EFBIG, which cuts the record
  // back and tells the sysop, instead of killing the door mid-record.
  signal(SIGXFSZ, SIG_IGN);
  // A resized sysop's window only wakes the idle wait; everything else
  // carries on where it was.
  struct sigaction resized {};
  resized.sa_handler = OnWindowChange;
  resized.sa_flags = SA_RESTART;
  sigemptyset(&resized.sa_mask);
  sigaction(SIGWINCH, &resized, nullptr);
}

bool HangupSignalled() {
  return hangupSignalled != 0;
}

int HangupSignalNumber() {
  return hangupSignalled;
}

std::string SignalName(int signal) {
  for (const CallEndingSignal& ending : kCallEndingSignals) {
    if (ending.number == signal) return ending.name;
  }
  return "signal " + std::to_string(signal);
}

bool TerminateSignalled() {
  return terminateSignalled != 0;
}

unsigned WindowChangesSignalled() {
  return static_cast<unsigned>(windowChanges);
}

}  // namespace kestra
