// The sysop's side of an attachment: `kestra --attach PATH` and
// `kestra --nodes DIR`. The exchange with the door is described in
// platform/linux/console/console_listen.h.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/console/console_listen.h"

namespace kestra {

// Ctrl+], as telnet uses it: leaves the door and the call running.
inline constexpr unsigned char kDetachKey = 0x1D;

// Attaches the terminal on inFd/outFd to the door listening at path: raw mode
// (when inFd is a terminal, restored on every way out), a one-line hint, the
// whole screen, then every change; the sysop's keys go to the door as typed
// until the detach key. Messages go to errFd. 0 after a detach or when the
// call ends, 1 when the door could not be reached or refused.
int AttachToNode(const std::string& path, int inFd = 0, int outFd = 1, int errFd = 2);

// Asks the door at path who is on; nothing when it does not answer in time.
std::optional<NodeSummary> QueryNode(const std::string& path, int timeoutMilliseconds);

// Prints one line for each socket in the directory whose door answers: its
// path, the caller's name and the minutes left. 0 when at least one answered.
int ListNodes(const std::string& directory, int outFd = 1, int errFd = 2);

}  // namespace kestra
