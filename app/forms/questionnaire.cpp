#include "app/forms/questionnaire.h"

#include <algorithm>
#include <ctime>

#include "app/forms/answer_field.h"
#include "app/forms/application_record.h"
#include "app/forms/outbox.h"
#include "app/forms/posting.h"
#include "app/forms/record_files.h"
#include "app/forms/screen_files.h"
#include "app/register/call_register.h"
#include "platform/dos_services.h"
#include "platform/record_file.h"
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

enum class LockOutcome { kTaken, kLeft, kFailed };

// Takes the data directory's lock, so that no other node empties post.dat or
// mixes records into the result file while this run is on. While another node
// holds it the caller waits; carrier, time limit and the sysop's keys are
// still watched, and Escape goes back to the menu. The caller's inactivity is
// not counted here: the wait is the door's, not theirs.
LockOutcome TakeRunLock(Door& door, DirectoryLock& lock, const std::string& hostDirectory) {
  DirectoryLock::Result result = lock.TryTake(hostDirectory);
  if (result != DirectoryLock::Result::kBusy) {
    return result == DirectoryLock::Result::kTaken ? LockOutcome::kTaken : LockOutcome::kFailed;
  }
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
  FormLeftWatch(Door& door, const FormIdentity& form, int questionCount)
      : door_(door), form_(form), questionCount_(questionCount) {
    door_.callEnding = [this](std::string_view cause) { Left(cause); };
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
};

// The finished application as the record holds it, with a new id.
void FinishRecord(Door& door, ApplicationRecord& record, const FormIdentity& form) {
  record.id = NewApplicationId(form.countInCall);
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

// What one run of a form holds from taking the lock to the posting. The
// record files are declared after the lock, so that a call that ends during
// the run closes them before the lock is let go.
struct FormRun {
  FormRun(Door& callDoor, const IniConfig& iniConfig, const FormIdentity& chosenForm)
      : door(callDoor),
        config(iniConfig),
        form(chosenForm),
        postPath(HostPath(iniConfig.Directory() + kPostDat)) {}

  Door& door;
  const IniConfig& config;
  const FormIdentity& form;
  const std::string postPath;
  std::string resultPath;
  DirectoryLock lock;
  RecordFiles files;
  std::vector<std::string> questions;  // the question file's lines, the closing one last
  int questionCount = 0;
  ApplicationRecord record;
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
bool TakeFormLock(FormRun& run) {
  const LockOutcome locked = TakeRunLock(run.door, run.lock, HostDirectoryOf(run.postPath));
  run.record.startedAt = std::time(nullptr);
  if (locked == LockOutcome::kLeft) return false;
  if (locked == LockOutcome::kFailed) {
    ReportFileProblem(run.door, {"data directory", HostDirectoryOf(run.postPath), run.lock.Error()});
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

// Both record files are opened before the question file is read, but
// emptied only once the questions are in hand: a form that cannot run
// leaves the earlier application where it was.
bool OpenFormFiles(FormRun& run, const std::string& questFile, const std::string& resultFile,
                   int append) {
  FileProblem problem;
  run.resultPath = HostPath(run.config.Directory() + resultFile);
  if (!OpenRecordFiles(run.files, run.resultPath, run.postPath, append, problem)) {
    return EndWithFileProblem(run, problem);
  }
  if (!ReadQuestionFile(HostPath(run.config.Directory() + questFile), run.questions, problem) ||
      !StartRecordFiles(run.files, problem)) {
    DiscardRecordFiles(run.files);
    return EndWithFileProblem(run, problem);
  }
  // The last line of the file closes it and is not asked.
  run.questionCount = static_cast<int>(run.questions.size()) - 1;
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

// The caller said they want to quit: the record shows the sysop where they
// stopped, and nothing of the unfinished form is posted.
void QuitForm(FormRun& run, FormLeftWatch& leftWatch) {
  leftWatch.Left("Esc");
  CloseRecordFiles(run.files);
  run.lock.Release();
  DoorClearScreen(run.door);
}

// Writes answer i to both record files at once; false when the run ends
// with it.
bool RecordAnswer(FormRun& run, FormLeftWatch& leftWatch, int i, const std::string& answer) {
  const std::string& question = run.questions[i - 1];
  FileProblem problem;
  if (!WriteAnswerRecord(run.files, i, question, answer, problem)) {
    CloseRecordFiles(run.files);
    return EndWithFileProblem(run, problem);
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
// on this page.
bool AskPage(FormRun& run, FormLeftWatch& leftWatch, int page, int pageCount) {
  const int first = kQuestionsPerPage * (page - 1) + 1;
  const int last = std::min(first + kQuestionsPerPage - 1, run.questionCount);
  ShowPageCounter(run.door, page, pageCount);
  ShowPageQuestions(run, first, last);
  for (int i = first; i <= last; ++i) {
    std::string answer;
    EditAnswerField(run.door, answer, QuestionRow(i - first + 1) + 1, kQuestionColumn,
                    kAnswerTextColour, kPageBackground, kAnswerFill, kAnswerFillColour,
                    kAnswerLength);
    if (!RecordAnswer(run, leftWatch, i, answer)) return false;
  }
  ClearPage(run.door);
  return true;
}

// The complete application, kept in the outbox before the closing screen.
// Both record files stay open until the posting, which can then tell whether
// either was removed or replaced meanwhile.
Application FinishApplication(FormRun& run, OutboxEntry& entry, PrivateCopy& copy) {
  Application application{.postPath = run.postPath,
                          .resultPath = run.resultPath,
                          .formNumber = run.form.number,
                          .formCaption = run.form.caption,
                          .node = run.form.node,
                          .userNumber = run.form.userNumber,
                          .userHandle = run.form.userHandle,
                          .bbsName = run.form.bbsName,
                          .files = &run.files,
                          .dataDirectory = HostDirectoryOf(run.postPath)};
  FinishRecord(run.door, run.record, run.form);
  application.id = run.record.id;
  KeepForTheSysop(run.door, application.dataDirectory, run.record, run.lock, application, entry,
                  copy);
  // In the same step, the register: the sysop's list of applications to
  // decide. One it cannot take waits in register-pending/, never lost.
  RegisterApplication(application.dataDirectory, run.record, run.door.diagnostic);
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
}  // namespace

// Question files are text files like kestra.ini: one reader splits both.
std::vector<std::string> QuestionFileLines(const std::string& bytes) {
  return TextLines(bytes);
}

void RunQuestionnaire(Door& door, const IniConfig& config, const std::string& questFile,
                      const std::string& resultFile, const std::string& appMain,
                      const std::string& appClose, int append, std::int16_t& completed,
                      const FormIdentity& form) {
  FormRun run(door, config, form);
  if (!TakeFormLock(run)) return;
  LogFormBegun(door, form, questFile);
  if (!OpenFormFiles(run, questFile, resultFile, append)) return;
  FormLeftWatch leftWatch(door, form, run.questionCount);
  ShowScreenFile(door, config, appMain, 1);
  const int pageCount = (run.questionCount + kQuestionsPerPage - 1) / kQuestionsPerPage;
  for (int page = 1; page <= pageCount; ++page) {
    if (!AskPage(run, leftWatch, page, pageCount)) return;
  }
  leftWatch.Finished();
  completed = 1;
  PostFinishedApplication(run, appClose);
}

}  // namespace kestra
