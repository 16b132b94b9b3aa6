// What the sysop's review and the applicant's decision screens read of the
// register of applications and ask of it: plain records in the door's own
// CP437 text, so the screens know nothing of the database behind them.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace kestra {

// The states an application passes through, as the register names them.
inline constexpr const char* kStatePending = "pending";
inline constexpr const char* kStateAccepted = "accepted";
inline constexpr const char* kStateDeclined = "declined";
inline constexpr const char* kStateAsked = "asked";
inline constexpr const char* kStateWithdrawn = "withdrawn";

// One application as a list shows it.
struct BookEntry {
  std::string id;
  std::string state;
  std::string caller;      // the name as the door showed it
  std::string userNumber;  // empty where the drop file gave none
  std::string handle;
  std::string bbs;
  int node = 0;
  int formNumber = 0;
  std::string form;  // the menu's caption
  std::time_t finishedAt = 0;  // 0: the form was not finished
  std::time_t ageFrom = 0;     // the finish, else the start
  std::time_t decidedAt = 0;   // 0: not decided
  std::string decidedBy;
  std::string reason;  // what the applicant reads: the reason, or the sysop's question
  std::string note;    // for the staff only
};

struct BookAnswer {
  std::string question;
  std::string answer;
};

// One line of an application's history: submitted, decided, told, ...
struct BookEvent {
  std::time_t at = 0;
  std::string what;
  std::string by;
  std::string text;
};

struct BookApplication {
  BookEntry entry;
  std::vector<BookAnswer> answers;
  std::vector<BookEvent> history;
};

// Who applied: the user number where the drop file gives one, else the name
// alone (the name as ProperName leaves it).
struct BookApplicant {
  std::string userNumber;
  std::string name;
};

// Every call opens, reads or writes and closes its own short transaction, so
// nothing is held while a screen waits for a key.
class ApplicationBook {
 public:
  virtual ~ApplicationBook() = default;
  // Every application (answers and history left out).
  virtual Result<std::vector<BookEntry>> List() = 0;
  virtual Result<BookApplication> Get(const std::string& id) = 0;
  // A decision (accepted, declined or asked) with the text the applicant
  // reads. Refused (FailureKind::kRefused) when the application is already
  // decided and `again` is false: another reviewer may have come first.
  virtual Result<Done> Decide(const std::string& id, const std::string& state,
                              const std::string& reason, const std::string& by, bool again) = 0;
  virtual Result<Done> AddNote(const std::string& id, const std::string& text,
                               const std::string& by) = 0;
  // The applicant's own applications, with whether their decision is still
  // to be shown to them.
  struct Own {
    BookEntry entry;
    bool decisionUnseen = false;
  };
  virtual Result<std::vector<Own>> ForApplicant(const BookApplicant& applicant) = 0;
  // The decision screen was shown; the applicant's answer to the sysop's
  // question (for asked) goes into the history too.
  virtual Result<Done> MarkShown(const std::string& id) = 0;
  virtual Result<Done> RecordAnswer(const std::string& id, const std::string& answer) = 0;
};

// Opens the register of the data directory (a host path) for one run.
using BookOpener =
    std::function<Result<std::unique_ptr<ApplicationBook>>(const std::string& dataDirectory)>;

}  // namespace kestra
