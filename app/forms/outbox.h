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

// The values kept beside an application, one NAME=VALUE a line: its id, the
// caller, node, form number and caption (CP437, control characters left
// out), the result file's host path, and the start and finish as seconds
// since 1970.
std::string EntryDetailsText(const ApplicationRecord& record, const std::string& resultPath);
// Reads them back into record (without answers) and resultPath; false when a
// value is missing or not a number where one is wanted.
bool ReadEntryDetails(const std::string& text, ApplicationRecord& record, std::string& resultPath);

// The post.dat of the record's answers, exactly as the record files hold them.
std::string PostDatOf(const ApplicationRecord& record);

// Writes the finished application as its entry in the data directory's
// outbox, locked in entry, and points the application at it (the entry's
// post.dat and record, the lock for the tool). False with the reason when it
// cannot be written: the application then stays as it was, post.dat in the
// data directory.
bool KeepInOutbox(const std::string& dataDirectory, const ApplicationRecord& record,
                  Application& application, OutboxEntry& entry, std::string& error);

// The application of an opened entry whose details were read.
Application ApplicationOfEntry(const ApplicationRecord& record, const std::string& resultPath,
                               const OutboxEntry& entry);

// Removes the entry of a posted application; a removal that fails is a
// diagnostic, since the next --post-pending would post it again. An entry
// whose posting failed stays for the sysop.
void RemoveIfPosted(const PostingOutcome& outcome, OutboxEntry& entry,
                    const std::function<void(const std::string&)>& diagnostic);

// RunMailTool on the entry's application, then RemoveIfPosted.
PostingOutcome PostEntry(const PostingHost& host, const MailToolSettings& settings,
                         const Application& application, OutboxEntry& entry);

}  // namespace kestra
