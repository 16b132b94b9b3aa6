#include "app/post_pending.h"

#include "app/forms/outbox.h"
#include "platform/outbox.h"

namespace kestra {

namespace {

// One entry of the round: opened, read and posted, or why not.
void TryEntry(const std::string& hostDataDirectory, const std::string& id,
              const MailToolSettings& settings, const PendingHost& host, PendingOutcome& outcome) {
  const auto fails = [&](const std::string& what) {
    ++outcome.failed;
    outcome.report += id + ": " + what + "\n";
    if (host.log) host.log(0, "", "application " + id + " " + what);
  };
  OutboxEntry entry;
  std::string why;
  switch (OpenOutboxEntry(hostDataDirectory, id, entry, why)) {
    case OutboxOpen::kOpened:
      break;
    case OutboxOpen::kBusy:
      ++outcome.busy;
      outcome.report += id + ": busy (a mail tool or another --post-pending has it)\n";
      return;
    case OutboxOpen::kGone:
      outcome.report += id + ": posted meanwhile\n";
      return;
    case OutboxOpen::kRefused:
      fails("refused in the outbox: " + why);
      return;
    case OutboxOpen::kFailed:
      fails("cannot be opened in the outbox: " + why);
      return;
  }
  std::string details;
  ApplicationRecord record;
  std::string resultPath;
  if (!entry.Read(kDetailsFile, details, why) || !ReadEntryDetails(details, record, resultPath)) {
    fails("cannot be posted again: " + (why.empty() ? std::string(kDetailsFile) + " is incomplete"
                                                    : why));
    return;
  }
  // Everything about the entry is logged as its node and caller, the tool's
  // failure too, so the sysop finds it beside the call's own lines.
  const auto event = [&](const std::string& text) {
    if (host.log) host.log(record.node, record.caller, text);
  };
  const PostingHost posting{.run = host.run,
                            .diagnostic =
                                [&](const std::string& text) {
                                  event(text);
                                  if (host.diagnostic) host.diagnostic(text);
                                },
                            .event = event};
  const PostingOutcome result =
      PostEntry(posting, settings, ApplicationOfEntry(record, resultPath, entry), entry);
  if (result.posted) {
    ++outcome.posted;
    outcome.report += id + ": posted (" + result.status + ")\n";
  } else {
    ++outcome.failed;
    outcome.report += id + ": not posted (" + result.status + "); kept in the outbox\n";
  }
}

}  // namespace

PendingOutcome PostPendingApplications(const std::string& hostDataDirectory,
                                       const MailToolSettings& settings, const PendingHost& host) {
  PendingOutcome outcome;
  RemoveAbandonedEntries(hostDataDirectory, kAbandonedAfterSeconds);
  std::vector<std::string> ids;
  std::string error;
  if (!PendingApplicationIds(hostDataDirectory, ids, error)) {
    ++outcome.failed;
    outcome.report += error + "\n";
    if (host.log) host.log(0, "", error);
    if (host.diagnostic) host.diagnostic(error);
    return outcome;
  }
  for (const std::string& id : ids) TryEntry(hostDataDirectory, id, settings, host, outcome);
  if (ids.empty()) outcome.report += "no applications pending\n";
  return outcome;
}

}  // namespace kestra
