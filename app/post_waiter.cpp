/*
 * Brackets one run of the mail tool on an outbox entry. The start reads the application and then
 * marks the entry; the end deletes the mark after a failure or removes the entry after a success.
 * WaiterPosting carries the entry together with what was read at the start, and
 * RecordWithoutTheDoor takes caller and node from that copy.
 */
#include "app/post_waiter.h"

#include <ctime>
#include <utility>

#include "platform/dos_services.h"

namespace kestra {

WaiterPosting StartWaiterPosting(OutboxEntry entry) {
  WaiterPosting posting{.entry = std::move(entry), .kept = std::nullopt};
  if (Result<KeptApplication> kept = ReadKeptApplication(posting.entry)) {
    posting.kept = std::move(kept.value());
  }
  // From here until the tool's outcome is known, the entry says so.
  posting.entry.Write({kPostingMarker, "started_at=" + std::to_string(std::time(nullptr)) + "\n"});
  return posting;
}

void EndWaiterPosting(WaiterPosting& posting, CommandResult& result) {
  if (!result.Succeeded()) {
    posting.entry.Delete(kPostingMarker);
    return;
  }
  const Result<Done> removed = posting.entry.Remove();
  result.entry = removed ? CommandResult::Entry::kRemoved : CommandResult::Entry::kNotRemoved;
  if (!removed) result.entryFailure = removed.failure().text;
}

void RecordWithoutTheDoor(const WaiterPosting& posting, const MailToolSettings& settings,
                          const std::string& commandLine, const CommandResult& result,
                          const std::function<void(const CallRecord*, const std::string&)>& log) {
  CallRecord caller;
  if (posting.kept) {
    caller.userName = posting.kept->record.caller;
    caller.nodeNumber = static_cast<std::int16_t>(posting.kept->record.node);
  }
  const auto write = [&](const std::string& text) {
    log(posting.kept ? &caller : nullptr, "posting waiter, its door gone: " + text);
  };
  // The tool has already ended and its result is passed in, so nothing is left to run; both kinds
  // of line go to the same log.
  const PostingHost host{
      .run = nullptr, .diagnostic = write, .event = write, .who = "posting waiter"};
  Application application;
  if (posting.kept) application = ApplicationOfEntry(*posting.kept, posting.entry);
  // Set after the assignment above, which would overwrite them, and outside its condition, so an
  // entry whose files could not be read is still logged under its id.
  application.id = posting.entry.Id();
  application.outboxEntry = posting.entry.Folder();
  application.dataDirectory = HostDirectoryOf(HostDirectoryOf(posting.entry.Folder()));
  PostingOutcomeOf(host, settings, application, commandLine, result);
}

}  // namespace kestra
