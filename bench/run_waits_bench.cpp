// Callers applying at once, as their doors meet the register and the record
// files: how long a caller waits for the register to take a write and for the
// data directory's lock at the run's end, and a caller's processor time.
//
// Usage: run_waits_bench [--think MS] [COUNTS...]   (1 16 64 128 by default)
//
// For each count, a fresh data directory in the temporary directory (on the
// disk, as register_bench's) and one process a caller, all let go at the same
// moment. Each runs a form as the door does when the register takes its
// answers: the run begun in the register under its own run lock, eight
// answers each stored before the next (MS of thinking between them; none by
// default, the harshest case), then the run's end: its lock marked as waiting
// for its write, the data directory's lock tried every 2 ms, the records
// written (with those of every run waiting too), the lock let go, the complete
// application submitted (which closes its run). Reported over all callers:
//   register write   the longest write of the register (the run begun, an
//                    answer, the application submitted): the wait for the
//                    writers' turn and the commit's sync
//   records lock     the longest wait for the data directory's lock (or
//                    for another door's turn to write the run with its own)
//   CPU a caller     the mean processor time (user + system) of a caller
// Then checked: the result file holds every run's eight records once, and no
// run is left to write; the benchmark fails otherwise.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/forms/run_records.h"
#include "app/register/call_register.h"
#include "platform/outbox.h"
#include "platform/record_file.h"
#include "platform/register.h"

namespace {

namespace fs = std::filesystem;
using namespace kestra;
using Clock = std::chrono::steady_clock;

constexpr int kQuestions = 8;
// A caller gives up on the data directory's lock after this, so that a broken
// batch shows as failed callers instead of a benchmark that never ends.
constexpr std::chrono::seconds kPatience{60};

// Before: register write, records lock and CPU a caller in ms, by callers:
// this benchmark built on commit 33d5a4b, before the register's writers took
// their turn in the kernel and a run's end wrote the waiting runs with its
// own (there each run's end wrote the dead runs, then its own records alone),
// measured on the same machine, no thinking, the median of five runs.
const std::map<int, std::tuple<double, double, double>> kBefore = {
    {1, {0.7, 0.0, 3.6}}, {16, {47.8, 62.3, 4.4}}, {64, {139.2, 203.6, 5.3}},
    {128, {266.9, 466.4, 7.4}}};

struct Figures {
  int ok = 0;
  double write = 0;  // the longest register write
  double lock = 0;   // the wait for the data directory's lock
  double cpu = 0;
};

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double CpuMilliseconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Caller c's run with all its answers, each caller's answers its own, so that
// the result file shows whose records it holds.
FormRunRecord RunOf(const fs::path& data, int c) {
  FormRunRecord run;
  run.caller = "Caller " + std::to_string(c);
  run.userNumber = std::to_string(c);
  run.node = 1 + c;
  run.formNumber = 1;
  run.form = "Member";
  run.resultPath = (data / "result.txt").string();
  run.postPath = (data / "post.dat").string();
  run.append = 1;
  run.questionCount = kQuestions;
  run.questionsDigest = "bench";
  run.startedAt = std::time(nullptr);
  for (int i = 1; i <= kQuestions; ++i) {
    run.answers.push_back({i, "Question number " + std::to_string(i) + " of the form?",
                           "The answer of caller " + std::to_string(c) + " to number " +
                               std::to_string(i)});
  }
  return run;
}

// The register write, its wall time kept in longest when longer.
template <typename Write>
bool Timed(double& longest, Write write) {
  const Clock::time_point start = Clock::now();
  const bool done = static_cast<bool>(write());
  longest = std::max(longest, MillisecondsSince(start));
  return done;
}

// One caller's form run, as the door runs it.
Figures Caller(const fs::path& data, int c, std::chrono::milliseconds think) {
  Figures figures;
  const std::string dir = data.string();
  Result<Register> reg = Register::Open(dir);
  if (!reg) return figures;
  const FormRunRecord whole = RunOf(data, c);
  FormRunRecord run = whole;
  run.answers.clear();
  run.id = NewApplicationId(1);
  RunLock runLock;
  if (!runLock.Take(dir, run.id)) return figures;
  if (!Timed(figures.write, [&] { return reg->BeginRun(run, RegisteredOf(RecordOfRun(run))); })) {
    return figures;
  }
  for (const RunAnswer& given : whole.answers) {
    if (given.number > 1) std::this_thread::sleep_for(think);
    const RunEnd end = given.number == kQuestions ? RunEnd::kComplete : RunEnd::kRunning;
    const RegisteredAnswer registered{given.number, given.question, given.answer};
    if (!Timed(figures.write,
               [&] { return reg->RecordRunAnswer(run.id, given, registered, end); })) {
      return figures;
    }
    run.answers.push_back(given);
    run.end = end;
  }

  // As the door waits: until it holds the lock, or another door's turn has
  // written this run with its own and said so in the run's lock file.
  runLock.Mark(kRunWaitsForItsWrite, false);
  const auto writtenWithAnother = [&runLock] {
    Result<std::string> mark = runLock.ReadMark();
    return mark && mark.value() == kRunWrittenWithAnother;
  };
  DirectoryLock lock;
  const Clock::time_point asked = Clock::now();
  DirectoryLock::Result taken = lock.TryTake(dir);
  while (taken == DirectoryLock::Result::kBusy && Clock::now() < asked + kPatience &&
         !writtenWithAnother()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    taken = lock.TryTake(dir);
  }
  figures.lock = MillisecondsSince(asked);
  bool written = taken == DirectoryLock::Result::kBusy && writtenWithAnother();
  if (taken == DirectoryLock::Result::kTaken) {
    DeadRunReport report;
    written = static_cast<bool>(WriteRunAtItsEnd(reg.value(), dir, run.id, report));
    lock.Release();
  }
  if (!written) return figures;

  if (!Timed(figures.write, [&] { return reg->Submit(RegisteredOf(RecordOfRun(run))); })) {
    return figures;
  }
  runLock.Remove();
  figures.ok = 1;
  figures.cpu = CpuMilliseconds();
  return figures;
}

// Whether the result file holds each caller's records exactly once and
// nothing else, and no run is left to write; what is wrong is printed.
bool Check(const fs::path& data, int count) {
  std::string bytes;
  std::string error;
  if (!ReadWholeFile((data / "result.txt").string(), bytes, error)) {
    std::printf("  FAILED: the result file cannot be read: %s\n", error.c_str());
    return false;
  }
  std::size_t expected = 0;
  int wrong = 0;
  for (int c = 0; c < count; ++c) {
    const std::string records = RunRecordBytes(RunOf(data, c));
    expected += records.size();
    const std::size_t at = bytes.find(records);
    if (at == std::string::npos || bytes.find(records, at + 1) != std::string::npos) ++wrong;
  }
  Result<Register> reg = Register::Open(data.string());
  Result<std::vector<FormRunRecord>> left =
      reg ? reg->RunsToWrite() : Result<std::vector<FormRunRecord>>(reg.failure());
  if (wrong > 0 || bytes.size() != expected || !left || !left->empty()) {
    std::printf("  FAILED: %d callers' records not in the result file once; %zu bytes of %zu; %s\n",
                wrong, bytes.size(), expected,
                !left ? left.failure().text.c_str()
                      : (std::to_string(left->size()) + " runs left to write").c_str());
    return false;
  }
  std::printf("  checked: the result file holds each caller's %d records once, no run left "
              "to write\n",
              kQuestions);
  return true;
}

// One batch of callers in a fresh data directory; false when it broke.
bool Batch(int count, std::chrono::milliseconds think) {
  std::string pattern = (fs::temp_directory_path() / "kestra-run-waits-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return false;
  const fs::path data = pattern;
  // The register is there before the callers come, as on a running board.
  if (!Register::Open(data.string())) return false;

  int start[2];
  int reports[2];
  if (pipe(start) != 0 || pipe(reports) != 0) return false;
  std::vector<pid_t> children;
  for (int c = 0; c < count; ++c) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      close(reports[0]);
      char go = 0;
      while (read(start[0], &go, 1) > 0) {
      }
      const Figures figures = Caller(data, c, think);
      _exit(write(reports[1], &figures, sizeof figures) == sizeof figures ? 0 : 1);
    }
    if (pid < 0) break;
    children.push_back(pid);
  }
  close(start[0]);
  close(reports[1]);
  close(start[1]);  // all callers go

