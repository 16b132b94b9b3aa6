// The register's records turned into the screens' plain ones: UTF-8 text as
// the PC shows it (control characters never reach a screen), states and
// events by their words.
#include "app/register_book.h"

#include <string>
#include <utility>
#include <vector>

#include "app/forms/application_record.h"
#include "app/register/register_listing.h"
#include "platform/register.h"
#include "platform/text/cp437.h"

namespace kestra {

namespace {

// What a screen may show of the register's text: CP437 without controls, so
// an applicant's text cannot move a reviewer's cursor or colour.
std::string Shown(const std::string& utf8) {
  // Controls are removed after the conversion, so the bytes it yields are covered too. The result
  // is for display: what it drops cannot be got back, so do not write it to the register.
  return WithoutControls(Utf8TextToCp437(utf8));
}

// The door's CP437 as the register keeps it, the same as a call registers an
// application's texts (so the applicant's name compares exactly).
std::string Kept(const std::string& cp437) {
  return ToolText(cp437);
}

// Texts that people or other systems supplied go through Shown. The id is copied unchanged because
// the screens hand it back to Get and Decide, where it has to match the register's own.
BookEntry EntryOf(const RegisteredApplication& application) {
  BookEntry entry;
  entry.id = application.id;
  entry.state = StateName(application.state);
  entry.caller = Shown(application.caller);
  entry.userNumber = Shown(application.userNumber);
  entry.handle = Shown(application.handle);
  entry.bbs = Shown(application.bbs);
  entry.node = application.node;
  entry.formNumber = application.formNumber;
  entry.form = Shown(application.form);
  entry.finishedAt = application.finishedAt;
  entry.ageFrom = AgeFrom(application);
  entry.decidedAt = application.decidedAt;
  entry.decidedBy = Shown(application.decidedBy);
  entry.reason = Shown(application.reason);
  entry.note = Shown(application.note);
  return entry;
}

// Whether the applicant is still to be told: a decision they can read, not
// yet shown.
bool Unseen(const RegisteredApplication& application) {
  const ApplicationState state = application.state;
  // Pending and withdrawn applications are left out: neither carries an answer from the staff that
  // waits to be read.
  return !application.shown &&
         (state == ApplicationState::kAccepted || state == ApplicationState::kDeclined ||
          state == ApplicationState::kAsked);
}

// Stands between the screens' CP437 and the register's text: what is read leaves through Shown,
// what is typed enters through Kept. It owns its opened register. Whether decisions_.run is set
// settles how Decide works for the life of the book.
class RegisterBook : public ApplicationBook {
 public:
  explicit RegisterBook(Register opened, std::string dataDirectory = {},
                        BookDecisions decisions = {})
      : register_(std::move(opened)),
        dataDirectory_(std::move(dataDirectory)),
        decisions_(std::move(decisions)) {}

  // Entries keep the register's order; the review sorts them itself. A failed read gives the
  // failure and no partial list.
  Result<std::vector<BookEntry>> List() override {
    Result<std::vector<RegisteredApplication>> listed = register_.List();
    if (!listed) return listed.failure();
    std::vector<BookEntry> entries;
    for (const RegisteredApplication& application : listed.value()) {
      entries.push_back(EntryOf(application));
    }
    return entries;
  }

  // Takes two reads, the application and then its history, and either failing fails the whole, so
  // a screen does not show an application with its history silently absent.
  Result<BookApplication> Get(const std::string& id) override {
    Result<RegisteredApplication> got = register_.Get(id);
    if (!got) return got.failure();
    Result<std::vector<RegisterEvent>> history = register_.History(id);
    if (!history) return history.failure();
    BookApplication application;
    application.entry = EntryOf(got.value());
    for (const RegisteredAnswer& answer : got->answers) {
      // The answer's own number is not passed on: the review counts from 1 as it draws, so the
      // order here is what numbers the questions.
      application.answers.push_back({Shown(answer.question), Shown(answer.answer)});
    }
    for (const RegisterEvent& event : history.value()) {
      application.history.push_back(
          {event.at, EventName(event.kind), Shown(event.by), Shown(event.detail)});
    }
    return application;
  }

  Result<Done> Decide(const std::string& id, const std::string& state, const std::string& reason,
                      const std::string& by, bool again) override {
    const std::optional<ApplicationState> named = StateNamed(state);
    // Refused, not a broken register: the review answers this kind by loading the application
    // again and showing what stands.
    if (!named) return Failure{.text = "no such state: " + state, .kind = FailureKind::kRefused};
    // Without a way to run commands the decision goes to the register alone, and no tool is
    // involved.
    if (!decisions_.run) return register_.Decide(id, *named, Kept(reason), Kept(by), again);
    const DecisionHost host{.run = decisions_.run, .dataDirectory = dataDirectory_,
                            .log = decisions_.log};
    // The Applying value is dropped on success, so the reviewer's screen learns only that the call
    // succeeded. What the tool did has to be followed through the log function.
    Result<Applying> decided = DecideAndApply(register_, host, decisions_.tool, id, *named,
                                              Kept(reason), Kept(by), again);
    if (!decided) return decided.failure();
    return Done{};
  }

  Result<Done> AddNote(const std::string& id, const std::string& text,
                       const std::string& by) override {
    return register_.AddNote(id, Kept(text), Kept(by));
  }

  Result<std::vector<Own>> ForApplicant(const BookApplicant& applicant) override {
    // Both number and name are converted as they were when registered; compared as raw CP437, a
    // name with an accented letter would not match.
    Result<std::vector<RegisteredApplication>> own =
        register_.ForApplicant({Kept(applicant.userNumber), Kept(applicant.name)});
    if (!own) return own.failure();
    std::vector<Own> applications;
    for (const RegisteredApplication& application : own.value()) {
      applications.push_back({EntryOf(application), Unseen(application)});
    }
    return applications;
  }

  Result<Done> MarkShown(const std::string& id) override { return register_.MarkShown(id); }

  Result<Done> RecordAnswer(const std::string& id, const std::string& answer) override {
    // The fixed word stands where AddNote passes a reviewer's name, since the applicant is the one
    // writing here.
    return register_.RecordAnswer(id, Kept(answer), "applicant");
  }

 private:
  Register register_;
  std::string dataDirectory_;
  BookDecisions decisions_;
};

}  // namespace

// Passes no decisions, so run stays empty and Decide on this book only records.
Result<std::unique_ptr<ApplicationBook>> OpenRegisterBook(const std::string& dataDirectory) {
  Result<Register> opened = Register::Open(dataDirectory);
  if (!opened) return opened.failure();
  return std::unique_ptr<ApplicationBook>(
      std::make_unique<RegisterBook>(std::move(opened.value())));
}

Result<std::unique_ptr<ApplicationBook>> OpenDecidingRegisterBook(
    const std::string& dataDirectory, const BookDecisions& decisions) {
  Result<Register> opened = Register::Open(dataDirectory);
  if (!opened) return opened.failure();
  // The directory is needed twice, to open the register and later for the DecisionHost. The book
  // keeps its own copy of decisions, but anything run or log refers to must outlive the book.
  return std::unique_ptr<ApplicationBook>(
      std::make_unique<RegisterBook>(std::move(opened.value()), dataDirectory, decisions));
}

}  // namespace kestra
