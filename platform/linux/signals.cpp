#include <signal.h>

#include <csignal>
#include <string>

#include "platform/linux/host.h"

namespace kestra {

namespace {

volatile std::sig_atomic_t hangupSignalled = 0;
volatile std::sig_atomic_t terminateSignalled = 0;

extern "C" void OnHangupSignal(int signalNumber) {
  hangupSignalled = signalNumber;
  if (signalNumber == SIGTERM) terminateSignalled = 1;
}

volatile std::sig_atomic_t windowChanges = 0;

extern "C" void OnWindowChange(int) {
  windowChanges = windowChanges + 1;
}

}  // namespace

// A BBS that drops the caller sends SIGHUP, one that wants the node back sends
// SIGTERM: both end the call through the normal way out, so files get closed.
// No SA_RESTART, so a wait on the line returns at once and sees the flag.
void InstallHostSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnHangupSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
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
  if (signal == SIGHUP) return "SIGHUP";
  if (signal == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(signal);
}

bool TerminateSignalled() {
  return terminateSignalled != 0;
}

unsigned WindowChangesSignalled() {
  return static_cast<unsigned>(windowChanges);
}

}  // namespace kestra
