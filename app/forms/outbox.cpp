/*
 * Turns a finished application into the files of an outbox entry and turns such an entry back into
 * an application that can be posted. KeepInOutbox builds the files' bytes in memory, has the entry
 * written, and then points the application at it. The way back takes two steps:
 * ReadKeptApplication checks the files and parses the details, then ApplicationOfEntry joins them
 * with the opened entry's folder, id and lock. The details text is the only carrier of the fields
 * between the two directions, so its writer and reader must be changed together.
 */
#include "app/forms/outbox.h"

#include <array>
#include <charconv>
#include <string_view>

#include "app/forms/record_files.h"
#include "app/forms/screen_files.h"
#include "platform/dos_services.h"
#include "platform/text/cp437.h"

namespace kestra {

namespace {

// The whole text must be one decimal number that fits: "12" gives 12, while "", " 12", "+12",
// "12x" and a number too large for long long give false. After false, number may still have been
// changed ("12x" leaves 12 in it).
bool ToNumber(const std::string& text, long long& number) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && at == end && !text.empty();
}

// The details' names, in the order they are written.
constexpr std::array<const char*, 9> kDetailNames = {
    "id", "caller", "node", "form_number", "form", "result_file", "started_at", "finished_at",
    "answers"};

// Written after those, and read when there: an entry kept by an older door
// has none of them.
constexpr std::array<const char*, 3> kCallerDetailNames = {"user_number", "handle", "bbs"};

}  // namespace

// A value belongs to the name at the same index, and ReadEntryDetails picks values by fixed index
// too (2 is the node, 6 the start), so a name inserted in the middle shifts all three places.
std::string EntryDetailsText(const ApplicationRecord& record, const std::string& resultPath) {
  const std::array<std::string, kDetailNames.size()> values = {
      record.id,
      record.caller,
      std::to_string(record.node),
      std::to_string(record.formNumber),
      record.form,
      resultPath,
      std::to_string(static_cast<long long>(record.startedAt)),
      std::to_string(static_cast<long long>(record.finishedAt)),
      std::to_string(record.answers.size())};
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // One value on one line: a line break in a caller's name cannot add a value.
    text += std::string(kDetailNames[i]) + "=" + WithoutControls(values[i]) + "\n";
  }
  const std::array<std::string, kCallerDetailNames.size()> caller = {record.userNumber,
                                                                     record.handle, record.bbs};
  for (std::size_t i = 0; i < caller.size(); ++i) {
    text += std::string(kCallerDetailNames[i]) + "=" + WithoutControls(caller[i]) + "\n";
  }
  return text;
}

// The caller's record and resultPath stay untouched until every check has passed. Lines without
// "=" and unknown names are skipped, and of a name given twice the later value counts.
bool ReadEntryDetails(const std::string& text, ApplicationRecord& record, std::string& resultPath) {
  std::array<std::string, kDetailNames.size()> values;
  std::array<bool, kDetailNames.size()> given{};
  std::array<std::string, kCallerDetailNames.size()> caller;
  for (const std::string& line : TextLines(text)) {
    // Split at the first "=" only, so a value may hold more of them: "caller=A=B" gives "A=B".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    for (std::size_t i = 0; i < kDetailNames.size(); ++i) {
      // The whole part before "=" must equal the name, so "form_number=2" does not also fill
      // "form".
      if (line.compare(0, equals, kDetailNames[i]) == 0) {
        values[i] = line.substr(equals + 1);
        given[i] = true;
      }
    }
    for (std::size_t i = 0; i < kCallerDetailNames.size(); ++i) {
      if (line.compare(0, equals, kCallerDetailNames[i]) == 0) caller[i] = line.substr(equals + 1);
    }
  }
  long long node = 0, formNumber = 0, startedAt = 0, finishedAt = 0;
  // An empty value is allowed but a missing line is not, which values alone could not tell apart:
  // "caller=" passes, no caller line at all fails.
  for (const bool g : given) {
    if (!g) return false;
  }
  if (!ToNumber(values[2], node) || !ToNumber(values[3], formNumber) ||
      !ToNumber(values[6], startedAt) || !ToNumber(values[7], finishedAt)) {
    return false;
  }
  // Clears whatever the record held before, its answers included.
  record = {};
  record.id = values[0];
  record.caller = values[1];
  record.userNumber = caller[0];
  record.handle = caller[1];
  record.bbs = caller[2];
  record.node = static_cast<int>(node);
  record.formNumber = static_cast<int>(formNumber);
  record.form = values[4];
  record.startedAt = static_cast<std::time_t>(startedAt);
  record.finishedAt = static_cast<std::time_t>(finishedAt);
  resultPath = values[5];
  return true;
}

