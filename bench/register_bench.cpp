// The register's cost, as calls and the sysop meet it.
//
// Usage: register_bench KESTRA_BINARY SOURCE_DIR [CALLS]
//
// 1. The register's share of one application call: what a call does with
//    the register (the look at register-pending/ at its start, the finished
//    application with eight answers submitted, its posting recorded), each
//    step opening the register as a call does, CALLS times (200 by default)
//    in a register on the disk of the temporary directory. Reported: the
//    processor time a call (user + system, median and slowest) against the
//    goal of 2 ms, and the wall time, which the disk's sync of each commit
//    makes.
// 2. kestra --applications over 10,000 applications (eight answers each): the
//    built program run in a door directory as a sysop runs it, its output
//    thrown away; the median wall time of 5 runs, as a table and as --json,
//    against the goal of 100 ms.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/forms/application_record.h"
#include "app/register/call_register.h"
#include "platform/register.h"

namespace {

namespace fs = std::filesystem;

double CpuMilliseconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

kestra::ApplicationRecord Record(int call) {
  kestra::ApplicationRecord record;
  record.id = "20270104T120000Z-" + std::to_string(call) + "-1-benchmrk";
  record.caller = "Caller " + std::to_string(call);
  record.userNumber = std::to_string(call);
  record.handle = "caller" + std::to_string(call);
  record.bbs = "Bench BBS";
  record.node = 1 + call % 16;
  record.formNumber = 1;
  record.form = "Membership";
  record.startedAt = std::time(nullptr) - 300;
  record.finishedAt = std::time(nullptr);
  for (int i = 1; i <= 8; ++i) {
    record.answers.push_back({i, "Question number " + std::to_string(i) + " of the form?",
                              "An answer of a few words, number " + std::to_string(i)});
  }
  return record;
}

void ShareOfACall(const fs::path& data, int calls) {
  std::vector<double> cpu;
  std::vector<double> wall;
  int lost = 0;
  for (int call = 0; call < calls; ++call) {
    const kestra::ApplicationRecord record = Record(call);
    const double cpuBefore = CpuMilliseconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    kestra::AddPendingToRegister(data.string(), "door");
    if (!kestra::RegisterApplication(data.string(), record, nullptr)) ++lost;
    kestra::RegisterPosting(data.string(), record.id, true, "tool exit 0", "door", nullptr);
    cpu.push_back(CpuMilliseconds() - cpuBefore);
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             wallBefore)
                       .count());
  }
  std::printf("The register's share of one application call (%d calls):\n", calls);
  std::printf("  processor time  median %.3f ms, slowest %.3f ms   (goal: under 2 ms)\n",
              Median(cpu), *std::max_element(cpu.begin(), cpu.end()));
  std::printf("  wall time       median %.3f ms, slowest %.3f ms   (the disk's syncs)\n",
              Median(wall), *std::max_element(wall.begin(), wall.end()));
  if (lost > 0) std::printf("  %d applications went to register-pending/ instead\n", lost);
  std::printf("  for scale: a whole call is under 50 ms of processor time (bench/whole_call.sh)\n");
}

// 10,000 applications written straight through the register's own API, in a
// register that then stands in the door directory.
void Fill(const fs::path& data, int count) {
  kestra::Result<kestra::Register> reg = kestra::Register::Open(data.string());
  if (!reg) {
    std::fprintf(stderr, "register: %s\n", reg.failure().text.c_str());
    std::exit(1);
  }
  for (int i = 0; i < count; ++i) {
    kestra::RegisteredApplication application = kestra::RegisteredOf(Record(100000 + i));
    application.finishedAt -= i * 60;
    reg->Submit(application);
    if (i % 3 == 1) reg->Decide(application.id, kestra::ApplicationState::kAccepted, "Welcome", "sysop");
  }
}

double RunMilliseconds(const std::string& command) {
  const auto before = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  if (status != 0) std::fprintf(stderr, "%s: exit %d\n", command.c_str(), status);
  return ms;
}

void ListingOf(const std::string& program, const fs::path& door, int count) {
  for (const char* words : {"--applications", "--applications --json"}) {
    const std::string command =
        "cd '" + door.string() + "' && '" + program + "' " + words + " >/dev/null";
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) times.push_back(RunMilliseconds(command));
    std::printf("  kestra %-22s median %.1f ms, slowest %.1f ms   (goal: under 100 ms)\n", words,
                Median(times), *std::max_element(times.begin(), times.end()));
  }
  (void)count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s KESTRA_BINARY SOURCE_DIR [CALLS]\n", argv[0]);
    return 64;
  }
  const std::string program = fs::absolute(argv[1]).string();
  const fs::path source = argv[2];
  const int calls = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
  std::string pattern = (fs::temp_directory_path() / "kestra-register-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path scratch = pattern;

  fs::create_directory(scratch / "calls");
  ShareOfACall(scratch / "calls", calls);

  constexpr int kApplications = 10000;
  const fs::path door = scratch / "door";
  fs::copy(source / "examples", door, fs::copy_options::recursive);
  const auto fillStart = std::chrono::steady_clock::now();
  Fill(door, kApplications);
  std::printf("\nkestra --applications over %d applications (filled in %.1f s):\n", kApplications,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - fillStart).count());
  ListingOf(program, door, kApplications);
  fs::remove_all(scratch);
  return 0;
}
