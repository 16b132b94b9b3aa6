// A form's records written when its run ends: the answers wait in the
// register while the caller answers, and go into the result file and post.dat
// whole, under the data directory's lock held for that write only, so that no
// caller waits for another's form. Each write is recorded as an intent first,
// so that the run of a door that died is written exactly once by whoever
// comes next: the next door on any node, or --post-pending.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/forms/application_record.h"
#include "platform/record_file.h"
#include "platform/register.h"

namespace kestra {

// Told each step of a write as it is reached ("intents recorded", "result
// file written", "post.dat written", "outbox entry made"), so that a test can
// end the process there as a power loss would.
using RunStep = std::function<void(const char* step)>;

// What the run lock's file says of a run that writes its records itself as
// they are given, under the data directory's lock for the whole run (the
// register could not take its answers): nobody writes them again for it.
inline constexpr const char* kRunWritesItsOwnRecords = "files";
// What it says of a run that has ended and whose door waits for the data
// directory's lock to write its records: whoever holds that lock first may
// write them with its own (the mark is the door's word while it lives, not
// synced).
inline constexpr const char* kRunWaitsForItsWrite = "waiting";
// What the door whose turn wrote a waiting run's records with its own puts
// there, for the waiting door to go on without the lock.
inline constexpr const char* kRunWrittenWithAnother = "written";

// The run's records as both files take them, in question order.
std::string RunRecordBytes(const FormRunRecord& run);

// Writes the run's records to its result file (appended when its Append is 1,
// else anew) and to post.dat, each write recorded before it is made; a run
// with intents left by a door that died is mended instead: a write whole in
// its file is left, one not made is made, one cut short is cut back and made
// again. Then the register knows the run written. The caller holds the data
// directory's lock.
Result<Done> WriteRunRecords(Register& reg, const FormRunRecord& run, const RunStep& step = {});

// The finished application of a complete run, as the outbox and the mail
// tool take it.
ApplicationRecord RecordOfRun(const FormRunRecord& run);

struct DeadRunReport {
  int written = 0;  // runs whose records were written now
  std::vector<std::string> lines;  // for the sysop's log, one a run
};

// Every run whose door has gone (its lock free) and whose records are not
// yet written gets them now, and a complete one its outbox entry and its
// place in the register; a kept one stays for resuming. So do the runs whose
// doors wait for this lock to write theirs (marked kRunWaitsForItsWrite),
// all in one write: the doors find them written when their turn comes. The
// caller holds the data directory's lock.
DeadRunReport WriteDeadRuns(Register& reg, const std::string& hostDataDirectory,
                            const RunStep& step = {});

// A run's end: its records written, with those of every run WriteDeadRuns
// writes, or found written by another door's turn; the caller holds the data
// directory's lock and the run's own, marked kRunWaitsForItsWrite. The lines
// for the sysop's log go to report.
Result<Done> WriteRunAtItsEnd(Register& reg, const std::string& hostDataDirectory,
                              const std::string& id, DeadRunReport& report,
                              const RunStep& step = {});

// Takes the data directory's lock once, without waiting, and writes the dead
// runs (a door's start, --post-pending): when another node holds the lock,
// that node's write writes them. Nothing when the register cannot be opened.
DeadRunReport WriteDeadRunsNow(const std::string& hostDataDirectory, const RunStep& step = {});

// How many runs are kept for resuming, and the runs whose door has gone
// with records not yet written (their ids), for --check.
struct RunCensus {
  int kept = 0;
  std::vector<std::string> unwritten;
};
// Kept: begun at or after since (older ones are no longer offered).
Result<RunCensus> CountRuns(Register& reg, const std::string& hostDataDirectory,
                            std::time_t since = 0);

// Every run kept for resuming that was begun before the time, and so is no
// longer offered, is abandoned in the register (why, by) unless a door has it
// (its lock held); one line a run for the sysop's log.
std::vector<std::string> AbandonRunsBegunBefore(Register& reg, const std::string& hostDataDirectory,
                                                std::time_t before, const std::string& why,
                                                const std::string& by);

// A digest of the question file's questions (their number and text), to
// tell a kept run of a file that has changed since.
std::string QuestionsDigest(const std::vector<std::string>& questions, int questionCount);

}  // namespace kestra
