// A posting's waiter: the door's own program (`kestra --post-waiter`), in a
// session of its own, runs the mail tool for one outbox entry, waits for it
// and, once it exits 0, takes the entry out of the outbox. The door waits
// for the waiter and is told by it what became of the tool; a door killed
// meanwhile leaves the waiter to finish, so an application that was posted
// is never left in the outbox to be posted again.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/posix/spawn.h"
#include "platform/linux/process/child_process.h"
#include "platform/machine_services.h"

namespace kestra {

inline constexpr const char* kPostWaiterWord = "--post-waiter";

// The door's side: runs the request (one with a postedEntry) through a
// waiter started from this very program. stdio's error is where the tool's
// output goes (stdio's output too: the waiter's own output is its report);
// watch says what ends the waiter early, the request's time-out is the
// waiter's to keep. wordsOfOutput: the tool's standard output is kept for
// the log too (nobody sees it).
CommandResult RunThroughWaiter(const CommandRequest& request, const ChildStdio& stdio,
                               const ChildWatch& watch, bool wordsOfOutput);

// What the door tells its waiter on the command line after the word.
struct WaiterOrders {
  std::string entry;        // the entry's absolute folder
  int lockDescriptor = -1;  // the entry's open, locked folder, inherited
  std::int32_t timeoutSeconds = 0;
  std::string workingDirectory;  // the tool's; empty: the waiter's own
  bool wordsOfOutput = false;
  std::string commandLine;
};
std::vector<std::string> WaiterArguments(const WaiterOrders& orders);
// Empty when the arguments are not a door's orders.
std::optional<WaiterOrders> ReadWaiterOrders(const std::vector<std::string>& arguments);

// The waiter's side, around the tool: its process id as soon as it runs,
// then its end, words and what became of the entry. False when nobody reads
// the report any more: the door has gone.
bool ReportToolStarted(pid_t tool);
bool ReportToolEnded(const CommandResult& result);

// The waiter's side: runs the orders' command line through the command
// shell as the door would, its output going to the waiter's standard error,
// its lock inherited, with its time-out; the terminate signal ends it (the
// door that is ended ends its posting with it).
CommandResult RunWaitersTool(const WaiterOrders& orders, const SignalWake& wake);

}  // namespace kestra
