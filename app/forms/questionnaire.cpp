#include "app/forms/questionnaire.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>

#include "app/forms/answer_field.h"
#include "app/forms/application_record.h"
#include "app/forms/outbox.h"
#include "app/forms/posting.h"
#include "app/forms/record_files.h"
#include "app/forms/run_records.h"
#include "app/forms/screen_files.h"
#include "app/register/call_register.h"
#include "platform/dos_services.h"
#include "platform/record_file.h"
#include "platform/register.h"
#include "platform/text/ascii_case.h"
#include "platform/text/cp437.h"

namespace kestra {

namespace {
constexpr int kQuestionsPerPage = 6;
constexpr int kPageBackground = kAnswerFieldLook.background;
constexpr int kCounterRow = 2;
constexpr int kCounterColumn = 74;
constexpr int kCounterForeground = 9;
constexpr int kQuestionColumn = 18;
constexpr int kQuestionForeground = 15;
constexpr const char* kQuestionBullet = "\xFE ";  // character 254, a small square
constexpr int kAnswerTextColour = kAnswerFieldLook.textColour;
constexpr int kAnswerFillColour = kAnswerFieldLook.fillColour;
constexpr int kAnswerLength = kAnswerFieldLength;
constexpr const char* kAnswerFill = kAnswerFieldLook.fill;
constexpr int kClearFirstRow = 6;
constexpr int kClearLastRow = 19;
constexpr int kClearWidth = 60;

constexpr const char* kPostDat = "post.dat";
constexpr const char* kPosting = "Wait - posting your application...";
constexpr const char* kPosted = " done!";
constexpr const char* kNotPosted = " not posted";
constexpr const char* kKeptForTheSysop = " not posted yet: kept for the sysop";
constexpr const char* kFormUnavailable = "Sorry, this form cannot be filled in right now.";
constexpr const char* kPressEnter = "Press ENTER...";
constexpr const char* kAnotherCaller =
    "Another caller is applying right now. Please wait, or press ESC for the menu.";
constexpr const char* kEscape = "\x1b";

// Row of question k (1 to 6) of a page; its answer field is the row below.
int QuestionRow(int k) {
  return 5 + 2 * k;
}

// The sysop learns which file and why; the caller only that the form is not
// available now, and is back at the menu after Enter.
void ReportFileProblem(Door& door, const FileProblem& problem) {
  if (door.diagnostic) {
    door.diagnostic("form not available: " + problem.what + " " + problem.path + ": " +
                    problem.error);
  }
  DoorClearScreen(door);
  DoorColour(door, 12, 0);
  DoorPrintLine(door, kFormUnavailable);
  DoorColour(door, 15, 0);
  DoorPrint(door, kPressEnter);
  WaitForEnter(door);
}

enum class LockOutcome { kTaken, kLeft, kFailed, kNotNeeded };

// Told while a wait for the lock goes on: true when what the lock was
// wanted for is done without it (another node's write took this one's).
using DoneMeanwhile = std::function<bool()>;

// Takes the data directory's lock, so that no other node empties post.dat or
// mixes records into the result file while this run is on. While another node
// holds it the caller waits; carrier, time limit and the sysop's keys are
// still watched, and Escape goes back to the menu. The caller's inactivity is
// not counted here: the wait is the door's, not theirs.
// With a grace, the caller sees nothing of a wait shorter than it: the lock
// is held only for another node's write, which ends in a moment unless its
// disk has stalled.
// The lock, tried again every few milliseconds for up to the time given.
DirectoryLock::Result TakeWithin(DirectoryLock& lock, const std::string& hostDirectory,
                                 std::chrono::milliseconds within,
                                 const DoneMeanwhile& doneMeanwhile = {}) {
  DirectoryLock::Result result = lock.TryTake(hostDirectory);
  const auto until = std::chrono::steady_clock::now() + within;
  while (result == DirectoryLock::Result::kBusy && std::chrono::steady_clock::now() < until) {
    if (doneMeanwhile && doneMeanwhile()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    result = lock.TryTake(hostDirectory);
  }
  return result;
}

LockOutcome TakeRunLock(Door& door, DirectoryLock& lock, const std::string& hostDirectory,
                        std::chrono::milliseconds grace = {},
                        const DoneMeanwhile& doneMeanwhile = {}) {
  DirectoryLock::Result result = TakeWithin(lock, hostDirectory, grace, doneMeanwhile);
  if (result != DirectoryLock::Result::kBusy) {
    return result == DirectoryLock::Result::kTaken ? LockOutcome::kTaken : LockOutcome::kFailed;
  }
  if (doneMeanwhile && doneMeanwhile()) return LockOutcome::kNotNeeded;
  DoorClearScreen(door);
  DoorColour(door, 14, 0);
  DoorPrint(door, kAnotherCaller);
  for (;;) {
    if (KeyWaiting(door)) {
      // Keys typed while waiting are not kept for the first answer.
      if (ReadKeyNow(door) == kEscape) return LockOutcome::kLeft;
    } else {
      door.machine.GiveUpTimeSlice();
    }
    StatusTick(door, 0);
    result = lock.TryTake(hostDirectory);
    if (result == DirectoryLock::Result::kTaken) {
      DoorClearScreen(door);
      return LockOutcome::kTaken;
    }
    if (doneMeanwhile && doneMeanwhile()) {
      DoorClearScreen(door);
      return LockOutcome::kNotNeeded;
    }
    if (result == DirectoryLock::Result::kFailed) return LockOutcome::kFailed;
  }
}

// The form as the sysop's log names it: "form 2", or "form" when the menu
// entry is not known.
std::string FormName(const FormIdentity& form) {
  return form.number > 0 ? "form " + std::to_string(form.number) : "form";
}

// Logged once the caller has the form, not while they wait for another node.
void LogFormBegun(Door& door, const FormIdentity& form, const std::string& questFile) {
  DoorEvent(door, FormName(form) + " begun: " + Cp437TextToUtf8(form.caption) + " (" +
                      questFile + ")");
}

// While the caller is on the question pages: a form left before its end
// (Esc, or the call's end, which the log hears of first) is logged with how
// many of its questions were answered.
class FormLeftWatch {
 public:
  // callEnded: what the run does when the call ends under it (its records
  // written), after the log has heard how far the caller got.
  FormLeftWatch(Door& door, const FormIdentity& form, int questionCount, int answered,
                std::function<void()> callEnded)
      : door_(door),
        form_(form),
        questionCount_(questionCount),
        answered_(answered),
        callEnded_(std::move(callEnded)) {
    door_.callEnding = [this](std::string_view cause) {
      Left(cause);
      if (callEnded_) callEnded_();
    };
  }
  ~FormLeftWatch() { Finished(); }
  FormLeftWatch(const FormLeftWatch&) = delete;
  FormLeftWatch& operator=(const FormLeftWatch&) = delete;

  void Answered() { ++answered_; }
  void Left(std::string_view cause) {
    Finished();
    DoorEvent(door_, FormName(form_) + " left after " + std::to_string(answered_) + " of " +
                         std::to_string(questionCount_) + " answers: " + std::string(cause));
  }
  // Every question answered: from here on the application is complete.
  void Finished() { door_.callEnding = nullptr; }

 private:
  Door& door_;
  const FormIdentity& form_;
  int questionCount_;
  int answered_ = 0;
  std::function<void()> callEnded_;
};

// The finished application as the record holds it, with a new id.
void FinishRecord(Door& door, ApplicationRecord& record, const FormIdentity& form) {
  // A run in the register has had its id since it began.
  if (record.id.empty()) record.id = NewApplicationId(form.countInCall);
  record.caller = door.messages[kMsgUserName];
  record.userNumber = form.userNumber;
  record.handle = form.userHandle;
  record.bbs = form.bbsName;
  record.node = form.node;
  record.formNumber = form.number;
  record.form = form.caption;
  record.finishedAt = std::time(nullptr);
}

// Keeps the application in the outbox. When that cannot be, the sysop
// learns why and the tool is given a private copy of post.dat, which no
// other node rewrites; where even that cannot be written, the data
// directory's post.dat with its lock, which the tool keeps as it keeps an
// entry's, so the next node waits until the tool has read it.
void KeepForTheSysop(Door& door, const std::string& dataDirectory, const ApplicationRecord& record,
                     const DirectoryLock& lock, Application& application, OutboxEntry& entry,
                     PrivateCopy& copy) {
  Result<OutboxEntry> kept = KeepInOutbox(dataDirectory, record, application);
  if (kept) {
    entry = std::move(kept.value());
    return;
  }
  std::string instead;
  if (Result<PrivateCopy> written = WritePrivateCopy(dataDirectory, {kPostDat, PostDatOf(record)})) {
    copy = std::move(written.value());
    application.postPath = copy.Path();
    application.lockDescriptor = copy.LockDescriptor();
    instead = "posting a private copy of post.dat, " + copy.Path();
  } else {
    application.lockDescriptor = lock.Descriptor();
    instead = "posting post.dat from the data directory, whose lock the tool keeps (no copy: " +
              written.failure().text + ")";
  }
  if (door.diagnostic) {
    door.diagnostic("application " + record.id + " cannot be kept in the outbox (" +
                    kept.failure().text + "); " + instead);
  }
}

// What the caller is told after "Wait - posting your application...".
const char* PostingResultText(const PostingOutcome& outcome, const OutboxEntry& entry) {
  if (outcome.posted) return kPosted;
  return entry.Held() ? kKeptForTheSysop : kNotPosted;
}

// How long a caller waits, seeing nothing, for another node's write of its
// records before the wait is shown; how long a call that has ended waits
// for it before leaving its records to the next door.
constexpr std::chrono::milliseconds kWriteGrace{1000};
constexpr std::chrono::milliseconds kEndedCallPatience{10000};

constexpr const char* kContinueBegan = "You began this form on ";
constexpr const char* kContinueAnswered = " and answered ";
constexpr const char* kContinueOf = " of ";
constexpr const char* kContinueQuestions = " questions.";
constexpr const char* kContinueAsk = "Continue where you left off? (Y/N)";
constexpr const char* kQuestionsChanged =
    "The questions of this form have changed since you began it, so it starts afresh.";
constexpr const char* kContinuedElsewhere =
    "This form is being continued on another node, so it starts afresh here.";
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// What one run of a form holds from its start to the posting: one object, so
// that every step of a run meets the others here. While the register takes
// its answers (inRegister), no lock is held but the run's own, and the record
// files are written when the run ends; without the register the run writes
// its records as they are given, under the data directory's lock for the
// whole run. The record files are declared after that lock, so that a call
// that ends during the run closes them before the lock is let go.
struct FormRun {
  FormRun(Door& callDoor, const IniConfig& iniConfig, const FormIdentity& chosenForm)
      : door(callDoor),
        config(iniConfig),
        form(chosenForm),
        postPath(HostPath(iniConfig.Directory() + kPostDat)),
        dataDirectory(HostDirectoryOf(postPath)) {}

  Door& door;
  const IniConfig& config;
  const FormIdentity& form;
  const std::string postPath;
  const std::string dataDirectory;
  std::string resultPath;
  int append = 0;
  DirectoryLock lock;
  RecordFiles files;
  std::vector<std::string> questions;  // the question file's lines, the closing one last
  int questionCount = 0;
  ApplicationRecord record;
  // The run in the register, and its lock.
  std::optional<Register> reg;
  FormRunRecord stored;
  RunLock runLock;
  bool inRegister = false;
  int firstQuestion = 1;  // continued: the first question not yet answered
};

// Ends a run that cannot go on because of a file: the lock goes first, so
// that no other node waits while this caller reads why.
bool EndWithFileProblem(FormRun& run, const FileProblem& problem) {
  run.lock.Release();
  ReportFileProblem(run.door, problem);
  return false;
}

// False when the caller left the wait for another node, or when the data
// directory cannot be locked (the caller has been told).
bool TakeFormLock(FormRun& run, std::chrono::milliseconds grace = {}) {
  const LockOutcome locked = TakeRunLock(run.door, run.lock, run.dataDirectory, grace);
  if (locked == LockOutcome::kLeft) return false;
  if (locked == LockOutcome::kFailed) {
    ReportFileProblem(run.door, {"data directory", run.dataDirectory, run.lock.Error()});
    return false;
  }
  return true;
}

// An empty question file has not even the closing line, so it is a problem
// too.
bool ReadQuestionFile(const std::string& questPath, std::vector<std::string>& lines,
                      FileProblem& problem) {
  std::string bytes;
  std::string error;
  if (!ReadWholeFile(questPath, bytes, error) || bytes.empty()) {
    problem = {"question file", questPath,
               bytes.empty() && error.empty() ? "the file is empty" : error};
    return false;
  }
  lines = QuestionFileLines(bytes);
  return true;
}

// The form's files before anything else: its questions, and whether both
// record files can be written at all, so that a form that cannot run says so
// at once and leaves the earlier application where it was.
bool CheckFormFiles(FormRun& run, const std::string& questFile) {
  FileProblem problem;
  // Only looked at: a missing file is made by the write at the run's end,
  // under the data directory's lock, never here beside another node's write.
  DirectoryLock probe;
  if (probe.TryTake(run.dataDirectory) == DirectoryLock::Result::kFailed) {
    ReportFileProblem(run.door, {"data directory", run.dataDirectory, probe.Error()});
    return false;
  }
  probe.Release();
  bool usable = true;
  for (const FileProblem& file : {FileProblem{"result file", run.resultPath, ""},
                                  FileProblem{"post.dat", run.postPath, ""}}) {
    const Result<Done> writable = CanAppendTo(file.path);
    if (usable && !writable && writable.failure().code != ENOENT) {
      problem = {file.what, file.path, writable.failure().text};
      usable = false;
    }
  }
  if (usable) {
    usable = ReadQuestionFile(HostPath(run.config.Directory() + questFile), run.questions, problem);
  }
  if (!usable) {
    ReportFileProblem(run.door, problem);
    return false;
  }
  // The last line of the file closes it and is not asked.
  run.questionCount = static_cast<int>(run.questions.size()) - 1;
  return true;
}

// Without the register: both record files opened and emptied (the result
// file unless it is appended to) under the lock for the whole run, as the
// records are then written as they are given.
bool OpenRecordFilesForRun(FormRun& run) {
  FileProblem problem;
  if (!OpenRecordFiles(run.files, run.resultPath, run.postPath, run.append, problem)) {
    return EndWithFileProblem(run, problem);
  }
  if (!StartRecordFiles(run.files, problem)) {
    DiscardRecordFiles(run.files);
    return EndWithFileProblem(run, problem);
  }
  return true;
}

// "04 Jan 2027", in the machine's local time.
std::string DayText(std::time_t time) {
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return {};
  const std::string day = std::to_string(local.tm_mday);
  return (day.size() < 2 ? "0" + day : day) + " " + kMonths[local.tm_mon % 12] + " " +
         std::to_string(local.tm_year + 1900);
}

// A line to the caller in the form's colours before its opening screen.
void TellBeforeForm(Door& door, const std::string& text) {
  DoorClearScreen(door);
  DoorColour(door, kQuestionForeground, kPageBackground);
  DoorPrint(door, text);
}

// The caller is asked whether to continue the kept run; Y or N.
bool AsksToContinue(Door& door, const FormRunRecord& kept, int questionCount) {
  TellBeforeForm(door, kContinueBegan + DayText(kept.startedAt) + kContinueAnswered +
                           std::to_string(kept.answers.size()) + kContinueOf +
                           std::to_string(questionCount) + kContinueQuestions);
  DoorNewLine(door, 1);
  DoorPrint(door, kContinueAsk);
  for (;;) {
    const std::string key = AsciiUpperCase(GetKey(door));
    if (key == "Y" || key == "N") {
      DoorClearScreen(door);
      return key == "Y";
    }
  }
}

// A line the caller reads before the form starts afresh.
void TellAfresh(Door& door, const char* text) {
  TellBeforeForm(door, std::string(text) + " " + kPressEnter);
  WaitForEnter(door);
  DoorClearScreen(door);
}

Applicant ApplicantOf(const FormRun& run) {
  return {ToolText(run.form.userNumber), ToolText(run.door.messages[kMsgUserName])};
}

// The applicant's kept run of this form, taken up when they say so: true
// when the run continues it (its lock held, its answers in run.stored).
bool ContinueKeptRun(FormRun& run) {
  if (run.form.localCall || run.form.resumeDays <= 0) return false;
  const std::time_t since =
      std::time(nullptr) - static_cast<std::time_t>(run.form.resumeDays) * 24 * 60 * 60;
  Result<FormRunRecord> kept = run.reg->KeptRun(ApplicantOf(run), run.form.number, since);
  if (!kept) return false;
  if (kept->questionCount != run.questionCount ||
      kept->questionsDigest != QuestionsDigest(run.questions, run.questionCount)) {
    run.reg->AbandonRun(kept->id, "the form's questions changed");
    TellAfresh(run.door, kQuestionsChanged);
    return false;
  }
  if (!AsksToContinue(run.door, kept.value(), run.questionCount)) {
    run.reg->AbandonRun(kept->id, "the caller started afresh");
    return false;
  }
  // Two nodes of one applicant may both have asked: the run's lock decides,
  // and the run must still be the kept one once it is held.
  Result<FormRunRecord> again = Failure{};
  if (run.runLock.Take(run.dataDirectory, kept->id)) again = run.reg->GetRun(kept->id);
  if (!again || !again->written || again->end != RunEnd::kEnded) {
    run.runLock.Release();
    TellAfresh(run.door, kContinuedElsewhere);
    return false;
  }
  run.stored = std::move(again.value());
  run.firstQuestion = static_cast<int>(run.stored.answers.size()) + 1;
  run.stored.node = run.form.node;
  if (Result<Done> begun = run.reg->BeginRun(run.stored, {}, run.firstQuestion); !begun) {
    run.runLock.Release();
    return false;
  }
  run.record.id = run.stored.id;
  run.record.startedAt = run.stored.startedAt;
  for (const RunAnswer& answer : run.stored.answers) {
    run.record.answers.push_back({answer.number, answer.question, answer.answer});
  }
  return true;
}

// The run begins in the register, its answers to go there (a kept one
// continued when the caller wishes); false when the register cannot take it.
bool BeginInRegister(FormRun& run) {
  Result<Register> opened = Register::Open(run.dataDirectory);
  if (!opened) {
    if (run.door.diagnostic) {
      run.door.diagnostic(FormName(run.form) + ": the register cannot take its answers (" +
                          opened.failure().text +
                          "); they go to the record files as they are given");
    }
    return false;
  }
  run.reg.emplace(std::move(opened.value()));
  run.record.startedAt = std::time(nullptr);
  if (ContinueKeptRun(run)) return true;
  FormRunRecord& stored = run.stored;
  stored = {};
  stored.id = NewApplicationId(run.form.countInCall);
  stored.caller = run.door.messages[kMsgUserName];
  stored.userNumber = run.form.userNumber;
  stored.handle = run.form.userHandle;
  stored.bbs = run.form.bbsName;
  stored.node = run.form.node;
  stored.formNumber = run.form.number;
  stored.form = run.form.caption;
  // Absolute: the door that writes them may be another, started elsewhere.
  stored.resultPath = HostAbsolutePath(run.resultPath);
  stored.postPath = HostAbsolutePath(run.postPath);
  stored.append = run.append;
  stored.questionCount = run.questionCount;
  stored.questionsDigest = QuestionsDigest(run.questions, run.questionCount);
  stored.startedAt = run.record.startedAt;
  stored.resumable = !run.form.localCall && run.form.resumeDays > 0;
  Result<Done> locked = run.runLock.Take(run.dataDirectory, stored.id);
  ApplicationRecord unfinished = run.record;
  FinishRecord(run.door, unfinished, run.form);
  unfinished.id = stored.id;
  RegisteredApplication application = RegisteredOf(unfinished);
  Result<Done> begun = locked ? run.reg->BeginRun(stored, application) : locked;
  if (!begun) {
    run.runLock.Remove();
    if (run.door.diagnostic) {
      run.door.diagnostic(FormName(run.form) + ": the register cannot take its answers (" +
                          begun.failure().text +
                          "); they go to the record files as they are given");
    }
    return false;
  }
  run.record.id = stored.id;
  return true;
}

void ShowPageCounter(Door& door, int page, int pageCount) {
  DoorColour(door, kCounterForeground, kPageBackground);
  DoorLocate(door, kCounterRow, kCounterColumn);
  DoorPrint(door, NumberText(page) + "/" + NumberText(pageCount));
}

void ShowPageQuestions(FormRun& run, int first, int last) {
  for (int i = first; i <= last; ++i) {
    DoorLocate(run.door, QuestionRow(i - first + 1), kQuestionColumn);
    DoorColour(run.door, kQuestionForeground, kPageBackground);
    DoorPrint(run.door, kQuestionBullet + run.questions[i - 1]);
  }
}

// An answer of a continued run in its field, as the editor leaves an answer
// after Enter.
void ShowEarlierAnswer(FormRun& run, int row, const std::string& answer) {
  DoorColour(run.door, kAnswerTextColour, kPageBackground);
  DoorLocate(run.door, row, kQuestionColumn);
  std::string shown = answer.substr(0, kAnswerLength);
  DoorPrint(run.door, shown + std::string(kAnswerLength - shown.size(), ' '));
}

enum class WriteOutcome {
  kWritten,
  kRefused,  // the files refused them: the sysop is told, the register keeps them
  kLeft,     // the caller would not wait for a stalled write, or the call had ended
};

// The run's records into both files, under the data directory's lock held
// for this write only (with the records of any run whose door has gone or
// waits for the lock too; or another door's turn wrote them with its own).
// Records not written now stay in the register for the next door.
WriteOutcome WriteAtEnd(FormRun& run, bool callerPresent) {
  // Whoever holds the lock first may write this run with its own, and says
  // so in the run's lock file.
  run.runLock.Mark(kRunWaitsForItsWrite, false);
  const DoneMeanwhile writtenWithAnother = [&run] {
    Result<std::string> mark = run.runLock.ReadMark();
    return mark && mark.value() == kRunWrittenWithAnother;
  };
  bool taken = false;
  if (callerPresent) {
    const LockOutcome locked =
        TakeRunLock(run.door, run.lock, run.dataDirectory, kWriteGrace, writtenWithAnother);
    if (locked == LockOutcome::kNotNeeded) return WriteOutcome::kWritten;
    taken = locked == LockOutcome::kTaken;
  } else {
    taken = TakeWithin(run.lock, run.dataDirectory, kEndedCallPatience, writtenWithAnother) ==
            DirectoryLock::Result::kTaken;
    if (!taken && writtenWithAnother()) return WriteOutcome::kWritten;
  }
  if (!taken) return WriteOutcome::kLeft;
  DeadRunReport report;
  const Result<Done> written =
      WriteRunAtItsEnd(*run.reg, run.dataDirectory, run.stored.id, report);
  run.lock.Release();
  for (const std::string& line : report.lines) DoorEvent(run.door, line);
  if (!written) {
    if (run.door.diagnostic) {
      run.door.diagnostic("the records of application " + run.stored.id +
                          " cannot be written yet (" + written.failure().text +
                          "); the register keeps them for the next door");
    }
    return WriteOutcome::kRefused;
  }
  return WriteOutcome::kWritten;
}

// The call ended inside the form: the answers given so far go into both
// files now, and the run is kept for its applicant to continue.
void EndedByCall(FormRun& run) {
  if (!run.inRegister) return;
  run.reg->EndRun(run.stored.id, RunEnd::kEnded);
  run.stored.end = RunEnd::kEnded;
  if (WriteAtEnd(run, false) == WriteOutcome::kWritten) {
    if (run.stored.resumable) {
      DoorEvent(run.door, FormName(run.form) + " unfinished, kept for resuming");
    }
    run.runLock.Remove();
  } else {
    run.runLock.Release();
  }
}

// The register failed to take an answer: from here on the run writes its
// records as they are given, under the lock for the whole run, those given
// so far first. False when the run ends (the caller left the wait, or a file
// refused); its answers so far then stay in the register for the next door.
bool SwitchToFiles(FormRun& run, const Failure& why) {
  if (run.door.diagnostic) {
    run.door.diagnostic("application " + run.stored.id + ": the register cannot take an answer (" +
                        why.text + "); the records go to the files as they are given");
  }
  if (!TakeFormLock(run)) return false;
  FileProblem problem;
  if (Result<Done> marked = run.runLock.Mark(kRunWritesItsOwnRecords); !marked) {
    return EndWithFileProblem(run, {"run lock", run.dataDirectory, marked.failure().text});
  }
  run.inRegister = false;
  if (!OpenRecordFilesForRun(run)) return false;
  for (const RunAnswer& answer : run.stored.answers) {
    if (!WriteAnswerRecord(run.files, answer.number, answer.question, answer.answer, problem)) {
      CloseRecordFiles(run.files);
      return EndWithFileProblem(run, problem);
    }
  }
  return true;
}

// The caller said they want to quit: the record shows the sysop where they
// stopped, and nothing of the unfinished form is posted.
void QuitForm(FormRun& run, FormLeftWatch& leftWatch) {
  leftWatch.Left("Esc");
  if (run.inRegister) {
    if (WriteAtEnd(run, true) == WriteOutcome::kWritten) {
      run.runLock.Remove();
    } else {
      run.runLock.Release();
    }
  }
  CloseRecordFiles(run.files);
  run.lock.Release();
  if (!run.inRegister && run.reg) run.reg->AbandonRun(run.stored.id, "quit");
  DoorClearScreen(run.door);
}

// Stores answer i (in the register, or in both record files); false when the
// run ends with it.
bool RecordAnswer(FormRun& run, FormLeftWatch& leftWatch, int i, const std::string& answer) {
  const std::string& question = run.questions[i - 1];
  const RunAnswer given{i, question, answer};
  if (run.inRegister) {
    const RunEnd end = answer == kQuitAnswer   ? RunEnd::kQuit
                       : i == run.questionCount ? RunEnd::kComplete
                                                : RunEnd::kRunning;
    const Result<Done> stored = run.reg->RecordRunAnswer(
        run.stored.id, given, {i, ToolText(question), ToolText(answer)}, end);
    run.stored.answers.push_back(given);
    if (stored) {
      run.stored.end = end;
    } else if (!SwitchToFiles(run, stored.failure())) {
      return false;
    }
  } else {
    FileProblem problem;
    if (!WriteAnswerRecord(run.files, i, question, answer, problem)) {
      CloseRecordFiles(run.files);
      return EndWithFileProblem(run, problem);
    }
    run.stored.answers.push_back(given);
  }
  if (answer == kQuitAnswer) {
    QuitForm(run, leftWatch);
    return false;
  }
  leftWatch.Answered();
  run.record.answers.push_back({i, question, answer});
  return true;
}

void ClearPage(Door& door) {
  for (int row = kClearFirstRow; row <= kClearLastRow; ++row) {
    DoorLocate(door, row, kQuestionColumn);
    DoorPrint(door, std::string(kClearWidth, ' '));
  }
}

// One page: its counter, its questions, then one answer field after another,
// each answer recorded before the next field opens; false when the run ended
// on this page. A continued run shows the answers given before in theirs.
bool AskPage(FormRun& run, FormLeftWatch& leftWatch, int page, int pageCount) {
  const int first = kQuestionsPerPage * (page - 1) + 1;
  const int last = std::min(first + kQuestionsPerPage - 1, run.questionCount);
  ShowPageCounter(run.door, page, pageCount);
  ShowPageQuestions(run, first, last);
  for (int i = first; i <= last; ++i) {
    const int row = QuestionRow(i - first + 1) + 1;
    if (i < run.firstQuestion) {
      ShowEarlierAnswer(run, row, run.stored.answers[i - 1].answer);
      continue;
    }
    std::string answer;
    EditAnswerField(run.door, answer, row, kQuestionColumn, kAnswerTextColour, kPageBackground,
                    kAnswerFill, kAnswerFillColour, kAnswerLength);
    if (!RecordAnswer(run, leftWatch, i, answer)) return false;
  }
  ClearPage(run.door);
  return true;
}

// Without an outbox entry the tool reads the data directory's post.dat,
// which a run in the register no longer holds locked: it is written again,
// and the lock kept until the posting has ended.
void PostDatForTheTool(FormRun& run) {
  if (!run.inRegister || run.lock.Held() || !TakeFormLock(run)) return;
  std::string error;
  if (!WriteWholeFile(run.postPath, RunRecordBytes(run.stored), error) && run.door.diagnostic) {
    run.door.diagnostic("post.dat " + run.postPath + " not written again: " + error);
  }
}

// The complete application, kept in the outbox before the closing screen.
// Both record files of a run without the register stay open until the
// posting, which can then tell whether either was removed or replaced
// meanwhile.
Application FinishApplication(FormRun& run, OutboxEntry& entry, PrivateCopy& copy) {
  Application application{.postPath = run.postPath,
                          .resultPath = run.resultPath,
                          .formNumber = run.form.number,
                          .formCaption = run.form.caption,
                          .node = run.form.node,
                          .userNumber = run.form.userNumber,
                          .userHandle = run.form.userHandle,
                          .bbsName = run.form.bbsName,
                          .files = run.inRegister ? nullptr : &run.files,
                          .dataDirectory = run.dataDirectory};
  FinishRecord(run.door, run.record, run.form);
  application.id = run.record.id;
  KeepForTheSysop(run.door, application.dataDirectory, run.record, run.lock, application, entry,
                  copy);
  // Neither an entry nor a copy: the data directory's post.dat, locked.
  if (!entry.Held() && application.postPath == run.postPath) {
    PostDatForTheTool(run);
    application.lockDescriptor = run.lock.Descriptor();
  }
  // In the same step, the register: the sysop's list of applications to
  // decide. One it cannot take waits in register-pending/, never lost.
  // Its run in the register is over with it.
  RegisterApplication(application.dataDirectory, run.record, run.door.diagnostic);
  if (run.inRegister) run.runLock.Remove();
  return application;
}

// A call that ends at the closing screen still posts the application.
void ShowClosingScreen(FormRun& run, const std::string& appClose,
                       const MailToolSettings& settings, const Application& application) {
  try {
    DoorClearScreen(run.door);
    if (!appClose.empty()) ShowScreenFile(run.door, run.config, appClose, 0);
    // The lock is kept until the posting has ended.
    DoorPrint(run.door, kPosting);
  } catch (const ProgramEnd&) {
    PostApplication(run.door, settings, application);
    throw;
  }
}

void PostFinishedApplication(FormRun& run, const std::string& appClose) {
  // A run in the register writes its records now; a caller who will not wait
  // for a stalled disk leaves the rest to the next door, which posts it.
  // Record files that refuse them do not hold the application back.
  if (run.inRegister && WriteAtEnd(run, true) == WriteOutcome::kLeft) {
    run.runLock.Release();
    DoorClearScreen(run.door);
    return;
  }
  OutboxEntry entry;
  PrivateCopy copy;  // removed once the posting is over
  const Application application = FinishApplication(run, entry, copy);
  const MailToolSettings settings =
      MailToolSettingsFromEnvironment(run.door.machine.ProgramPath());
  ShowClosingScreen(run, appClose, settings, application);
  const PostingOutcome outcome = PostApplication(run.door, settings, application);
  CloseRecordFiles(run.files);
  run.lock.Release();
  // The BBS wants the node back: the call ends now, not at the next key.
  if (outcome.callEnded) CarrierLost(run.door);
  DoorPrintLine(run.door, PostingResultText(outcome, entry));
}

// Begins the run: in the register when it can take the answers, else with
// the data directory's lock for the whole run and both record files open.
bool BeginRun(FormRun& run, const std::string& questFile) {
  if (!CheckFormFiles(run, questFile)) return false;
  run.inRegister = BeginInRegister(run);
  if (run.inRegister) return true;
  run.record.startedAt = std::time(nullptr);
  return TakeFormLock(run) && OpenRecordFilesForRun(run);
}
}  // namespace

// Question files are text files like kestra.ini: one reader splits both.
std::vector<std::string> QuestionFileLines(const std::string& bytes) {
  return TextLines(bytes);
}

int ResumeDaysFromEnvironment() {
  const char* value = std::getenv("KESTRA_RESUME_DAYS");
  if (value == nullptr) return kDefaultResumeDays;
  int days = 0;
  const std::string_view text(value);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  if (error != std::errc() || end != text.data() + text.size() || days < 0) {
    return kDefaultResumeDays;
  }
  return days;
}

void RunQuestionnaire(Door& door, const IniConfig& config, const std::string& questFile,
                      const std::string& resultFile, const std::string& appMain,
                      const std::string& appClose, int append, std::int16_t& completed,
                      const FormIdentity& form) {
  FormRun run(door, config, form);
  run.resultPath = HostPath(config.Directory() + resultFile);
  run.append = append;
  if (!BeginRun(run, questFile)) return;
  LogFormBegun(door, form, questFile);
  if (run.firstQuestion > 1) {
    DoorEvent(door, FormName(form) + " continued at question " + std::to_string(run.firstQuestion));
  }
  FormLeftWatch leftWatch(door, form, run.questionCount, run.firstQuestion - 1,
                          [&run] { EndedByCall(run); });
  ShowScreenFile(door, config, appMain, 1);
  const int pageCount = (run.questionCount + kQuestionsPerPage - 1) / kQuestionsPerPage;
  const int firstPage = (run.firstQuestion - 1) / kQuestionsPerPage + 1;
  for (int page = firstPage; page <= pageCount; ++page) {
    if (!AskPage(run, leftWatch, page, pageCount)) return;
  }
  leftWatch.Finished();
  completed = 1;
  PostFinishedApplication(run, appClose);
}

}  // namespace kestra
