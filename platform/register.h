// The register of applications: every complete application with its answers,
// its state (pending until the sysop decides), the decision with its reason
// for the applicant and its note for the staff, and a history of what
// happened to it. One database, kestra.db in the data directory, shared by
// every node, the sysop's review and the sysop's scripts; the host's side
// keeps it (SQLite).
//
// Every call opens, writes and closes its own short transaction, so no node
// waits on another for longer than the register's busy time-out, and nothing
// holds a transaction open while it waits for a key. Text in the register is
// UTF-8: the door's CP437 is turned into Unicode before it is given here.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestra {

inline constexpr const char* kRegisterFile = "kestra.db";
// The schema this door writes; a register of a higher version is refused.
inline constexpr int kRegisterSchemaVersion = 3;
// How long a write waits for another node's or the review's write to end.
inline constexpr int kRegisterBusyMilliseconds = 3000;
// Reasons, questions, answers to them and notes are cut to this many bytes.
inline constexpr std::size_t kRegisterTextBytes = 2000;

enum class ApplicationState {
  kPending,    // sent, not decided
  kAccepted,
  kDeclined,
  kAsked,      // the sysop asked the applicant something
  kWithdrawn,
  kUnfinished,  // a run still being answered (kept for resuming)
  kAbandoned,   // a run given up and not resumed
};

// The state's word in the register, the listing and the decision tool's
// environment: "pending", "accepted", ...
const char* StateName(ApplicationState state);
// The state for its word (also "accept", "decline", "ask" as --decide takes
// them); nullopt for any other word.
std::optional<ApplicationState> StateNamed(std::string_view word);
// Whether the state is one the sysop decided (accepted, declined, asked,
// withdrawn): such an application is decided again only when asked to.
bool IsDecided(ApplicationState state);

// Who applied: the user number and the name where the drop file gives the
// number, the name alone otherwise (BBS packages keep names unique). The name
// is UTF-8 of the name as the door shows it (after ProperName) and compares
// exactly.
struct Applicant {
  std::string userNumber;  // empty: not known
  std::string name;
};

struct RegisteredAnswer {
  int number = 0;        // the question's number in the form, from 1
  std::string question;  // UTF-8
  std::string answer;    // UTF-8
};

struct RegisteredApplication {
  std::string id;          // the outbox entry's id ([0-9A-Za-z-])
  std::string caller;      // UTF-8, the name as the door showed it
  std::string handle;      // the caller's handle at the BBS; empty: not known
  std::string userNumber;  // the user record number; empty: not known
  std::string bbs;         // the BBS as its drop file names it; empty: not known
  int node = 0;
  int formNumber = 0;      // the menu entry
  std::string form;        // UTF-8, its caption
  std::time_t startedAt = 0;
  std::time_t finishedAt = 0;
  std::time_t postedAt = 0;  // 0: not posted (yet)
  ApplicationState state = ApplicationState::kPending;
  // The sysop's latest decision; decidedAt 0 while there is none.
  std::time_t decidedAt = 0;
  std::string decidedBy;
  std::string reason;  // for the applicant to read (for asked: the question)
  std::string note;    // for the staff only
  // Whether the decision tool applied the decision: nullopt when no tool was
  // to run; false while it has not (failed, or not yet run).
  std::optional<bool> applied;
  // The applicant has been shown the latest decision.
  bool shown = false;
  std::vector<RegisteredAnswer> answers;  // in the order asked; Get fills them
};

// What happened to an application, in the order it happened.
enum class RegisterEventKind {
  kSubmitted,
  kPosted,
  kPostingFailed,
  kDecided,      // accepted, declined or withdrawn; detail: the state and reason
  kAsked,        // detail: the question
  kAnswered,     // detail: the applicant's answer
  kShown,        // the applicant was told of the decision
  kNote,         // detail: the note
  kApplied,      // the decision tool applied the decision; detail: its status
  kApplyFailed,  // it did not; detail: why
  kExported,
  kRemoved,      // the application's answers and texts left the register
  kBegun,        // a run of the form began; detail: the form
  kContinued,    // a run took up the unfinished one; detail: at which question
  kAbandoned,    // the unfinished one was given up; detail: why
};
const char* EventName(RegisterEventKind kind);

