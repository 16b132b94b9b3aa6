#include "app/forms/questionnaire.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "app/forms/answer_field.h"
#include "app/forms/application_record.h"
#include "app/forms/outbox.h"
#include "app/forms/posting.h"
#include "app/forms/record_files.h"
#include "app/forms/screen_files.h"
#include "platform/dos_services.h"
#include "platform/record_file.h"
#include "platform/text/cp437.h"

namespace kestra {

namespace {
constexpr int kQuestionsPerPage = 6;
constexpr int kPageBackground = 3;
constexpr int kCounterRow = 2;
constexpr int kCounterColumn = 74;
constexpr int kCounterForeground = 9;
constexpr int kQuestionColumn = 18;
constexpr int kQuestionForeground = 15;
constexpr const char* kQuestionBullet = "\xFE ";  // character 254, a small square
constexpr int kAnswerTextColour = 8;
constexpr int kAnswerFillColour = 1;
constexpr int kAnswerLength = 55;
constexpr const char* kAnswerFill = ".";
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

std::string FolderOf(const std::string& hostPath) {
  const std::string folder = std::filesystem::path(hostPath).parent_path().string();
  return folder.empty() ? "." : folder;
}

// The finished application as the record holds it, with a new id.
void FinishRecord(Door& door, ApplicationRecord& record, const FormIdentity& form) {
  record.id = NewApplicationId(form.countInCall);
  record.caller = door.messages[kMsgUserName];
  record.node = form.node;
  record.formNumber = form.number;
  record.form = form.caption;
  record.finishedAt = std::time(nullptr);
}

// Keeps the application in the outbox; when that cannot be, the sysop learns
// why and the tool is given the data directory's post.dat as before.
void KeepForTheSysop(Door& door, const std::string& dataDirectory, const ApplicationRecord& record,
                     Application& application, OutboxEntry& entry) {
  std::string error;
  if (KeepInOutbox(dataDirectory, record, application, entry, error)) return;
  if (door.diagnostic) {
    door.diagnostic("application " + record.id + " cannot be kept in the outbox (" + error +
                    "); posting post.dat from the data directory");
  }
}

// What the caller is told after "Wait - posting your application...".
const char* PostingResultText(const PostingOutcome& outcome, const OutboxEntry& entry) {
  if (outcome.posted) return kPosted;
  return entry.Held() ? kKeptForTheSysop : kNotPosted;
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
  const std::string& directory = config.Directory();
  const std::string postPath = HostPath(directory + kPostDat);

  DirectoryLock lock;
  const LockOutcome locked = TakeRunLock(door, lock, FolderOf(postPath));
  ApplicationRecord record;
  record.startedAt = std::time(nullptr);
  if (locked == LockOutcome::kLeft) return;
  if (locked == LockOutcome::kFailed) {
    ReportFileProblem(door, {"data directory", FolderOf(postPath), lock.Error()});
    return;
  }
  LogFormBegun(door, form, questFile);

  // Both record files are opened before the question file is read, but
  // emptied only once the questions are in hand: a form that cannot run
  // leaves the earlier application where it was.
  RecordFiles files;
  FileProblem problem;
  const std::string resultPath = HostPath(directory + resultFile);
  if (!OpenRecordFiles(files, resultPath, postPath, append, problem)) {
    lock.Release();  // no other node waits while this caller reads why
    ReportFileProblem(door, problem);
    return;
  }
  const std::string questPath = HostPath(directory + questFile);
  std::string bytes;
  std::string error;
  if (!ReadWholeFile(questPath, bytes, error) || bytes.empty()) {
    DiscardRecordFiles(files);
    lock.Release();
    ReportFileProblem(door, {"question file", questPath,
                             bytes.empty() && error.empty() ? "the file is empty" : error});
    return;
  }
  if (!StartRecordFiles(files, problem)) {
    DiscardRecordFiles(files);
    lock.Release();
    ReportFileProblem(door, problem);
    return;
  }

  // The last line of the file closes it and is not asked.
  const std::vector<std::string> questions = QuestionFileLines(bytes);
  const int questionCount = static_cast<int>(questions.size()) - 1;
  const int pageCount = (questionCount + kQuestionsPerPage - 1) / kQuestionsPerPage;
  FormLeftWatch leftWatch(door, form, questionCount);

  ShowScreenFile(door, config, appMain, 1);

  for (int page = 1; page <= pageCount; ++page) {
    const int first = kQuestionsPerPage * (page - 1) + 1;
    const int last = std::min(first + kQuestionsPerPage - 1, questionCount);

    DoorColour(door, kCounterForeground, kPageBackground);
    DoorLocate(door, kCounterRow, kCounterColumn);
    DoorPrint(door, NumberText(page) + "/" + NumberText(pageCount));

    for (int i = first; i <= last; ++i) {
      DoorLocate(door, QuestionRow(i - first + 1), kQuestionColumn);
      DoorColour(door, kQuestionForeground, kPageBackground);
      DoorPrint(door, kQuestionBullet + questions[i - 1]);
    }

    for (int i = first; i <= last; ++i) {
      std::string answer;
      EditAnswerField(door, answer, QuestionRow(i - first + 1) + 1, kQuestionColumn,
                      kAnswerTextColour, kPageBackground, kAnswerFill, kAnswerFillColour,
                      kAnswerLength);
      if (!WriteAnswerRecord(files, i, questions[i - 1], answer, problem)) {
        CloseRecordFiles(files);
        lock.Release();
        ReportFileProblem(door, problem);
        return;
      }
      // The caller said they want to quit: the record shows the sysop where
      // they stopped, and nothing of the unfinished form is posted.
      if (answer == kQuitAnswer) {
        leftWatch.Left("Esc");
        CloseRecordFiles(files);
        lock.Release();
        DoorClearScreen(door);
        return;
      }
      leftWatch.Answered();
      record.answers.push_back({i, questions[i - 1], answer});
    }

    for (int row = kClearFirstRow; row <= kClearLastRow; ++row) {
      DoorLocate(door, row, kQuestionColumn);
      DoorPrint(door, std::string(kClearWidth, ' '));
    }
  }

  leftWatch.Finished();
  completed = 1;
  // Both files stay open until the posting, which can then tell whether
  // either was removed or replaced meanwhile.
  Application application{.postPath = postPath,
                          .resultPath = resultPath,
                          .formNumber = form.number,
                          .formCaption = form.caption,
                          .node = form.node,
                          .files = &files};
  FinishRecord(door, record, form);
  application.id = record.id;
  OutboxEntry entry;
  KeepForTheSysop(door, FolderOf(postPath), record, application, entry);
  const MailToolSettings settings = MailToolSettingsFromEnvironment(door.machine.ProgramPath());
  try {
    DoorClearScreen(door);
    if (!appClose.empty()) ShowScreenFile(door, config, appClose, 0);
    // The lock is kept until the posting has ended.
    DoorPrint(door, kPosting);
  } catch (const ProgramEnd&) {
    RemoveIfPosted(PostApplication(door, settings, application), entry, door.diagnostic);
    throw;
  }
  const PostingOutcome outcome = PostApplication(door, settings, application);
  RemoveIfPosted(outcome, entry, door.diagnostic);
  CloseRecordFiles(files);
  lock.Release();
  // The BBS wants the node back: the call ends now, not at the next key.
  if (outcome.callEnded) CarrierLost(door);
  DoorPrintLine(door, PostingResultText(outcome, entry));
}

}  // namespace kestra
