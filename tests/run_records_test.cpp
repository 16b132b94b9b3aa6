// A form's records written when its run ends, and the runs of doors that
// died: each process here is killed (kill -9) at a step of its run, and the
// next writer finds every answer acknowledged in the register and puts it in
// each file exactly once.
#include "app/forms/run_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/forms/record_files.h"
#include "platform/outbox.h"
#include "tests/support/app_door.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEarlier = "an earlier application\r\n";
constexpr int kQuestions = 3;

std::string Question(int n) {
  return "Question " + std::to_string(n);
}

std::string Answer(int n) {
  return "answer \xB3 " + std::to_string(n);  // CP437 bytes stay as they are
}

// The records of the first n answers, as both files hold them.
std::string Records(int n) {
  std::string bytes;
  for (int i = 1; i <= n; ++i) bytes += AnswerRecord(i, Question(i), Answer(i));
  return bytes;
}

RegisteredApplication ApplicationOf(const FormRunRecord& run) {
  RegisteredApplication application;
  application.id = run.id;
  application.caller = run.caller;
  application.node = run.node;
  return application;
}

class RunRecordsTest : public ::testing::Test {
 protected:
  FormRunRecord NewRun(int append) const {
    FormRunRecord run;
    run.id = NewApplicationId(1);
    run.caller = "John Smith";
    run.node = 3;
    run.formNumber = 1;
    run.form = "Member";
    run.resultPath = data_.File("result.txt");
    run.postPath = data_.File("post.dat");
    run.append = append;
    run.questionCount = kQuestions;
    run.questionsDigest = "digest";
    run.startedAt = std::time(nullptr);
    run.resumable = true;
    return run;
  }