struct RegisterEvent {
  std::time_t at = 0;
  RegisterEventKind kind = RegisterEventKind::kSubmitted;
  std::string by;      // who: a reviewer, "door", "--post-pending"
  std::string detail;  // UTF-8
};

// The register at a glance, for --check.
struct RegisterSummary {
  int schemaVersion = 0;
  std::vector<std::pair<ApplicationState, int>> counts;  // states with a count above 0
  std::time_t oldestPending = 0;  // finished time of the oldest pending one; 0: none
  int notApplied = 0;             // decisions the decision tool has not applied
};

// Reasons, questions and notes as the register keeps them: invalid UTF-8
// mended (each bad byte U+FFFD), line breaks and tabs as blanks, every other
// control character removed, cut to most bytes at a character's end.
std::string RegisterText(std::string_view text, std::size_t most = kRegisterTextBytes);

// register-pending/ in the data directory: what the register could not take
// (locked past its time-out, a full disk, a damaged database), one record a
// file, 0600 in a folder of the door's user (0700), kept until the register
// takes it. A record is written whole or not at all.
inline constexpr const char* kRegisterPendingFolder = "register-pending";
// Whether the name can be a record's: [0-9A-Za-z.-], not starting with ".".
bool IsRegisterPendingName(std::string_view name);
Result<Done> KeepForRegister(const std::string& dataDirectory, const std::string& name,
                             const std::string& bytes);
// The names of the records waiting, sorted; empty when there is no folder.
Result<std::vector<std::string>> RecordsForRegister(const std::string& dataDirectory);
Result<std::string> ReadRecordForRegister(const std::string& dataDirectory,
                                          const std::string& name);
Result<Done> RemoveRecordForRegister(const std::string& dataDirectory, const std::string& name);


// One run of a form while the caller answers it, and until its records are in
// the result file and post.dat: the application (state unfinished) and
// beside it what the door needs to write those records, also when the door
// that ran it has died. Texts here are CP437 as the door has them, since the
// records are written byte for byte.
enum class RunEnd {
  kRunning,   // the caller is answering, or its door died meanwhile
  kComplete,  // every question answered
  kEnded,     // the call ended before the last answer
  kQuit,      // the caller quit ("Really quit?" and Y)
};

struct RunAnswer {
  int number = 0;
  std::string question;  // CP437, the line of the question file
  std::string answer;    // CP437, as the answer field returned it
};

struct FormRunRecord {
  std::string id;  // the application's id, kept into the outbox
  std::string caller, userNumber, handle, bbs;  // CP437, as the drop file gives them
  int node = 0;
  int formNumber = 0;
  std::string form;  // CP437, the menu caption
  std::string resultPath;  // host paths of the result file and post.dat
  std::string postPath;
  int append = 0;  // the form's Append: 1 adds to the result file
  int questionCount = 0;
  std::string questionsDigest;  // of the question file's questions, to tell a changed file
  std::time_t startedAt = 0;
  RunEnd end = RunEnd::kRunning;
  bool resumable = false;  // an ended run is kept for its applicant
  bool written = false;    // its records are in both files
  bool outboxed = false;   // a complete run's outbox entry is made
  int writtenAnswers = 0;  // of a kept run: the answers its ended call wrote
  std::vector<RunAnswer> answers;  // in question order; GetRun fills them
};

