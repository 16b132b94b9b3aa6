/*
 * Brings finished applications and posting outcomes into the register, with files in the pending
 * folder as the fallback. RegisterApplication and RegisterPosting try the register at once and
 * write a JSON file when that fails; AddPendingToRegister later reads those files back, in the
 * order they are listed, and removes what went in. An outcome must not overtake its application,
 * so it is written to a file, without trying the register, while the application's own file still
 * waits.
 */
#include "app/register/call_register.h"

#include <nlohmann/json.hpp>

#include "platform/dos_services.h"
#include "platform/outbox.h"

namespace kestra {

namespace {

// register-pending/<id>.json holds the application's record as the mail tool
// reads it; <id>.posting.json a posting's outcome the register did not take.
// Sorted by name, an application comes before its posting.
constexpr const char* kRecordSuffix = ".json";
// For one id the two names first differ after the dot, and "j" sorts before "p": X.json comes
// ahead of X.posting.json. Renaming either suffix can break that order.
constexpr const char* kPostingSuffix = ".posting.json";

// A missing key and a value of another type both give an empty text, so a caller that needs the
// key tests for empty.
std::string Text(const nlohmann::json& json, const char* key) {
  const auto found = json.find(key);
  return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only JSON integers count: 3 gives 3, while 3.0, "3" and a missing key all give 0.
long long Number(const nlohmann::json& json, const char* key) {
  const auto found = json.find(key);
  return found != json.end() && found->is_number_integer() ? found->get<long long>() : 0;
}

// The kind matters to AddPendingToRegister: it removes a file on success or kGone, so one refused
// here stays in the folder.
Failure NoRecord(const std::string& why) {
  return Failure{.text = why, .kind = FailureKind::kRefused};
}

// Why the register cannot be used, for the sysop's log.
std::string Unusable(const std::string& dataDirectory, const Failure& failure) {
  return "register " + HostJoinPath(dataDirectory.empty() ? "." : dataDirectory, kRegisterFile) +
         ": " + failure.text;
}

// The record kept, and the sysop told either way.
void KeepForLater(const std::string& dataDirectory, const std::string& name,
                  const std::string& bytes, const std::string& why, const RegisterSay& say) {
  const Result<Done> kept = KeepForRegister(dataDirectory, name, bytes);
  // RegisterPosting passes an empty say when it wants no line; calling an empty std::function
  // would throw.
  if (!say) return;
  say(kept ? why + "; kept in " + kRegisterPendingFolder + "/" + name + " for the register"
           : why + "; it cannot be kept in " + std::string(kRegisterPendingFolder) +
                 "/ either (" + kept.failure().text + "): the register will not have it");
}

// One record of register-pending/ into the register.
Result<Done> AddRecord(Register& reg, const std::string& dataDirectory, const std::string& name,
                       const std::string& who) {
  Result<std::string> bytes = ReadRecordForRegister(dataDirectory, name);
  if (!bytes) return bytes.failure();
  // Tested before anything else, since a posting's name ends in .json too and would otherwise be
  // read as an application.
  if (name.ends_with(kPostingSuffix)) {
    // With exceptions turned off, broken JSON gives a discarded value, which is no object and so
    // is refused below instead of throwing.
    const nlohmann::json json = nlohmann::json::parse(bytes.value(), nullptr, false);
    if (!json.is_object() || Text(json, "id").empty()) return NoRecord("no posting's record");
    const auto posted = json.find("posted");
    // Only a boolean true counts as posted; a missing or mistyped value is recorded as not posted.
    // The record's own "by" and "at" are used, so the history names who posted and when, not this
    // round; who stands in only when "by" is empty.
    return reg.RecordPosting(Text(json, "id"), posted != json.end() && posted->is_boolean() &&
                                                   posted->get<bool>(),
                             Text(json, "detail"), Text(json, "by").empty() ? who : Text(json, "by"),
                             static_cast<std::time_t>(Number(json, "at")));
  }
  Result<RegisteredApplication> application = RegisteredOfJson(bytes.value());
  if (!application) return application.failure();
  // An application goes in as from the door whoever runs the round; who serves only for postings.
  return reg.Submit(application.value(), "door");
}

}  // namespace

// Each text passes through ToolText; the id, numbers and times are copied as they are.
RegisteredApplication RegisteredOf(const ApplicationRecord& record) {
  RegisteredApplication application;
  application.id = record.id;
  application.caller = ToolText(record.caller);
  application.handle = ToolText(record.handle);
  application.userNumber = ToolText(record.userNumber);
  application.bbs = ToolText(record.bbs);
  application.node = record.node;
  application.formNumber = record.formNumber;
  application.form = ToolText(record.form);
  application.startedAt = record.startedAt;
  application.finishedAt = record.finishedAt;
  for (const ApplicationRecord::Answer& answer : record.answers) {
    application.answers.push_back(
        {answer.number, ToolText(answer.question), ToolText(answer.answer)});
  }
  return application;
}

// Only the id is required. Any other missing field becomes an empty text or 0, and a missing
// answers list leaves the application without answers.
Result<RegisteredApplication> RegisteredOfJson(const std::string& text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || Text(json, "id").empty()) return NoRecord("no application's record");
  RegisteredApplication application;
  application.id = Text(json, "id");
  // Checked before the id gets any further, as the text comes from a file and not from the door's
  // own memory.
  if (!IsApplicationId(application.id)) return NoRecord("no application's id");
  // The record's texts are UTF-8 already; they go in as the register keeps text.
  application.caller = RegisterText(Text(json, "caller"));
  application.handle = RegisterText(Text(json, "handle"));
  application.userNumber = RegisterText(Text(json, "user_number"));
  application.bbs = RegisterText(Text(json, "bbs"));
  application.node = static_cast<int>(Number(json, "node"));
  application.formNumber = static_cast<int>(Number(json, "form_number"));
  application.form = RegisterText(Text(json, "form"));
  application.startedAt = TimeOfIsoText(Text(json, "started_at"));
  application.finishedAt = TimeOfIsoText(Text(json, "finished_at"));
  const auto answers = json.find("answers");
  if (answers != json.end() && answers->is_array()) {
    for (const nlohmann::json& answer : *answers) {
      // An element that is no object is passed over and the remaining answers are still taken.
      if (!answer.is_object()) continue;
      application.answers.push_back({static_cast<int>(Number(answer, "number")),
                                     RegisterText(Text(answer, "question")),
                                     RegisterText(Text(answer, "answer"))});
    }
  }
  return application;
}

bool RegisterApplication(const std::string& dataDirectory, const ApplicationRecord& record,
                         const RegisterSay& say) {
  Result<Register> reg = Register::Open(dataDirectory);
  // A failed open is carried on as the failure of the submission, so one test and one log line
  // cover both.
  Result<Done> submitted = reg ? reg->Submit(RegisteredOf(record)) : Result<Done>(reg.failure());
  if (submitted) return true;
  KeepForLater(dataDirectory, record.id + kRecordSuffix, ApplicationJson(record),
               "application " + record.id + " not in the register (" +
                   Unusable(dataDirectory, submitted.failure()) + ")",
               say);
  return false;
}

void RegisterPosting(const std::string& dataDirectory, const std::string& id, bool posted,
                     const std::string& detail, const std::string& who, const RegisterSay& say) {
  // Taken before anything is tried, so a kept record carries the time of the outcome rather than
  // of the later round that adds it.
  const std::time_t now = std::time(nullptr);
  // Its application still waits to go in: the posting waits behind it.
  const Result<std::string> waiting = ReadRecordForRegister(dataDirectory, id + kRecordSuffix);
  // A placeholder: when the application still waits, the register is not tried and this failure is
  // never shown.
  Result<Done> recorded = Failure{};
  if (!waiting) {
    Result<Register> reg = Register::Open(dataDirectory);
    recorded = reg ? reg->RecordPosting(id, posted, detail, who, now) : Result<Done>(reg.failure());
    if (recorded) return;
  }
  // These keys are the ones AddRecord reads back; a change to one side needs the same change on
  // the other.
  const nlohmann::ordered_json json = {
      {"id", id}, {"posted", posted}, {"at", static_cast<long long>(now)},
      {"detail", RegisterText(detail)}, {"by", who}};
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw and the outcome would be lost. When the application still waits, say is empty, so its
  // wait is not logged once more for the posting.
  KeepForLater(dataDirectory, id + kPostingSuffix,
               json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n",
               waiting ? "the posting of application " + id + " waits for its application"
                       : "the posting of application " + id + " not in the register (" +
                             Unusable(dataDirectory, recorded.failure()) + ")",
               waiting ? RegisterSay() : say);
}

// Counts and report are built up record by record. A failure on one record leaves it waiting and
// the round goes on, except for kBusy, which ends the round.
RegisterCatchUp AddPendingToRegister(const std::string& dataDirectory, const std::string& who) {
  RegisterCatchUp catchUp;
  Result<std::vector<std::string>> names = RecordsForRegister(dataDirectory);
  if (!names) {
    catchUp.report = std::string(kRegisterPendingFolder) + "/: " + names.failure().text + "\n";
    return catchUp;
  }
  // Returns before the register is opened, so a start with nothing pending does not touch the
  // database.
  if (names->empty()) return catchUp;
  Result<Register> reg = Register::Open(dataDirectory);
  if (!reg) {
    catchUp.left = static_cast<int>(names->size());
    catchUp.report = std::to_string(catchUp.left) + " records wait in " + kRegisterPendingFolder +
                     "/: " + Unusable(dataDirectory, reg.failure()) + "\n";
    return catchUp;
  }
  for (std::size_t i = 0; i < names->size(); ++i) {
    const std::string& name = names.value()[i];
    Result<Done> added = AddRecord(reg.value(), dataDirectory, name, who);
    // Held by another writer past the busy time-out: the rest wait for the
    // next try, so no caller waits one time-out for each record.
    if (!added && added.failure().kind == FailureKind::kBusy) {
      // Records i and later are untouched by this round, the busy one included. With 5 names and a
      // busy register at i = 2, 3 are added to left, on top of those already counted as waiting.
      catchUp.left += static_cast<int>(names->size() - i);
      catchUp.report += std::to_string(names->size() - i) + " records wait in " +
                        kRegisterPendingFolder + "/: " + Unusable(dataDirectory, added.failure()) +
                        "\n";
      break;
    }
    // A posting whose application the register never had (forgotten
    // meanwhile) stays no longer; what is no record stays for the sysop.
    if (added || added.failure().kind == FailureKind::kGone) {
      if (!added) {
        catchUp.report += std::string(kRegisterPendingFolder) + "/" + name + " left out: " +
                          added.failure().text + "\n";
      }
      // The file goes only after the register has answered, so a crash in between leaves a record
      // to be read again rather than a lost one. If the removal fails, control falls through and
      // the record counts as left, even though the register took it.
      if (RemoveRecordForRegister(dataDirectory, name)) {
        if (added) ++catchUp.added;
        continue;
      }
    }
    ++catchUp.left;
    catchUp.report += std::string(kRegisterPendingFolder) + "/" + name + " waits: " +
                      (added ? "cannot be removed" : added.failure().text) + "\n";
  }
  return catchUp;
}

}  // namespace kestra
