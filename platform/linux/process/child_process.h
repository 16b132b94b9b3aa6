// Programs the door runs and waits for (the command shell with the mail tool,
// the sysop's interactive shell): started in a process group of their own,
// watched while they run, ended with everything they started.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/posix/signal_wake.h"
#include "platform/linux/posix/spawn.h"
#include "platform/machine_services.h"

namespace kestra {

// What a child is given besides its descriptors, and what ends it early.
struct ChildWatch {
  std::vector<std::string> environment;  // NAME=VALUE, added to the door's own
  std::int32_t timeoutSeconds = 0;       // 0: as long as it runs
  // The child's working directory, made current in the child; empty: the
  // door's own. The door's current directory never changes for a child.
  std::string workingDirectory;
  // Only the three standard descriptors and this one (-1: none) reach the
  // program; every other descriptor of the door is closed for it.
  int inheritedDescriptor = -1;
  // Asked while the child runs (every tenth of a second, and at once when a
  // signal wakes the wait): an answer ends the child's process group and
  // becomes the result.
  std::function<std::optional<CommandResult::End>()> stop;
  // Sent to the group when the door ends it; SIGKILL follows a moment later
  // for whatever is still there.
  int endSignal = SIGTERM;
  // The door's wake, so that the signal that ends the call is seen at once
  // (stop is asked again on every wake); nullptr: only the child's end and
  // the tenth of a second wake the wait.
  const SignalWake* wake = nullptr;
  // What the child writes to its standard error (and its output too, with
  // wordsOfOutput) is kept, the last CommandResult::kMostWords bytes of it,
  // in the result's words, and passed on to where it would have gone.
  bool keepWords = false;
  bool wordsOfOutput = false;
  // A session of its own instead of a process group in the door's: the
  // child outlives a BBS that ends the door's whole session or group.
  bool ownSession = false;
  // Told the child's process id once it runs.
  std::function<void(pid_t)> started;
  // The file executed when it is not argv[0] (ChildSetup's program).
  std::string program;
};

// The watch for a command the door runs: the request's environment,
// time-out, working directory and inherited descriptor; the terminate signal
// (and the hang-up signal when the request says so) ends it.
ChildWatch CommandWatch(const CommandRequest& request);

// Runs argv (the program looked up in PATH when it has no "/") in a process
// group of its own and waits for it to end, with the signal dispositions a
// shell expects. The door's own handling of signals stays as it is: an
// interrupt or quit sent to the door asks it to stop as SIGTERM does.
CommandResult RunChildProgram(const std::vector<std::string>& argv, const ChildStdio& stdio,
                              const ChildWatch& watch = {});

// Runs a command line through the command shell with CommandWatch(request),
// reading nothing (/dev/null) and writing to this process's own output and
// error: for a command of the door's that runs without a call.
CommandResult RunCommandOnOwnOutput(const CommandRequest& request);

// Waits for a started child (the leader of its own group) as the watch says;
// wordsFd (-1: none), the read end of what the child writes that is kept,
// is read meanwhile into the result's words and passed on to passOn.
CommandResult WaitForChild(pid_t child, const ChildWatch& watch, int wordsFd = -1,
                           int passOn = -1);

// How a child that was waited for ended, from its wait status.
CommandResult FromWaitStatus(int waitStatus);

// Ends a process group: endSignal first (with SIGCONT for stopped members),
// then SIGKILL after a short grace for what is left; reaps the leader.
// Returns the leader's wait status.
int EndProcessGroup(pid_t leader, int endSignal);

// What the BBS's terminate signal and, when asked, the caller's hang-up make
// of a running command: the answer for ChildWatch::stop.
std::optional<CommandResult::End> CallEndedFor(bool endOnCarrierLoss, bool carrierLost);

// The shell for a command line: $COMSPEC when set, else /bin/sh.
std::string CommandShell();
// The shell for the sysop to work in: $COMSPEC, else $SHELL, else /bin/sh.
std::string InteractiveShell();

}  // namespace kestra
