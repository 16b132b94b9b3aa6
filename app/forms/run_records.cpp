#include "app/forms/run_records.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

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
// nothing new for the result file, which holds them already.
std::vector<RecordIntent> FreshIntents(const FormRunRecord& run, std::int64_t bytes) {
  std::vector<RecordIntent> intents;
  if (run.writtenAnswers == 0 || static_cast<int>(run.answers.size()) != run.writtenAnswers) {
    intents.push_back({run.resultPath, run.append != 1, 0, bytes});
  }
  intents.push_back({run.postPath, true, 0, bytes});
  for (RecordIntent& intent : intents) {
    Result<std::string> now = ReadDataFile(intent.path);
    intent.lengthBefore = now ? static_cast<std::int64_t>(now->size()) : 0;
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
Result<Done> MakeWrite(const RecordIntent& intent, const std::string& bytes, bool mending) {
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
  if (!file.Start() || !file.Write(bytes) || !file.Sync()) {
    // A full disk takes part of it: the file is cut back to where it was,
    // so that the next writer's records do not follow a torn one.
    Failure failure = FileFailure(file);
    if (before && !intent.replace) file.CutBackTo(before.value());
    return failure;
  }
  return Done{};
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
Result<Done> KeepDeadRun(Register& reg, const std::string& hostDataDirectory,
                         const FormRunRecord& run, DeadRunReport& report, const RunStep& step) {
  const ApplicationRecord record = RecordOfRun(run);
  Application application{.postPath = run.postPath,
                          .resultPath = run.resultPath,
                          .dataDirectory = hostDataDirectory};
  Result<OutboxEntry> kept = KeepInOutbox(hostDataDirectory, record, application);
  // One made before the door died is there under its id already.
  if (!kept && kept.failure().code != EEXIST) return kept.failure();
  if (step) step("outbox entry made");
  RegisterApplication(hostDataDirectory, record,
                      [&report](const std::string& line) { report.lines.push_back(line); });
  report.lines.push_back(RunOwner(run) + " kept in the outbox for posting");
  return reg.RunOutboxed(run.id);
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
  const std::string bytes = RunRecordBytes(run);
  Result<std::vector<RecordIntent>> left = reg.Intents(run.id);
  if (!left) return left.failure();
  const bool mending = !left->empty();
  std::vector<RecordIntent> intents = left.value();
  if (!mending) {
    intents = FreshIntents(run, static_cast<std::int64_t>(bytes.size()));
    if (Result<Done> recorded = reg.RecordIntents(run.id, intents); !recorded) {
      return recorded.failure();
    }
  }
  if (step) step("intents recorded");
  for (const RecordIntent& intent : intents) {
    const bool resultFile = intent.path == run.resultPath;
    if (Result<Done> made = MakeWrite(intent, bytes, mending); !made) {
      // A result file cut back to where it was: the intents go, or a later
      // mending would take what others add meanwhile for this write cut
      // short. (A result file written whole keeps them, and is left whole.)
      if (resultFile) reg.RecordIntents(run.id, {});
      return made.failure();
    }
    if (step) step(resultFile ? "result file written" : "post.dat written");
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

DeadRunReport WriteDeadRuns(Register& reg, const std::string& hostDataDirectory,
                            const std::string& skip, const RunStep& step) {
  DeadRunReport report;
  Result<std::vector<FormRunRecord>> runs = reg.RunsToWrite();
  if (!runs) {
    report.lines.push_back("runs of forms not looked at: " + runs.failure().text);
    return report;
  }
  for (const FormRunRecord& listed : runs.value()) {
    if (listed.id == skip) continue;
    RunLock lock;
    if (Result<Done> taken = lock.Take(hostDataDirectory, listed.id); !taken) {
      // Busy: its door is still on, and writes them itself.
      if (taken.failure().kind != FailureKind::kBusy) {
        report.lines.push_back(RunOwner(listed) + ": its run lock cannot be taken (" +
                               taken.failure().text + ")");
      }
      continue;
    }
    Result<std::string> mark = lock.ReadMark();
    if (mark && mark.value() == kRunWritesItsOwnRecords) {
      reg.AbandonRun(listed.id, "its door wrote its records as they were given");
      lock.Remove();
      continue;
    }
    Result<FormRunRecord> run = reg.GetRun(listed.id);
    if (!run) continue;  // finished meanwhile
    if (!run->written) {
      if (Result<Done> written = WriteRunRecords(reg, run.value(), step); !written) {
        report.lines.push_back(RunOwner(run.value()) + ", whose door has gone: its records " +
                               "cannot be written yet (" + written.failure().text + ")");
      } else {
        ++report.written;
        report.lines.push_back(RunOwner(run.value()) + ", whose door has gone: " +
                               std::to_string(run->answers.size()) +
                               " answers written to the result file and post.dat");
        if (run->end != RunEnd::kComplete && run->end != RunEnd::kQuit && run->resumable &&
            !run->answers.empty()) {
          report.lines.push_back(FormOfRun(run.value()) + " unfinished, kept for resuming");
        }
      }
    }
    // A complete application is posted even while its result file refuses
    // its records.
    if (run->end == RunEnd::kComplete && !run->outboxed) {
      if (Result<Done> kept = KeepDeadRun(reg, hostDataDirectory, run.value(), report, step);
          !kept) {
        report.lines.push_back(RunOwner(run.value()) + " cannot be kept in the outbox yet (" +
                               kept.failure().text + ")");
      }
    }
    lock.Remove();
  }
  return report;
}

DeadRunReport WriteDeadRunsNow(const std::string& hostDataDirectory, const RunStep& step) {
  Result<Register> reg = Register::Open(hostDataDirectory);
  if (!reg) return {};
  Result<std::vector<FormRunRecord>> runs = reg->RunsToWrite();
  if (!runs || runs->empty()) return {};
  DirectoryLock lock;
  if (lock.TryTake(hostDataDirectory) != DirectoryLock::Result::kTaken) return {};
  return WriteDeadRuns(reg.value(), hostDataDirectory, {}, step);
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
