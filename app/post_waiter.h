// The door's own waiter for one posting (`kestra --post-waiter`), as far as
// it knows applications: the door (or --post-pending) starts it in a session
// of its own with the entry's lock; it marks the entry, runs the mail tool,
// takes the entry out of the outbox once the tool exits 0 and tells the door
// what happened. When the door has gone meanwhile, the waiter writes the
// outcome to the sysop's log itself. Only a waiter killed after its tool's
// exit 0 and before the entry is renamed leaves a posted application in the
// outbox: its mark then tells the next round that the tool's outcome is not
// known.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/call_record.h"
#include "app/forms/outbox.h"
#include "app/forms/posting.h"
#include "platform/machine_services.h"
#include "platform/outbox.h"

namespace kestra {

struct WaiterPosting {
  OutboxEntry entry;
  std::optional<KeptApplication> kept;  // none when its files cannot be read
};

// Reads what the log would need of the entry and marks it as being posted.
WaiterPosting StartWaiterPosting(OutboxEntry entry);

// Once the tool has ended: a posted entry is taken out of the outbox (the
// result says whether it was), any other loses its mark, the outcome being
// known.
void EndWaiterPosting(WaiterPosting& posting, CommandResult& result);

// The outcome told to the sysop's log through log, as the application's
// node and caller, when the door that started the waiter has gone.
void RecordWithoutTheDoor(const WaiterPosting& posting, const MailToolSettings& settings,
                          const std::string& commandLine, const CommandResult& result,
                          const std::function<void(const CallRecord*, const std::string&)>& log);

}  // namespace kestra
