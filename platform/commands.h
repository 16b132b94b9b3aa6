// Running a command for the door on this host, outside a call's machine
// (kestra --post-pending, the tests): the command shell in a process group of
// its own, watched for its time-out and the terminate signal.
#pragma once

#include "platform/machine_services.h"

namespace kestra {

// Runs through $COMSPEC (else /bin/sh) with -c; empty: an interactive shell.
// The request's time-out and the BBS's terminate signal are watched; the
// caller's line is not known here, so only the hang-up signal counts as the
// caller's hang-up.
CommandResult HostRunCommand(const CommandRequest& request);

}  // namespace kestra
