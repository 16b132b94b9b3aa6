#include "app/forms/run_records.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <set>

#include "app/forms/outbox.h"
#include "app/forms/record_files.h"
#include "app/register/call_register.h"
#include "platform/dos_services.h"
#include "platform/outbox.h"
#include "platform/text/cp437.h"

namespace kestra {

namespace {

// Both files of a run: the result file as its Append says, post.dat anew.
// A continued run that ends with just the answers its ended call wrote has
// nothing new for the result file, which holds them already. lengths: each
// file's length as the writes planned before this run's leave it.
std::vector<RecordIntent> FreshIntents(const FormRunRecord& run, std::int64_t bytes,
                                       std::map<std::string, std::int64_t>& lengths) {
  std::vector<RecordIntent> intents;
  if (run.writtenAnswers == 0 || static_cast<int>(run.answers.size()) != run.writtenAnswers) {
    intents.push_back({run.resultPath, run.append != 1, 0, bytes});
  }
  intents.push_back({run.postPath, true, 0, bytes});
  for (RecordIntent& intent : intents) {
    auto known = lengths.find(intent.path);
    if (known == lengths.end()) {
      Result<std::int64_t> now = DataFileLength(intent.path);
      known = lengths.emplace(intent.path, now ? now.value() : 0).first;
    }
    intent.lengthBefore = known->second;
    known->second = intent.replace ? bytes : known->second + bytes;
  }
  return intents;
}

Failure FileFailure(const RecordFile& file) {
  return Failure{.text = file.Path() + ": " + file.Error()};
}

// Where an intent left by a door that died stands, told by the file itself.
enum class Found { kWhole, kNotMade, kCutShort };

Found LookAtIntent(const RecordIntent& intent, const std::string& bytes) {
  Result<std::string> now = ReadDataFile(intent.path);
  if (!now) return Found::kNotMade;
  const std::string& file = now.value();
  if (intent.replace) return file == bytes ? Found::kWhole : Found::kNotMade;
  const auto before = static_cast<std::size_t>(intent.lengthBefore);
  if (file.size() >= before + bytes.size() && file.compare(before, bytes.size(), bytes) == 0) {
    return Found::kWhole;
  }
  // Its tail is this write's beginning: torn by the door's end.
  if (file.size() > before && file.size() < before + bytes.size()) return Found::kCutShort;
  return Found::kNotMade;
}

// One file's write, as the intent says; mending, only what the file lacks.
// Unsynced, it is on the disk once SyncWritten has synced its file.
Result<Done> MakeWrite(const RecordIntent& intent, const std::string& bytes, bool mending,
                       bool synced = true) {
  Found found = Found::kNotMade;
  if (mending) {
    found = LookAtIntent(intent, bytes);
    if (found == Found::kWhole) return Done{};
  }
  RecordFile file;
  if (!file.Open(intent.path, intent.replace ? RecordFile::Mode::kReplace
                                             : RecordFile::Mode::kAppend)) {
    return FileFailure(file);
  }
  if (found == Found::kCutShort) {
    if (Result<Done> cut = file.CutBackTo(intent.lengthBefore); !cut) return cut.failure();
  }
  Result<std::int64_t> before = file.Length();
  if (!file.Start() || !file.Write(bytes) || (synced && !file.Sync())) {
    // A full disk takes part of it: the file is cut back to where it was,
    // so that the next writer's records do not follow a torn one.
    Failure failure = FileFailure(file);
    if (before && !intent.replace) file.CutBackTo(before.value());
    return failure;
  }
  return Done{};
}

// A file the writes of a turn went to, to the disk.
Result<Done> SyncWritten(const std::string& path) {
  RecordFile file;
  if (!file.Open(path, RecordFile::Mode::kAppend) || !file.Sync()) return FileFailure(file);
  return Done{};
}

// The step a write of the file is told as.
const char* WrittenStep(const FormRunRecord& run, const RecordIntent& intent) {
  return intent.path == run.resultPath ? "result file written" : "post.dat written";
}

// Fresh runs written together, in order: their intents in one transaction,
// every file written, each file synced once, then all known written in one
// transaction; so a turn costs the disk the same few syncs for one run as
// for a hundred. A write that fails ends the turn there: that run's result
// file is cut back (as one run's would be), and it and the runs after it are
// left unwritten, their intents gone, for their own doors or the next.
std::vector<Result<Done>> WriteFreshRuns(Register& reg, const std::vector<const FormRunRecord*>& runs,
                                         const RunStep& step) {
  std::vector<Result<Done>> outcomes(runs.size(), Result<Done>(Done{}));
  std::vector<Register::RunIntents> planned;
  std::vector<std::string> bytes;
  std::map<std::string, std::int64_t> lengths;
  for (const FormRunRecord* run : runs) {
    bytes.push_back(RunRecordBytes(*run));
    planned.push_back(
        {run->id, FreshIntents(*run, static_cast<std::int64_t>(bytes.back().size()), lengths)});
  }
  if (Result<Done> recorded = reg.RecordIntentsOfRuns(planned); !recorded) {
    return std::vector<Result<Done>>(runs.size(), recorded);
  }
  if (step) step("intents recorded");
  std::set<std::string> touched;
  std::size_t whole = 0;
  bool resultFileCutBack = false;
  for (; whole < runs.size(); ++whole) {
    Result<Done> made = Done{};
    for (const RecordIntent& intent : planned[whole].intents) {
      made = MakeWrite(intent, bytes[whole], false, false);
      if (!made) {
        resultFileCutBack = intent.path == runs[whole]->resultPath;
        break;
      }
      touched.insert(intent.path);
      if (step) step(WrittenStep(*runs[whole], intent));
    }
    if (!made) {
      outcomes[whole] = made;
      break;
    }
  }
  if (whole < runs.size()) {
    // A result file cut back to where it was: the intents go, or a later
    // mending would take what others add meanwhile for this write cut
    // short. (A result file written whole keeps them, and is left whole.)
    std::vector<Register::RunIntents> left;
    if (resultFileCutBack) left.push_back({runs[whole]->id, {}});
    for (std::size_t later = whole + 1; later < runs.size(); ++later) {
      left.push_back({runs[later]->id, {}});
      outcomes[later] = Failure{.text = "left for a later write, after " +
                                        outcomes[whole].failure().text,
                                .kind = FailureKind::kBusy};
    }
    reg.RecordIntentsOfRuns(left);
  }
  // Not synced, not written: the intents stay, and a mending finds the
  // records whole where the disk kept them.
  for (const std::string& path : touched) {
    if (Result<Done> synced = SyncWritten(path); !synced) {
      for (std::size_t i = 0; i < whole; ++i) outcomes[i] = synced;
      return outcomes;
    }
  }
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < whole; ++i) ids.push_back(runs[i]->id);
  if (Result<Done> marked = reg.RunsWritten(ids); !marked) {
    for (std::size_t i = 0; i < whole; ++i) outcomes[i] = marked;
  }
  return outcomes;
}

std::string FormOfRun(const FormRunRecord& run) {
  return run.formNumber > 0 ? "form " + std::to_string(run.formNumber) : "form";
}

// Whose run it is, for the sysop's log of another node.
std::string RunOwner(const FormRunRecord& run) {
  return "application " + run.id + " of " + Cp437TextToUtf8(run.caller) + " (node " +
         std::to_string(run.node) + ")";
}

// A complete run of a door that died: its outbox entry and its place in the
// register, as the door would have made them before the closing screen.
Result<Done> KeepDeadRun(const std::string& hostDataDirectory,
                         const FormRunRecord& run, DeadRunReport& report, const RunStep& step) {
  const ApplicationRecord record = RecordOfRun(run);
  Application application{.postPath = run.postPath,
                          .resultPath = run.resultPath,
                          .dataDirectory = hostDataDirectory};
  Result<OutboxEntry> kept = KeepInOutbox(hostDataDirectory, record, application);
  // One made before the door died is there under its id already.
  if (!kept && kept.failure().code != EEXIST) return kept.failure();
  if (step) step("outbox entry made");
  const bool registered = RegisterApplication(
      hostDataDirectory, record,
      [&report](const std::string& line) { report.lines.push_back(line); });
  report.lines.push_back(RunOwner(run) + " kept in the outbox for posting");
  // Its run stays in the register until the register takes the application.
  if (!registered) return Failure{"the register cannot take its application yet"};
  return Done{};
}

}  // namespace

