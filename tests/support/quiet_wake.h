// A wake for the tests' lines and machines that no signal handler writes to:
// their waits end on their own descriptors and time-outs alone, as before a
// test installs the handlers itself.
#pragma once

#include "platform/linux/posix/signal_wake.h"

namespace kestra {

inline const SignalWake& QuietWake() {
  static const SignalWake wake;
  return wake;
}

}  // namespace kestra