// A write of one record file, recorded before it is made, so that a run whose
// door died can be told apart by looking at the file: whole there, not made,
// or cut short.
struct RecordIntent {
  std::string path;
  bool replace = false;          // the file is written anew (else appended to)
  std::int64_t lengthBefore = 0;  // the file's length before the write
  std::int64_t bytes = 0;         // how many bytes the write adds
};
// decision-records/<id>.json in the data directory: the application as it is now,
// for the decision tool to read (0600, folder 0700); its absolute host path.
// Removed once the tool has run.
inline constexpr const char* kDecisionRecordsFolder = "decision-records";
Result<std::string> KeepDecisionRecord(const std::string& dataDirectory, const std::string& id,
                                       const std::string& bytes);
Result<Done> RemoveDecisionRecord(const std::string& dataDirectory, const std::string& id);

struct RegisterDatabase;
struct RegisterDatabaseCloser {
  void operator()(RegisterDatabase* database) const;
};

// One open register. Every failure carries its kind: kBusy (another writer
// held it past the busy time-out), kRefused (the door will not: a newer
// schema, a file of another user, already decided), kGone (no such
// application), kFailed (the system or SQLite said no: a full disk, a damaged
// database).
class Register {
 public:
  // Opens dataDirectory/kestra.db, creating it (0600) when missing. The path
  // is looked at first as every data file is (a regular file; a link only of
  // the door's user or root, never a dangling one), and a file of another user
  // is refused with the advice to run as the BBS's user. The schema is made or
  // brought up to date; one of a newer door is refused and left unchanged.
  static Result<Register> Open(const std::string& dataDirectory);
  // The same for a look only (--check): a missing register is kGone and not
  // made, an older schema is not brought up to date (Summary then gives only
  // its version).
  static Result<Register> OpenToLook(const std::string& dataDirectory);

  // The clock the register stamps its times with (a test's virtual clock);
  // the wall clock by default.
  void SetClock(std::function<std::time_t()> clock);
  const std::string& Path() const { return path_; }

  // A complete application, state pending, with the event submitted by
  // "door". An id already in the register is left as it is (done: an
  // application added again from register-pending). Its outbox entry is
  // made: the run it came from, if any, is over (once its records are
  // written).
  Result<Done> Submit(const RegisteredApplication& application, const std::string& by = "door");
  // The posting's outcome: posted sets postedAt (at, or now when 0); either
  // way an event with the tool's status as detail.
  Result<Done> RecordPosting(std::string_view id, bool posted, const std::string& detail,
                             const std::string& by = "door", std::time_t at = 0);

  // Applications without their answers, pending first, each group oldest
  // first; only those of the state when one is given.
  Result<std::vector<RegisteredApplication>> List(std::optional<ApplicationState> state = {});
  // The same with every answer, for an export.
  Result<std::vector<RegisteredApplication>> ListWithAnswers(
      std::optional<ApplicationState> state = {});
  // One application with its answers; kGone when there is no such id.
  Result<RegisteredApplication> Get(std::string_view id);
  // Its events, oldest first; kGone when the register never had the id.
  Result<std::vector<RegisterEvent>> History(std::string_view id);
  // The applicant's applications, without answers, oldest first: the same
  // user number and name where the applicant's number is known, the name
  // alone otherwise.
  Result<std::vector<RegisteredApplication>> ForApplicant(const Applicant& applicant);
  // Decisions the decision tool has not applied (applied false).
  Result<std::vector<RegisteredApplication>> NotApplied();
  Result<RegisterSummary> Summary();

