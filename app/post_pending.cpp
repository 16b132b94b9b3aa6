#include "app/post_pending.h"

#include <algorithm>
#include <cstdlib>

#include "app/forms/outbox.h"
#include "app/forms/questionnaire.h"
#include "app/forms/run_records.h"
#include "platform/dos_services.h"
#include "platform/register.h"
#include "app/forms/screen_files.h"
#include "app/register/call_register.h"
#include "platform/outbox.h"

namespace kestra {

namespace {

// Who the register's history names for what this round does.
constexpr const char* kPendingRoundName = "--post-pending";

// What a round says of a folder left behind by a process that died.
std::string LeftoverText(const Leftover& leftover) {
  if (leftover.name.starts_with(kPrivateCopyPrefix)) {
    return "a private copy of post.dat left by a posting that ended (" + leftover.name +
           (leftover.fate == Leftover::Fate::kFailed ? ") cannot be removed: " + leftover.why
                                                     : "): removed");
  }
  const bool unfinished = leftover.name.starts_with(kUnfinishedPrefix);
  switch (leftover.fate) {
    case Leftover::Fate::kFinished:
      return "application " + leftover.id + " was left unfinished (" + leftover.name +
             ") but is whole: put in the outbox";
    case Leftover::Fate::kRemoved:
      return unfinished ? "application " + leftover.id + " was left unfinished (" + leftover.name +
                              ") and incomplete: removed"
                        : "application " + leftover.id + " was posted; its leftover " +
                              leftover.name + " is removed";
    case Leftover::Fate::kFailed:
      break;
  }
  return "application " + leftover.id + ": leftover " + leftover.name + " cannot be " +
         (unfinished ? "finished: " : "removed: ") + leftover.why;
}

// One entry of the round: opened, read and posted, or why not.
void TryEntry(const std::string& hostDataDirectory, const std::string& id,
              const MailToolSettings& settings, const PendingHost& host, PendingOutcome& outcome) {
  const auto fails = [&](const std::string& what) {
    ++outcome.failed;
    outcome.report += id + ": " + what + "\n";
    if (host.log) host.log(0, "", "application " + id + " " + what);
  };
  Result<OutboxEntry> opened = OpenOutboxEntry(hostDataDirectory, id);
  if (!opened) {
    switch (opened.failure().kind) {
      case FailureKind::kBusy:
        ++outcome.busy;
        outcome.report += id + ": busy (a mail tool or another --post-pending has it)\n";
        return;
      case FailureKind::kGone:
        outcome.report += id + ": posted meanwhile\n";
        return;
      case FailureKind::kRefused:
        fails("refused in the outbox: " + opened.failure().text);
        return;
      case FailureKind::kFailed:
        fails("cannot be opened in the outbox: " + opened.failure().text);
        return;
    }
  }
  OutboxEntry& entry = opened.value();
  const Result<KeptApplication> kept = ReadKeptApplication(entry);
  if (!kept) {
    fails(kept.failure().kind == FailureKind::kRefused
              ? "refused: " + kept.failure().text + "; it is not posted"
              : "cannot be posted again: " + kept.failure().text);
    return;
  }
  const ApplicationRecord& record = kept->record;
  // Everything about the entry is logged as its node and caller, the tool's
  // failure too, so the sysop finds it beside the call's own lines.
  const auto event = [&](const std::string& text) {
    if (host.log) host.log(record.node, record.caller, text);
  };
  // A waiter that was killed after starting the tool left its mark: nobody
  // knows whether the tool posted the application before it ended.
  if (entry.Read(kPostingMarker)) {
    event("application " + id +
          " was being posted when its waiter ended, so whether the tool posted it is not "
          "known; it is posted again, perhaps a second time");
    entry.Delete(kPostingMarker);
  }
  const PostingHost posting{.run = host.run,
                            .diagnostic =
                                [&](const std::string& text) {
                                  event(text);
                                  if (host.diagnostic) host.diagnostic(text);
                                },
                            .event = event,
                            .who = kPendingRoundName};
  const PostingOutcome result =
      RunMailTool(posting, settings, ApplicationOfEntry(kept.value(), entry));
  if (result.posted) {
    ++outcome.posted;
    outcome.report += id + ": posted (" + result.status + ")\n";
  } else {
    ++outcome.failed;
    outcome.report += id + ": not posted (" + result.status + "); kept in the outbox\n";
  }
}

}  // namespace

RegisterUpkeep RegisterUpkeepFromEnvironment() {
  RegisterUpkeep upkeep;
  upkeep.tool = DecisionToolSettingsFromEnvironment();
  const char* days = std::getenv("KESTRA_KEEP_DAYS");
  upkeep.keepDays = days != nullptr ? std::max(ParseNumber(days), 0) : 0;
  upkeep.resumeDays = ResumeDaysFromEnvironment();
  upkeep.now = std::time(nullptr);
  return upkeep;
}

void KeepRegister(const std::string& hostDataDirectory, const RegisterUpkeep& upkeep,
                  const PendingHost& host, PendingOutcome& outcome) {
  const auto tell = [&](const std::string& text) {
    outcome.report += text + "\n";
    if (host.log) host.log(0, "", text);
  };
  Result<Register> reg = Register::Open(hostDataDirectory);
  if (!reg) {
    ++outcome.failed;
    tell("register " + HostJoinPath(hostDataDirectory, kRegisterFile) + ": " +
         reg.failure().text);
    return;
  }
  const DecisionHost decisions{
      .run = host.run,
      .dataDirectory = hostDataDirectory,
      .log = [&](const std::string& text) {
        if (host.log) host.log(0, "", text);
      }};
  const RetryRound retried = ApplyDecisionsNotApplied(reg.value(), decisions, upkeep.tool,
                                                      kPendingRoundName);
  outcome.failed += retried.failed;
  outcome.report += retried.report;
  // Forms kept for resuming longer than they are offered: the dead runs'
  // records were written by the round before this.
  if (upkeep.resumeDays > 0) {
    const std::time_t before = upkeep.now - static_cast<std::time_t>(upkeep.resumeDays) * 86400;
    for (const std::string& line : AbandonRunsBegunBefore(
             reg.value(), hostDataDirectory, before,
             "not continued within " + std::to_string(upkeep.resumeDays) +
                 " days (KESTRA_RESUME_DAYS)",
             kPendingRoundName)) {
      tell(line);
    }
  }
  if (upkeep.keepDays > 0) {
    const std::time_t before = upkeep.now - static_cast<std::time_t>(upkeep.keepDays) * 86400;
    Result<int> forgotten = reg->ForgetDecidedBefore(before, kPendingRoundName);
    if (!forgotten) {
      ++outcome.failed;
      tell("decided applications older than " + std::to_string(upkeep.keepDays) +
           " days cannot be forgotten: " + forgotten.failure().text);
    } else if (forgotten.value() > 0) {
      tell(std::to_string(forgotten.value()) +
           (forgotten.value() == 1 ? " decided application" : " decided applications") +
           " older than " + std::to_string(upkeep.keepDays) +
           " days removed from the register (KESTRA_KEEP_DAYS)");
    }
  }
}

PendingOutcome PostPendingApplications(const std::string& hostDataDirectory,
                                       const MailToolSettings& settings, const PendingHost& host) {
  PendingOutcome outcome;
  // First what the register could not take, so that the postings below find
  // their applications there.
  const RegisterCatchUp catchUp = AddPendingToRegister(hostDataDirectory, kPendingRoundName);
  if (catchUp.added > 0) {
    outcome.report += std::to_string(catchUp.added) +
                      (catchUp.added == 1 ? " record" : " records") + " from " +
                      kRegisterPendingFolder + "/ added to the register\n";
  }
  outcome.failed += catchUp.left;
  outcome.report += catchUp.report;
  if (host.log && !catchUp.report.empty()) {
    for (const std::string& line : TextLines(catchUp.report)) host.log(0, "", line);
  }
  // Forms whose door died: their records into the files, and a complete
  // one into the outbox, to be posted below.
  for (const std::string& line : WriteDeadRunsNow(hostDataDirectory).lines) {
    outcome.report += line + "\n";
    if (host.log) host.log(0, "", line);
  }
  const auto whole = [](const OutboxEntry& entry) { return ReadKeptApplication(entry).ok(); };
  std::vector<Leftover> leftovers = TidyPrivateCopies(hostDataDirectory);
  for (Leftover& leftover : TidyOutbox(hostDataDirectory, kAbandonedAfterSeconds, whole)) {
    leftovers.push_back(std::move(leftover));
  }
  for (const Leftover& leftover : leftovers) {
    const std::string text = LeftoverText(leftover);
    outcome.report += text + "\n";
    if (host.log) host.log(0, "", text);
  }
  Result<std::vector<std::string>> ids = PendingApplicationIds(hostDataDirectory);
  if (!ids) {
    const std::string& error = ids.failure().text;
    ++outcome.failed;
    outcome.report += error + "\n";
    if (host.log) host.log(0, "", error);
    if (host.diagnostic) host.diagnostic(error);
    return outcome;
  }
  for (const std::string& id : ids.value())
    TryEntry(hostDataDirectory, id, settings, host, outcome);
  if (ids->empty()) outcome.report += "no applications pending\n";
  return outcome;
}

}  // namespace kestra
