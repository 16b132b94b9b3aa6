// A decision reaches the BBS: KESTRA_DECISION_TOOL, when set, runs on every
// decision as the mail tool runs (through the command shell, in its own
// process group, with the mail tool's time-out, descriptors 0-2 only), told
// the application in its environment. Its outcome goes into the history; a
// decision whose tool failed stays decided and is "not applied" until a
// later --post-pending applies it.
//
// --decide and the sysop's review both decide through DecideAndApply, so the
// tool runs whichever way the sysop decides.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine_services.h"
#include "platform/register.h"

namespace kestra {

struct DecisionToolSettings {
  std::string command;  // KESTRA_DECISION_TOOL; empty: no tool
  std::int32_t timeoutSeconds = 120;  // KESTRA_MAIL_TOOL_TIMEOUT's
  bool Set() const { return !command.empty(); }
};
DecisionToolSettings DecisionToolSettingsFromEnvironment();

struct DecisionHost {
  // Runs the tool's command (the door's process helpers).
  std::function<CommandResult(const CommandRequest&)> run;
  std::string dataDirectory;  // the host data directory of the register
  // A line for the sysop's log; null: none.
  std::function<void(const std::string&)> log;
};

// The tool's environment for the application as the register holds it now:
// KESTRA_APPLICATION_ID, KESTRA_APPLICATION_JSON (recordPath), KESTRA_DECISION
// (accepted, declined, asked, withdrawn), KESTRA_DECISION_REASON,
// KESTRA_DECIDED_BY, KESTRA_CALLER_NAME, KESTRA_USER_NUMBER,
// KESTRA_USER_HANDLE, KESTRA_BBS, KESTRA_FORM, KESTRA_FORM_NUMBER.
std::vector<std::string> DecisionToolEnvironment(const RegisteredApplication& application,
                                                 const std::string& recordPath);

struct Applying {
  bool ran = false;      // a tool was set and started (or tried to be)
  bool applied = false;  // it exited 0
  std::string status;    // "tool exit 0", "tool exit 3", ...
};

// Runs the tool on the application's latest decision and records the
// outcome (applied or not applied) in its history.
Applying ApplyDecision(Register& reg, const DecisionHost& host,
                       const DecisionToolSettings& settings, std::string_view id,
                       const std::string& by);

// Register::Decide (with toApply when the tool is set), then the tool. The
// failure is the decision's (kGone, kRefused, kBusy, kFailed); a tool that
// fails leaves the decision made.
Result<Applying> DecideAndApply(Register& reg, const DecisionHost& host,
                                const DecisionToolSettings& settings, std::string_view id,
                                ApplicationState state, const std::string& reason,
                                const std::string& by, bool again);

struct RetryRound {
  int applied = 0;
  int failed = 0;
  std::string report;  // a line each
};
// Tries the tool again on every decision it has not applied.
RetryRound ApplyDecisionsNotApplied(Register& reg, const DecisionHost& host,
                                    const DecisionToolSettings& settings, const std::string& by);

}  // namespace kestra