std::string RunRecordBytes(const FormRunRecord& run) {
  std::string bytes;
  for (const RunAnswer& answer : run.answers) {
    bytes += AnswerRecord(answer.number, answer.question, answer.answer);
  }
  return bytes;
}

Result<Done> WriteRunRecords(Register& reg, const FormRunRecord& run, const RunStep& step) {
  Result<std::vector<RecordIntent>> left = reg.Intents(run.id);
  if (!left) return left.failure();
  if (left->empty()) return WriteFreshRuns(reg, {&run}, step).front();
  const std::string bytes = RunRecordBytes(run);
  if (step) step("intents recorded");
  for (const RecordIntent& intent : left.value()) {
    if (Result<Done> made = MakeWrite(intent, bytes, true); !made) {
      if (intent.path == run.resultPath) reg.RecordIntents(run.id, {});
      return made.failure();
    }
    if (step) step(WrittenStep(run, intent));
  }
  return reg.RunWritten(run.id);
}

ApplicationRecord RecordOfRun(const FormRunRecord& run) {
  ApplicationRecord record;
  record.id = run.id;
  record.caller = run.caller;
  record.userNumber = run.userNumber;
  record.handle = run.handle;
  record.bbs = run.bbs;
  record.node = run.node;
  record.formNumber = run.formNumber;
  record.form = run.form;
  record.startedAt = run.startedAt;
  record.finishedAt = std::time(nullptr);
  for (const RunAnswer& answer : run.answers) {
    record.answers.push_back({answer.number, answer.question, answer.answer});
  }
  return record;
}