// The answer records follow one another in the record's order with nothing put between them;
// without answers the result is empty.
std::string PostDatOf(const ApplicationRecord& record) {
  std::string bytes;
  for (const ApplicationRecord::Answer& answer : record.answers) {
    bytes += AnswerRecord(answer.number, answer.question, answer.answer);
  }
  return bytes;
}

Result<OutboxEntry> KeepInOutbox(const std::string& dataDirectory, const ApplicationRecord& record,
                                 Application& application) {
  // details.txt last: a folder left unfinished is whole once it is there.
  const std::vector<OutboxFile> files = {
      {kEntryPostDat, PostDatOf(record)},
      {kRecordFile, ApplicationJson(record)},
      {kDetailsFile, EntryDetailsText(record, application.resultPath)},
  };
  Result<OutboxEntry> entry = WriteOutboxEntry(dataDirectory, record.id, files);
  if (!entry) return entry;
  // Reached only once the entry is written. The application gets the bare number of the lock's
  // descriptor and closes nothing itself; the entry goes back to the caller.
  application.postPath = HostJoinPath(entry->Folder(), kEntryPostDat);
  application.outboxEntry = entry->Folder();
  application.lockDescriptor = entry->LockDescriptor();
  return entry;
}

// Only the details are kept from what is read. The record file is checked and dropped, and
// post.dat has only to be readable, since the tool reads it from the folder itself.
Result<KeptApplication> ReadKeptApplication(const OutboxEntry& entry) {
  const auto refused = [](const std::string& text) {
    return Failure{.text = text, .kind = FailureKind::kRefused};
  };
  KeptApplication kept;
  for (const std::string_view name : {kEntryPostDat, kRecordFile, kDetailsFile}) {
    Result<std::string> bytes = entry.Read(std::string(name));
    if (!bytes) {
      // A kFailed read is handed on unchanged, so that the caller can tell it from an entry
      // refused for what it holds; other read failures become refusals with the same text.
      if (bytes.failure().kind == FailureKind::kFailed) return bytes.failure();
      return refused(bytes.failure().text);
    }
    if (name == kRecordFile && !IsApplicationJson(bytes.value())) {
      return refused(std::string(kRecordFile) + " is cut short or no application's record");
    }
    if (name == kDetailsFile && !ReadEntryDetails(bytes.value(), kept.record, kept.resultPath)) {
      return refused(std::string(kDetailsFile) + " is incomplete");
    }
  }
  return kept;
}

// Folder, id and lock come from the opened entry, the rest from its details. The data directory is
// found by going up twice: /bbs/data/outbox/ID, /bbs/data/outbox, /bbs/data. The files pointer
// stays null, as the form's own record files play no part here.
Application ApplicationOfEntry(const KeptApplication& kept, const OutboxEntry& entry) {
  const ApplicationRecord& record = kept.record;
  Application application;
  application.postPath = HostJoinPath(entry.Folder(), kEntryPostDat);
  application.resultPath = kept.resultPath;
  application.formNumber = record.formNumber;
  application.formCaption = record.form;
  application.node = record.node;
  application.callerName = record.caller;
  application.userNumber = record.userNumber;
  application.userHandle = record.handle;
  application.bbsName = record.bbs;
  application.id = entry.Id();
  // outbox/<id> lies in the data directory, whose register records it.
  application.dataDirectory =
      HostDirectoryOf(HostDirectoryOf(entry.Folder()));
  application.outboxEntry = entry.Folder();
  application.lockDescriptor = entry.LockDescriptor();
  return application;
}

}  // namespace kestra