  // The sysop decides: accepted, declined or withdrawn (event decided), or
  // asked (event asked, the reason being the question). kRefused when the
  // application is decided already and again is false (so of two reviewers
  // deciding at once, the second is told), or for a state no sysop gives.
  // toApply: a decision tool is to apply it (applied false until
  // RecordApplied says otherwise). The reason is taken through RegisterText.
  Result<Done> Decide(std::string_view id, ApplicationState state, const std::string& reason,
                      const std::string& by, bool again = false, bool toApply = false);
  // The decision tool's outcome on the latest decision (event applied or
  // apply failed, with the detail).
  Result<Done> RecordApplied(std::string_view id, bool applied, const std::string& detail,
                             const std::string& by = "door");
  // A note for the staff, added below the earlier ones (event note).
  Result<Done> AddNote(std::string_view id, const std::string& note, const std::string& by);
  // The applicant has seen the latest decision (event shown).
  Result<Done> MarkShown(std::string_view id, const std::string& by = "door");
  // The applicant's answer to the sysop's question: kRefused unless the
  // application is asked; it is pending again afterwards (event answered).
  Result<Done> RecordAnswer(std::string_view id, const std::string& text, const std::string& by);
  // An event exported for each of the ids (one transaction).
  Result<Done> RecordExported(const std::vector<std::string>& ids, const std::string& by);
  // Removes the application, its answers and the texts of its history from
  // the register; its history keeps the events' times and kinds and gains
  // removed, with who. kGone when there is no such id.
  Result<Done> Forget(std::string_view id, const std::string& by);
  // Forget for every accepted, declined or withdrawn application decided
  // before the time; how many.
  Result<int> ForgetDecidedBefore(std::time_t before, const std::string& by);


  // Runs of forms. BeginRun adds the application (unfinished, event begun)
  // and its run in one transaction; a run that takes up a kept one passes
  // its id with continued (the question it goes on at): the same
  // application, its answers kept, its run open again (event continued).
  Result<Done> BeginRun(const FormRunRecord& run, const RegisteredApplication& application,
                        int continuedAt = 0);
  // One answer, in the register before the caller sees the next field: the
  // application's answer (UTF-8) and the run's (CP437), and the run's end
  // when this answer ends it (the last one, or the caller's quit).
  Result<Done> RecordRunAnswer(std::string_view id, const RunAnswer& given,
                               const RegisteredAnswer& registered, RunEnd end);
  Result<Done> EndRun(std::string_view id, RunEnd end);
  // The writes about to be made of the run's records (they replace any
  // recorded before), and those of runs not yet written.
  Result<Done> RecordIntents(std::string_view id, const std::vector<RecordIntent>& intents);
  // The same for many runs written together, in one transaction.
  struct RunIntents {
    std::string id;
    std::vector<RecordIntent> intents;
  };
  Result<Done> RecordIntentsOfRuns(const std::vector<RunIntents>& runs);
  Result<std::vector<RecordIntent>> Intents(std::string_view id);
  // Both files hold the run's records: its intents go. A run not kept
  // (quit, or an ended one nobody may resume) is abandoned with it.
  Result<Done> RunWritten(std::string_view id);
  // The same for many runs written together, in one transaction.
  Result<Done> RunsWritten(const std::vector<std::string>& ids);
  Result<FormRunRecord> GetRun(std::string_view id);
  // Runs whose records are not yet written, or complete ones without their
  // outbox entry: those of a door that is still on, or that died.
  Result<std::vector<FormRunRecord>> RunsToWrite();
  // The applicant's kept run of the form: ended before its last answer,
  // records written, begun at or after since; kGone when there is none (the
  // newest when there are several).
  Result<FormRunRecord> KeptRun(const Applicant& applicant, int formNumber, std::time_t since);
  // How many runs are kept for resuming, begun at or after since.
  Result<int> KeptRunCount(std::time_t since = 0);
  // The runs kept for resuming that were begun before the time, oldest first.
  Result<std::vector<FormRunRecord>> KeptRunsBegunBefore(std::time_t before);
  // The unfinished application is given up (state abandoned, event
  // abandoned with why), and its run with it.
  Result<Done> AbandonRun(std::string_view id, const std::string& why,
                          const std::string& by = "door");

 private:
  std::unique_ptr<RegisterDatabase, RegisterDatabaseCloser> database_;
  std::string path_;
  std::function<std::time_t()> clock_;
};

}  // namespace kestra