  Figures longest;
  double cpu = 0;
  int done = 0;
  Figures one;
  while (read(reports[0], &one, sizeof one) == sizeof one) {
    if (!one.ok) continue;
    ++done;
    longest.write = std::max(longest.write, one.write);
    longest.lock = std::max(longest.lock, one.lock);
    cpu += one.cpu;
  }
  close(reports[0]);
  for (const pid_t pid : children) waitpid(pid, nullptr, 0);

  std::printf("%4d callers  register write %7.1f ms  records lock %7.1f ms  CPU a caller %5.1f ms\n",
              count, longest.write, longest.lock, done > 0 ? cpu / done : 0);
  // The figures from before are of callers who do not think.
  if (const auto before = kBefore.find(count); think.count() == 0 && before != kBefore.end()) {
    const auto& [write, lock, cpuBefore] = before->second;
    std::printf("      before  register write %7.1f ms  records lock %7.1f ms  CPU a caller %5.1f ms\n",
                write, lock, cpuBefore);
  }
  bool sound = done == count;
  if (!sound) std::printf("  FAILED: %d of %d callers did not finish\n", count - done, count);
  sound = Check(data, count) && sound;
  fs::remove_all(data);
  return sound;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::milliseconds think{0};
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--think") == 0 && i + 1 < argc) {
      think = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (std::atoi(argv[i]) > 0) {
      counts.push_back(std::atoi(argv[i]));
    } else {
      std::fprintf(stderr, "usage: %s [--think MS] [COUNTS...]\n", argv[0]);
      return 64;
    }
  }
  if (counts.empty()) counts = {1, 16, 64, 128};
  if (think.count() > 0) {
    std::printf("Callers applying at once, %lld ms of thinking between answers:\n",
                static_cast<long long>(think.count()));
  } else {
    std::printf("Callers applying at once, answering back to back (no thinking, the harshest "
                "case):\n");
  }
  bool sound = true;
  for (const int count : counts) sound = Batch(count, think) && sound;
  return sound ? 0 : 1;
}
