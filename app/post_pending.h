// `kestra --post-pending`: every application the outbox still holds is
// offered to the mail tool again, oldest first, by the sysop or a timer.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "app/forms/config.h"
#include "app/forms/posting.h"
#include "app/register/decision_tool.h"

namespace kestra {

// What a posting round needs of its host.
struct PendingHost {
  // Runs the tool's command (as a call runs it).
  std::function<CommandResult(const CommandRequest&)> run;
  // A line for the sysop's log, as a call of that node and caller would
  // write it (node 0 and an empty caller: not known).
  std::function<void(int node, const std::string& caller, const std::string& text)> log;
  // A problem shown where the sysop runs the command (it is logged too).
  std::function<void(const std::string&)> diagnostic;
};

struct PendingOutcome {
  int posted = 0;
  int failed = 0;   // not posted again, refused or unreadable
  int busy = 0;     // a tool or another round has it
  std::string report;  // one line per entry
  // 0: no entry is left but busy ones; 1: some failed again.
  int ExitStatus() const { return failed > 0 ? 1 : 0; }
};

// Unfinished folders older than this, whose lock nobody holds, are finished
// when whole and removed when not.
inline constexpr int kAbandonedAfterSeconds = 3600;

// Tries every entry of the data directory's outbox with the tool of
// settings, removes each that posts, and first tidies what a process that
// died left: unfinished folders are put in place when whole and removed
// when not, posted ones' leftovers removed, each logged with its id.
PendingOutcome PostPendingApplications(const std::string& hostDataDirectory,
                                       const MailToolSettings& settings, const PendingHost& host);

// The register's share of a round, after the outbox: the decision tool tried
// again on every decision it has not applied, and, with keepDays above 0,
// every application decided (accepted, declined, withdrawn) more than that
// many days before now forgotten (KESTRA_KEEP_DAYS).
struct RegisterUpkeep {
  DecisionToolSettings tool;
  int keepDays = 0;
  // Above 0: runs kept for resuming that were begun more than that many days
  // before now are no longer offered, and are abandoned (KESTRA_RESUME_DAYS).
  int resumeDays = 0;
  std::time_t now = 0;
};
// KESTRA_DECISION_TOOL, the mail tool's time-out, KESTRA_KEEP_DAYS (whole
// days above 0; anything else: keep for good) and KESTRA_RESUME_DAYS.
RegisterUpkeep RegisterUpkeepFromEnvironment();
void KeepRegister(const std::string& hostDataDirectory, const RegisterUpkeep& upkeep,
                  const PendingHost& host, PendingOutcome& outcome);

}  // namespace kestra