namespace {

// A run whose records this turn writes: the caller's own, one whose door
// waits for its write (its lock held), or one whose door has gone (its lock
// now held here).
struct DueRun {
  FormRunRecord run;
  RunLock lock;
  bool dead = false;
  bool own = false;
  Result<Done> outcome = Done{};
};

// What the turn tells of a run whose door has gone, once it is written (or
// not), and its outbox entry when it is complete.
void FinishDeadRun(const std::string& hostDataDirectory, DueRun& due,
                   DeadRunReport& report, const RunStep& step) {
  const FormRunRecord& run = due.run;
  if (!run.written) {
    if (!due.outcome) {
      report.lines.push_back(RunOwner(run) + ", whose door has gone: its records " +
                             "cannot be written yet (" + due.outcome.failure().text + ")");
    } else {
      ++report.written;
      report.lines.push_back(RunOwner(run) + ", whose door has gone: " +
                             std::to_string(run.answers.size()) +
                             " answers written to the result file and post.dat");
      if (run.end != RunEnd::kComplete && run.end != RunEnd::kQuit && run.resumable &&
          !run.answers.empty()) {
        report.lines.push_back(FormOfRun(run) + " unfinished, kept for resuming");
      }
    }
  }
  // A complete application is posted even while its result file refuses
  // its records.
  if (run.end == RunEnd::kComplete && !run.outboxed) {
    if (Result<Done> kept = KeepDeadRun(hostDataDirectory, run, report, step); !kept) {
      report.lines.push_back(RunOwner(run) + " cannot be kept in the outbox yet (" +
                             kept.failure().text + ")");
    }
  }
  due.lock.Remove();
}

// Whether a listed run of another door is this turn's to write, and then
// with its lock when its door has gone.
std::optional<DueRun> DueOf(Register& reg, const std::string& hostDataDirectory,
                            const FormRunRecord& listed, DeadRunReport& report) {
  DueRun due;
  if (Result<Done> taken = due.lock.Take(hostDataDirectory, listed.id); !taken) {
    if (taken.failure().kind != FailureKind::kBusy) {
      report.lines.push_back(RunOwner(listed) + ": its run lock cannot be taken (" +
                             taken.failure().text + ")");
      return std::nullopt;
    }
    // Its door is on: written here only when it has ended and its door
    // waits for this lock to write it.
    if (listed.written || listed.end == RunEnd::kRunning) return std::nullopt;
    Result<std::string> mark = RunLock::MarkOf(hostDataDirectory, listed.id);
    if (!mark || mark.value() != kRunWaitsForItsWrite) return std::nullopt;
  } else {
    due.dead = true;
    Result<std::string> mark = due.lock.ReadMark();
    if (mark && mark.value() == kRunWritesItsOwnRecords) {
      reg.AbandonRun(listed.id, "its door wrote its records as they were given");
      due.lock.Remove();
      return std::nullopt;
    }
  }
  Result<FormRunRecord> run = reg.GetRun(listed.id);
  if (!run) return std::nullopt;  // finished meanwhile
  due.run = std::move(run.value());
  return due;
}

// The turn under the data directory's lock: the own run (when not written
// by another door's turn already) first, then every other run due, the
// fresh ones written together. The own run's outcome.
Result<Done> WriteDueRuns(Register& reg, const std::string& hostDataDirectory,
                          const std::string& own, DeadRunReport& report, const RunStep& step) {
  std::vector<DueRun> due;
  if (!own.empty()) {
    Result<FormRunRecord> mine = reg.GetRun(own);
    // Gone, or written: another door's turn wrote it with its own.
    if (!mine && mine.failure().kind == FailureKind::kGone) return Done{};
    if (!mine) return mine.failure();
    if (mine->written) return Done{};
    DueRun& first = due.emplace_back();
    first.run = std::move(mine.value());
    first.own = true;
  }
  Result<std::vector<FormRunRecord>> runs = reg.RunsToWrite();
  if (!runs) {
    report.lines.push_back("runs of forms not looked at: " + runs.failure().text);
  } else {
    for (const FormRunRecord& listed : runs.value()) {
      if (listed.id == own) continue;
      if (std::optional<DueRun> other = DueOf(reg, hostDataDirectory, listed, report)) {
        due.push_back(std::move(other.value()));
      }
    }
  }
  // Runs a door that died left intents for are mended one at a time; the
  // rest go together.
  std::vector<const FormRunRecord*> fresh;
  std::vector<DueRun*> freshDue;
  for (DueRun& one : due) {
    if (one.run.written) continue;
    Result<std::vector<RecordIntent>> left = reg.Intents(one.run.id);
    if (!left) {
      one.outcome = left.failure();
    } else if (!left->empty()) {
      one.outcome = WriteRunRecords(reg, one.run, step);
    } else {
      fresh.push_back(&one.run);
      freshDue.push_back(&one);
    }
  }
  if (!fresh.empty()) {
    std::vector<Result<Done>> outcomes = WriteFreshRuns(reg, fresh, step);
    for (std::size_t i = 0; i < outcomes.size(); ++i) freshDue[i]->outcome = outcomes[i];
  }
  for (DueRun& one : due) {
    if (one.dead) {
      FinishDeadRun(hostDataDirectory, one, report, step);
    } else if (!one.own && one.outcome) {
      // Its door stops waiting for the lock.
      RunLock::MarkAnother(hostDataDirectory, one.run.id, kRunWrittenWithAnother);
    }
  }
  return own.empty() ? Result<Done>(Done{}) : due.front().outcome;
}

}  // namespace

