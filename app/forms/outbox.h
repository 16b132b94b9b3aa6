// Every complete application kept in the data directory's outbox until the
// mail tool has taken it: outbox/<id>/ holds the run's post.dat, the
// application's record (application.json) and the values the door needs to
// post it again (details.txt), never a command line.
#pragma once

#include <functional>
#include <string>

#include "app/forms/application_record.h"
#include "app/forms/posting.h"
#include "platform/outbox.h"

namespace kestra {

inline constexpr const char* kEntryPostDat = "post.dat";
inline constexpr const char* kRecordFile = "application.json";
inline constexpr const char* kDetailsFile = "details.txt";
// Written in the entry by the waiter that runs its tool, removed once the
// tool's outcome is known: found by a later round, it says that a waiter
// ended between starting the tool and learning what it did.
inline constexpr const char* kPostingMarker = "posting.txt";

// The values kept beside an application, one NAME=VALUE a line: its id, the
// caller, node, form number and caption (CP437, control characters left
// out), the result file's host path, the start and finish as seconds since
// 1970, then the caller's user number, handle and BBS (which an entry of an
// older door lacks).
std::string EntryDetailsText(const ApplicationRecord& record, const std::string& resultPath);
// Reads them back into record (without answers) and resultPath; false when a
// value is missing or not a number where one is wanted.
bool ReadEntryDetails(const std::string& text, ApplicationRecord& record, std::string& resultPath);

// The post.dat of the record's answers, exactly as the record files hold them.
std::string PostDatOf(const ApplicationRecord& record);

// Writes the finished application as its entry in the data directory's
// outbox, locked, and points the application at it (the entry's post.dat and
// record, the lock for the tool). A failure leaves the application as it
// was, post.dat in the data directory.
Result<OutboxEntry> KeepInOutbox(const std::string& dataDirectory, const ApplicationRecord& record,
                                 Application& application);

// An entry's application, read from its files: kRefused naming the file when
// one of the three is missing or cut short (details.txt, written last, does
// not parse, or the record is no whole JSON object), so that it is never
// posted.
struct KeptApplication {
  ApplicationRecord record;  // without answers
  std::string resultPath;
};
Result<KeptApplication> ReadKeptApplication(const OutboxEntry& entry);

// The application of an opened entry whose details were read.
Application ApplicationOfEntry(const KeptApplication& kept, const OutboxEntry& entry);

}  // namespace kestra