  // A door in a process of its own: begins the run, gives the answers and
  // writes them as a run's end does, killed at the step named (after the
  // answers when it is "answered"). Returns how the process ended.
  int DoorKilledAt(const FormRunRecord& started, int answers, const std::string& stop) const {
    const pid_t pid = fork();
    if (pid == 0) {
      Result<Register> reg = Register::Open(data_.path());
      RunLock lock;
      if (!reg || !lock.Take(data_.path(), started.id)) _exit(90);
      FormRunRecord run = started;
      if (!reg->BeginRun(run, ApplicationOf(run))) _exit(91);
      for (int i = 1; i <= answers; ++i) {
        const RunEnd end = i == kQuestions ? RunEnd::kComplete : RunEnd::kRunning;
        if (!reg->RecordRunAnswer(run.id, {i, Question(i), Answer(i)},
                                  {i, Question(i), Answer(i)}, end)) {
          _exit(92);
        }
        run.answers.push_back({i, Question(i), Answer(i)});
        run.end = end;
      }
      if (stop == "answered") raise(SIGKILL);
      const RunStep killer = [&stop](const char* step) {
        if (stop == step) raise(SIGKILL);
      };
      WriteRunRecords(reg.value(), run, killer);
      raise(SIGKILL);  // the outbox entry was next
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  // A run begun and answered in the register, its lock held here as its
  // door's; waiting: ended, and its door waits for the data directory's lock.
  FormRunRecord Begun(Register& reg, RunLock& lock, const std::string& result, int answers,
                      bool waiting, int secondsAgo = 0) const {
    FormRunRecord run = NewRun(1);
    run.resultPath = data_.File(result);
    run.startedAt -= secondsAgo;
    EXPECT_TRUE(lock.Take(data_.path(), run.id));
    EXPECT_TRUE(reg.BeginRun(run, ApplicationOf(run)));
    for (int i = 1; i <= answers; ++i) {
      const RunEnd end = i == kQuestions ? RunEnd::kComplete : RunEnd::kRunning;
      EXPECT_TRUE(reg.RecordRunAnswer(run.id, {i, Question(i), Answer(i)},
                                      {i, Question(i), Answer(i)}, end));
      run.answers.push_back({i, Question(i), Answer(i)});
      run.end = end;
    }
    if (waiting) {
      EXPECT_TRUE(lock.Mark(kRunWaitsForItsWrite, false));
    }
    return run;
  }

  // The run's end as its door makes it, under the data directory's lock.
  Result<Done> EndOf(Register& reg, const FormRunRecord& run, const RunStep& step = {}) const {
    DirectoryLock lock;
    EXPECT_EQ(lock.TryTake(data_.path()), DirectoryLock::Result::kTaken);
    DeadRunReport report;
    return WriteRunAtItsEnd(reg, data_.path(), run.id, report, step);
  }

  std::vector<std::string> OutboxIds() const {
    Result<std::vector<std::string>> ids = PendingApplicationIds(data_.path());
    return ids ? ids.value() : std::vector<std::string>{};
  }

  testing::ScratchDirectory data_;
};

TEST_F(RunRecordsTest, ADoorKilledAtEachStepLosesNoAnswerAndWritesNoneTwice) {
  struct Case {
    const char* name;
    int answers;
    const char* stop;
    // Cut the file short afterwards, as a power loss leaves a write.
    const char* tear = nullptr;
  } cases[] = {
      {"after an answer", 2, "answered"},
      {"after the last answer", 3, "answered"},
      {"with its writes recorded, none made", 3, "intents recorded"},
      {"with the result file written", 3, "result file written"},
      {"with the result file torn", 3, "result file written", "result.txt"},
      {"with post.dat torn", 3, "post.dat written", "post.dat"},
      {"with both files written", 3, "post.dat written"},
      {"before the outbox entry", 3, "outbox"},
  };
  for (const int append : {1, 0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", Append " + std::to_string(append));
      for (const auto& entry : fs::directory_iterator(data_.path())) fs::remove_all(entry.path());
      data_.Write("result.txt", kEarlier);
      data_.Write("post.dat", "the last application\r\n");
      const FormRunRecord run = NewRun(append);
      const int status = DoorKilledAt(run, c.answers, c.stop);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      if (c.tear != nullptr) {
        const std::string whole = data_.Read(c.tear);
        fs::resize_file(data_.File(c.tear), whole.size() - 40);
      }

      // Every answer acknowledged is in the register.
      Result<Register> reg = Register::Open(data_.path());
      ASSERT_TRUE(reg.ok()) << reg.failure().text;
      EXPECT_EQ(reg->Get(run.id)->answers.size(), static_cast<std::size_t>(c.answers));

      // The next door's start writes them, once; a second start finds
      // nothing left to write.
      const DeadRunReport report = WriteDeadRunsNow(data_.path());
      const std::string given = Records(c.answers);
      EXPECT_EQ(data_.Read("result.txt"), append == 1 ? kEarlier + given : given);
      EXPECT_EQ(data_.Read("post.dat"), given);
      EXPECT_TRUE(WriteDeadRunsNow(data_.path()).lines.empty());
      EXPECT_EQ(data_.Read("result.txt"), append == 1 ? kEarlier + given : given);
      EXPECT_TRUE(reg->RunsToWrite()->empty());

      const bool complete = c.answers == kQuestions;
      const std::vector<std::string> outbox = OutboxIds();
      if (complete) {
        // Kept for posting, once, and in the register as sent.
        ASSERT_EQ(outbox.size(), 1u);
        EXPECT_EQ(outbox[0], run.id);
        EXPECT_EQ(reg->Get(run.id)->state, ApplicationState::kPending);
        EXPECT_EQ(reg->Get(run.id)->answers.size(), 3u);
      } else {
        EXPECT_TRUE(outbox.empty());
        // Kept for the caller to continue.
        EXPECT_EQ(reg->KeptRun({"", "John Smith"}, 1, 0)->id, run.id);
        EXPECT_NE(std::find(report.lines.begin(), report.lines.end(),
                            "form 1 unfinished, kept for resuming"),
                  report.lines.end());
      }
    }
  }
}

// A door killed while it made the outbox entry of another door's run (the
// second death in a row): the third start finds the entry there and makes
// no second one.
TEST_F(RunRecordsTest, ARecoveryKilledAtTheOutboxEntryMakesItOnce) {
  data_.Write("result.txt", kEarlier);
  const FormRunRecord run = NewRun(1);
  ASSERT_TRUE(WIFSIGNALED(DoorKilledAt(run, kQuestions, "outbox")));
  const pid_t pid = fork();
  if (pid == 0) {
    WriteDeadRunsNow(data_.path(), [](const char* step) {
      if (std::strcmp(step, "outbox entry made") == 0) raise(SIGKILL);
    });
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(OutboxIds(), std::vector<std::string>{run.id});
  WriteDeadRunsNow(data_.path());
  EXPECT_EQ(OutboxIds(), std::vector<std::string>{run.id});
  EXPECT_EQ(data_.Read("result.txt"), kEarlier + Records(kQuestions));
  Result<Register> reg = Register::Open(data_.path());
  ASSERT_TRUE(reg.ok());
  EXPECT_EQ(reg->Get(run.id)->state, ApplicationState::kPending);
  EXPECT_TRUE(reg->RunsToWrite()->empty());
}

// A run whose door is on is nobody else's to write, however long it takes.
TEST_F(RunRecordsTest, ARunWhoseDoorIsOnIsLeftToIt) {
  const FormRunRecord run = NewRun(1);
  RunLock mine;
  ASSERT_TRUE(mine.Take(data_.path(), run.id));
  Result<Register> reg = Register::Open(data_.path());
  ASSERT_TRUE(reg.ok());
  ASSERT_TRUE(reg->BeginRun(run, ApplicationOf(run)));
  ASSERT_TRUE(reg->RecordRunAnswer(run.id, {1, Question(1), Answer(1)},
                                   {1, Question(1), Answer(1)}, RunEnd::kRunning));
  EXPECT_EQ(WriteDeadRunsNow(data_.path()).written, 0);
  EXPECT_FALSE(data_.Exists("result.txt"));
  Result<RunCensus> census = CountRuns(reg.value(), data_.path());
  ASSERT_TRUE(census.ok());
  EXPECT_TRUE(census->unwritten.empty());
  mine.Release();  // its door dies
  census = CountRuns(reg.value(), data_.path());
  EXPECT_EQ(census->unwritten, std::vector<std::string>{run.id});
  EXPECT_EQ(WriteDeadRunsNow(data_.path()).written, 1);
  EXPECT_EQ(data_.Read("result.txt"), Records(1));
  EXPECT_EQ(CountRuns(reg.value(), data_.path())->kept, 1);
}

// Doors whose runs end together: the first to hold the lock writes the runs
// of those waiting for it with its own, and they find theirs written; a run
// still being answered, or one whose door does not wait, is left to its door.
TEST_F(RunRecordsTest, RunsEndingTogetherAreWrittenInOneTurnEachOnce) {
  Result<Register> reg = Register::Open(data_.path());
  ASSERT_TRUE(reg.ok());
  RunLock ownLock, waitingLock, answeringLock, endedLock;
  const FormRunRecord own = Begun(reg.value(), ownLock, "own.txt", kQuestions, true);
  const FormRunRecord waiting = Begun(reg.value(), waitingLock, "waiting.txt", kQuestions, true);
  const FormRunRecord answering = Begun(reg.value(), answeringLock, "answering.txt", 1, false);
  const FormRunRecord ended = Begun(reg.value(), endedLock, "ended.txt", 2, false);
  ASSERT_TRUE(reg->EndRun(ended.id, RunEnd::kEnded));

  ASSERT_TRUE(EndOf(reg.value(), own).ok());
  EXPECT_EQ(data_.Read("own.txt"), Records(kQuestions));
  EXPECT_EQ(data_.Read("waiting.txt"), Records(kQuestions));
  EXPECT_FALSE(data_.Exists("answering.txt"));
  EXPECT_FALSE(data_.Exists("ended.txt"));
  EXPECT_TRUE(reg->GetRun(waiting.id)->written);

  // The waiting door's turn finds its run written and writes nothing again.
  ASSERT_TRUE(EndOf(reg.value(), waiting).ok());
  EXPECT_EQ(data_.Read("waiting.txt"), Records(kQuestions));
  EXPECT_EQ(data_.Read("own.txt"), Records(kQuestions));
  EXPECT_FALSE(reg->GetRun(answering.id)->written);
  EXPECT_TRUE(reg->Intents(answering.id)->empty());
}

// A file that refuses a run's records in a shared turn fails that run alone
// and leaves the runs after it for their own doors, nothing of theirs
// written; the own run, written first, is not held back by them.
TEST_F(RunRecordsTest, ARefusedWriteInATurnLeavesTheRunsAfterItForTheirDoors) {
  Result<Register> reg = Register::Open(data_.path());
  ASSERT_TRUE(reg.ok());
  fs::create_directories(data_.File("refused.txt"));
  RunLock ownLock, refusedLock, laterLock;
  const FormRunRecord own = Begun(reg.value(), ownLock, "own.txt", kQuestions, true);
  // Runs are written in the order they were begun.
  const FormRunRecord refused =
      Begun(reg.value(), refusedLock, "refused.txt", kQuestions, true, 20);
  const FormRunRecord later = Begun(reg.value(), laterLock, "later.txt", kQuestions, true, 10);

  ASSERT_TRUE(EndOf(reg.value(), own).ok());
  EXPECT_EQ(data_.Read("own.txt"), Records(kQuestions));
  EXPECT_FALSE(data_.Exists("later.txt"));
  for (const FormRunRecord* left : {&refused, &later}) {
    EXPECT_FALSE(reg->GetRun(left->id)->written);
    EXPECT_TRUE(reg->Intents(left->id)->empty());
  }

  // The later run's own turn writes it first; the refused one fails again.
  ASSERT_TRUE(EndOf(reg.value(), later).ok());
  EXPECT_EQ(data_.Read("later.txt"), Records(kQuestions));
  Result<Done> again = EndOf(reg.value(), refused);
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(data_.Read("post.dat"), Records(kQuestions));
}

// A door killed at each step of a turn that writes another door's run with
// its own: when the other door's turn comes, both runs are in their files
// exactly once, and the killed door's application is kept for posting.
TEST_F(RunRecordsTest, ATurnKilledAtEachStepWritesBothRunsOnce) {
  // Its steps: intents recorded, then each run's result file and post.dat.
  for (int stopAt = 0; stopAt < 5; ++stopAt) {
    SCOPED_TRACE("killed at step " + std::to_string(stopAt + 1));
    for (const auto& entry : fs::directory_iterator(data_.path())) fs::remove_all(entry.path());
    data_.Write("post.dat", "the last application\r\n");
    Result<Register> reg = Register::Open(data_.path());
    ASSERT_TRUE(reg.ok());
    RunLock waitingLock;
    const FormRunRecord waiting = Begun(reg.value(), waitingLock, "waiting.txt", kQuestions, true);
    const pid_t pid = fork();
    if (pid == 0) {
      Result<Register> own = Register::Open(data_.path());
      RunLock ownLock;
      if (!own) _exit(90);
      const FormRunRecord mine = Begun(own.value(), ownLock, "own.txt", kQuestions, true);
      int reached = 0;
      EndOf(own.value(), mine, [&reached, stopAt](const char*) {
        if (reached++ == stopAt) raise(SIGKILL);
      });
      _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    ASSERT_TRUE(EndOf(reg.value(), waiting).ok());
    EXPECT_EQ(data_.Read("own.txt"), Records(kQuestions));
    EXPECT_EQ(data_.Read("waiting.txt"), Records(kQuestions));
    EXPECT_EQ(data_.Read("post.dat"), Records(kQuestions));
    EXPECT_EQ(OutboxIds().size(), 1u);
    EXPECT_TRUE(WriteDeadRunsNow(data_.path()).lines.empty());
    EXPECT_EQ(data_.Read("own.txt"), Records(kQuestions));
  }
}

}  // namespace
}  // namespace kestra