DeadRunReport WriteDeadRuns(Register& reg, const std::string& hostDataDirectory,
                            const RunStep& step) {
  DeadRunReport report;
  WriteDueRuns(reg, hostDataDirectory, {}, report, step);
  return report;
}

Result<Done> WriteRunAtItsEnd(Register& reg, const std::string& hostDataDirectory,
                              const std::string& id, DeadRunReport& report, const RunStep& step) {
  return WriteDueRuns(reg, hostDataDirectory, id, report, step);
}

DeadRunReport WriteDeadRunsNow(const std::string& hostDataDirectory, const RunStep& step) {
  Result<Register> reg = Register::Open(hostDataDirectory);
  if (!reg) return {};
  Result<std::vector<FormRunRecord>> runs = reg->RunsToWrite();
  if (!runs || runs->empty()) return {};
  DirectoryLock lock;
  if (lock.TryTake(hostDataDirectory) != DirectoryLock::Result::kTaken) return {};
  return WriteDeadRuns(reg.value(), hostDataDirectory, step);
}

Result<RunCensus> CountRuns(Register& reg, const std::string& hostDataDirectory,
                            std::time_t since) {
  RunCensus census;
  Result<int> kept = reg.KeptRunCount(since);
  if (!kept) return kept.failure();
  census.kept = kept.value();
  Result<std::vector<FormRunRecord>> runs = reg.RunsToWrite();
  if (!runs) return runs.failure();
  for (const FormRunRecord& run : runs.value()) {
    RunLock lock;
    if (lock.Take(hostDataDirectory, run.id)) {
      census.unwritten.push_back(run.id);
      lock.Remove();
    }
  }
  return census;
}

std::vector<std::string> AbandonRunsBegunBefore(Register& reg, const std::string& hostDataDirectory,
                                                std::time_t before, const std::string& why,
                                                const std::string& by) {
  std::vector<std::string> lines;
  Result<std::vector<FormRunRecord>> runs = reg.KeptRunsBegunBefore(before);
  if (!runs) {
    lines.push_back("unfinished forms kept too long not looked at: " + runs.failure().text);
    return lines;
  }
  for (const FormRunRecord& listed : runs.value()) {
    // A node that is taking it up holds its lock: it is that node's now.
    RunLock lock;
    if (!lock.Take(hostDataDirectory, listed.id)) continue;
    Result<FormRunRecord> run = reg.GetRun(listed.id);
    if (!run || !run->written || run->end != RunEnd::kEnded) continue;
    if (Result<Done> abandoned = reg.AbandonRun(listed.id, why, by); !abandoned) {
      lines.push_back(RunOwner(listed) + ": its unfinished " + FormOfRun(listed) +
                      " cannot be abandoned (" + abandoned.failure().text + ")");
      continue;
    }
    lock.Remove();
    lines.push_back(RunOwner(listed) + ": unfinished " + FormOfRun(listed) + " abandoned, " +
                    why);
  }
  return lines;
}

std::string QuestionsDigest(const std::vector<std::string>& questions, int questionCount) {
  // FNV-1a over the count and each question with its end: enough to tell a
  // changed question file, not a secret.
  std::uint64_t hash = 14695981039346656037ull;
  const auto add = [&hash](std::string_view bytes) {
    for (const char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
  };
  add(std::to_string(questionCount) + "\n");
  for (int i = 0; i < questionCount && i < static_cast<int>(questions.size()); ++i) {
    add(questions[i]);
    add("\n");
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace kestra
