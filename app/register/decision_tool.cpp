/*
 * Runs the sysop's command for decisions held in the register and notes there how it went.
 * DecideAndApply stores the decision first and then hands over to ApplyDecision, which reads the
 * application afresh, writes its record to a file, runs the command and records the outcome.
 * ApplyDecisionsNotApplied sends every decision still listed as not applied through the same
 * ApplyDecision. The decision stands whatever the tool does.
 */
#include "app/register/decision_tool.h"

#include <cstdlib>

#include "app/forms/posting.h"
#include "app/register/register_listing.h"

namespace kestra {

DecisionToolSettings DecisionToolSettingsFromEnvironment() {
  DecisionToolSettings settings;
  const char* command = std::getenv("KESTRA_DECISION_TOOL");
  // An unset variable gives a null pointer, which a std::string must not be assigned; command then
  // stays empty and Set() is false.
  if (command != nullptr) settings.command = command;
  // The mail tool's time-out holds for every tool the door runs.
  settings.timeoutSeconds = MailToolSettingsFromEnvironment("").timeoutSeconds;
  return settings;
}

std::vector<std::string> DecisionToolEnvironment(const RegisteredApplication& application,
                                                 const std::string& recordPath) {
  return {
      "KESTRA_APPLICATION_ID=" + application.id,
      "KESTRA_APPLICATION_JSON=" + recordPath,
      std::string("KESTRA_DECISION=") + StateName(application.state),
      "KESTRA_DECISION_REASON=" + application.reason,
      "KESTRA_DECIDED_BY=" + application.decidedBy,
      "KESTRA_CALLER_NAME=" + application.caller,
      "KESTRA_USER_NUMBER=" + application.userNumber,
      "KESTRA_USER_HANDLE=" + application.handle,
      "KESTRA_BBS=" + application.bbs,
      "KESTRA_FORM=" + application.form,
      "KESTRA_FORM_NUMBER=" + std::to_string(application.formNumber),
  };
}

Applying ApplyDecision(Register& reg, const DecisionHost& host,
                       const DecisionToolSettings& settings, std::string_view id,
                       const std::string& by) {
  Applying applying;
  // Without a tool nothing is logged or recorded, and ran stays false so that callers can tell
  // this from a failed run.
  if (!settings.Set()) return applying;
  // Set before the first step that can fail: an application that cannot be read or a record that
  // cannot be written also counts as a try.
  applying.ran = true;
  const auto say = [&](const std::string& text) {
    if (host.log) host.log(text);
  };
  // Read from the register rather than passed in, so the tool is told the state, reason and
  // decider stored there now.
  Result<RegisteredApplication> application = reg.Get(id);
  if (!application) {
    applying.status = application.failure().text;
    say("decision tool not run for application " + std::string(id) + ": " + applying.status);
    return applying;
  }
  std::string words;
  Result<std::string> record =
      KeepDecisionRecord(host.dataDirectory, application->id, ApplicationJsonLine(application.value(), true));
  // The tool is not run without its record, but the try still goes on to the log and the history
  // below as not applied.
  if (!record) {
    applying.status = "its record cannot be written: " + record.failure().text;
  } else {
    CommandRequest request;
    request.commandLine = settings.command;
    request.environment = DecisionToolEnvironment(application.value(), record.value());
    request.timeoutSeconds = settings.timeoutSeconds;
    const CommandResult result = host.run(request);
    applying.applied = result.Succeeded();
    applying.status = ToolStatus(result, settings.timeoutSeconds);
    words = result.words;
    // Only after run has returned, since the tool finds the file through KESTRA_APPLICATION_JSON
    // while it works.
    RemoveDecisionRecord(host.dataDirectory, application->id);
  }
  // What the tool said, so that the log tells why, not only that.
  for (const std::string& said : ToolSaidLines("decision tool", applying.status, words)) say(said);
  const std::string decision = StateName(application->state);
  say("decision " + decision + " of application " + application->id +
      (applying.applied ? " applied by the decision tool (" + applying.status + ")"
                        : " not applied: decision tool " + settings.command + ": " +
                              applying.status));
  // A failure to note the outcome is only logged; the returned value still says what the tool did.
  if (Result<Done> noted = reg.RecordApplied(application->id, applying.applied, applying.status, by);
      !noted) {
    say("the decision tool's outcome for application " + application->id +
        " is not in the register: " + noted.failure().text);
  }
  return applying;
}

Result<Applying> DecideAndApply(Register& reg, const DecisionHost& host,
                                const DecisionToolSettings& settings, std::string_view id,
                                ApplicationState state, const std::string& reason,
                                const std::string& by, bool again) {
  // The last argument tells the register whether a tool is set, and so whether the decision has
  // still to be applied.
  Result<Done> decided = reg.Decide(id, state, reason, by, again, settings.Set());
  // Leaves before the tool is started: a decision the register did not take must not reach the
  // BBS.
  if (!decided) return decided.failure();
  if (host.log) {
    host.log("application " + std::string(id) + " " + StateName(state) + " by " +
             RegisterText(by, 200));
  }
  return ApplyDecision(reg, host, settings, id, by);
}

RetryRound ApplyDecisionsNotApplied(Register& reg, const DecisionHost& host,
                                    const DecisionToolSettings& settings, const std::string& by) {
  RetryRound round;
  // Listed once, before the loop, so a decision whose tool fails again is not tried twice in one
  // round.
  Result<std::vector<RegisteredApplication>> waiting = reg.NotApplied();
  if (!waiting) {
    // An unreadable list counts as one failure, so that the round does not look like one with
    // nothing to do.
    ++round.failed;
    round.report = "decisions not applied cannot be listed: " + waiting.failure().text + "\n";
    return round;
  }
  if (waiting->empty()) return round;
  if (!settings.Set()) {
    // Each waiting decision counts as failed: 3 waiting give failed = 3 and "3 decisions are not
    // applied".
    round.failed = static_cast<int>(waiting->size());
    round.report = std::to_string(round.failed) +
                   (round.failed == 1 ? " decision is" : " decisions are") +
                   " not applied, and KESTRA_DECISION_TOOL is not set\n";
    return round;
  }
  for (const RegisteredApplication& application : waiting.value()) {
    const Applying applying = ApplyDecision(reg, host, settings, application.id, by);
    // The condition picks the counter and the increment acts on it, so every decision raises
    // exactly one of the two.
    ++(applying.applied ? round.applied : round.failed);
    round.report += application.id + ": decision " + StateName(application.state) +
                    (applying.applied ? " applied (" : " not applied (") + applying.status + ")\n";
  }
  return round;
}

}  // namespace kestra
