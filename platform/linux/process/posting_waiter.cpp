#include "platform/linux/process/posting_waiter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/posix/write_all.h"

namespace kestra {

namespace {

// The door's own program, even when its file was replaced or removed since
// it started (a package upgrade during a call).
constexpr const char* kOwnProgram = "/proc/self/exe";
// How much longer than the tool's time-out the door gives its waiter: it
// ends the tool itself, and the door ends a waiter that does not.
constexpr std::int32_t kWaiterGraceSeconds = 15;

bool ToNumber(std::string_view text, long long& number) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && at == end && !text.empty();
}

// The report, on the waiter's standard output: "tool PID\n" once the tool
// runs, then "end END STATUS ENTRY\n" and two counted texts, the entry's
// failure and the tool's words: "N\n" and N bytes each.
bool Report(const std::string& text) {
  return WriteAll(STDOUT_FILENO, text).end == WriteResult::End::kDone;
}

std::string Counted(const std::string& text) {
  return std::to_string(text.size()) + "\n" + text;
}

// Reads one "N\n" and N bytes from text at at; false when it is not there.
bool ReadCounted(const std::string& text, std::size_t& at, std::string& out) {
  const std::size_t line = text.find('\n', at);
  long long size = 0;
  if (line == std::string::npos || !ToNumber(std::string_view(text).substr(at, line - at), size) ||
      size < 0 || text.size() - (line + 1) < static_cast<std::size_t>(size)) {
    return false;
  }
  out = text.substr(line + 1, static_cast<std::size_t>(size));
  at = line + 1 + static_cast<std::size_t>(size);
  return true;
}

struct ReadReport {
  pid_t tool = -1;
  std::optional<CommandResult> ended;
};

ReadReport ParseReport(const std::string& text) {
  ReadReport report;
  std::size_t at = 0;
  for (std::size_t line; (line = text.find('\n', at)) != std::string::npos;) {
    const std::string_view words = std::string_view(text).substr(at, line - at);
    at = line + 1;
    long long pid = 0;
    if (words.starts_with("tool ") && ToNumber(words.substr(5), pid)) {
      report.tool = static_cast<pid_t>(pid);
      continue;
    }
    if (!words.starts_with("end ")) return report;
    long long end = 0, status = 0, entry = 0;
    const std::string_view rest = words.substr(4);
    const std::size_t first = rest.find(' '), second = rest.rfind(' ');
    if (first == second || !ToNumber(rest.substr(0, first), end) ||
        !ToNumber(rest.substr(first + 1, second - first - 1), status) ||
        !ToNumber(rest.substr(second + 1), entry) || end < 0 ||
        end > static_cast<long long>(CommandResult::End::kNoDirectory) || entry < 0 ||
        entry > static_cast<long long>(CommandResult::Entry::kNotRemoved)) {
      return report;
    }
    CommandResult result;
    result.end = static_cast<CommandResult::End>(end);
    result.status = static_cast<int>(status);
    result.entry = static_cast<CommandResult::Entry>(entry);
    if (ReadCounted(text, at, result.entryFailure) && ReadCounted(text, at, result.words)) {
      report.ended = result;
    }
    return report;
  }
  return report;
}

}  // namespace

std::vector<std::string> WaiterArguments(const WaiterOrders& orders) {
  return {kPostWaiterWord,
          orders.entry,
          std::to_string(orders.lockDescriptor),
          std::to_string(orders.timeoutSeconds),
          orders.workingDirectory,
          orders.wordsOfOutput ? "1" : "0",
          orders.commandLine};
}

std::optional<WaiterOrders> ReadWaiterOrders(const std::vector<std::string>& arguments) {
  long long lock = 0, timeout = 0;
  if (arguments.size() != 6 || arguments[0].empty() || arguments[0][0] != '/' ||
      !ToNumber(arguments[1], lock) || lock < 3 || !ToNumber(arguments[2], timeout) ||
      timeout < 0 || timeout > INT32_MAX || (arguments[4] != "0" && arguments[4] != "1")) {
    return std::nullopt;
  }
  struct stat info {};
  if (fstat(static_cast<int>(lock), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return WaiterOrders{.entry = arguments[0],
                      .lockDescriptor = static_cast<int>(lock),
                      .timeoutSeconds = static_cast<std::int32_t>(timeout),
                      .workingDirectory = arguments[3],
                      .wordsOfOutput = arguments[4] == "1",
                      .commandLine = arguments[5]};
}

bool ReportToolStarted(pid_t tool) {
  return Report("tool " + std::to_string(tool) + "\n");
}

bool ReportToolEnded(const CommandResult& result) {
  return Report("end " + std::to_string(static_cast<int>(result.end)) + " " +
                std::to_string(result.status) + " " +
                std::to_string(static_cast<int>(result.entry)) + "\n" +
                Counted(result.entryFailure) + Counted(result.words));
}

CommandResult RunWaitersTool(const WaiterOrders& orders, const SignalWake& wake) {
  ChildWatch watch;
  watch.timeoutSeconds = orders.timeoutSeconds;
  watch.workingDirectory = orders.workingDirectory;
  watch.inheritedDescriptor = orders.lockDescriptor;
  watch.stop = [] { return CallEndedFor(false, false); };
  watch.wake = &wake;
  watch.keepWords = true;
  watch.wordsOfOutput = orders.wordsOfOutput;
  watch.started = [](pid_t tool) { ReportToolStarted(tool); };
  // Never the waiter's own output, which is its report to the door.
  const ChildStdio stdio{-1, STDERR_FILENO, STDERR_FILENO};
  return RunChildProgram({CommandShell(), "-c", orders.commandLine}, stdio, watch);
}

CommandResult RunThroughWaiter(const CommandRequest& request, const ChildStdio& stdio,
                               const ChildWatch& given, bool wordsOfOutput) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  UniqueFd reportRead(ends[0]);
  UniqueFd reportWrite(ends[1]);
  fcntl(reportRead.get(), F_SETFL, O_NONBLOCK);

  const WaiterOrders orders{.entry = request.postedEntry,
                            .lockDescriptor = request.inheritedDescriptor,
                            .timeoutSeconds = request.timeoutSeconds,
                            .workingDirectory = request.workingDirectory,
                            .wordsOfOutput = wordsOfOutput,
                            .commandLine = request.commandLine};
  std::vector<std::string> argv = WaiterArguments(orders);
  // This very program runs, even one replaced on disk meanwhile; the sysop
  // sees it in ps under the door's own path.
  const std::string shownAs = HostProgramPath();
  argv.insert(argv.begin(), shownAs.empty() ? "kestra" : shownAs);

  ChildWatch watch = given;
  watch.program = kOwnProgram;
  watch.ownSession = true;
  watch.workingDirectory.clear();  // the tool's, which the waiter sets
  watch.timeoutSeconds =
      request.timeoutSeconds > 0 ? request.timeoutSeconds + kWaiterGraceSeconds : 0;
  watch.keepWords = false;
  watch.started = nullptr;
  CommandResult result =
      RunChildProgram(argv, ChildStdio{stdio.in, reportWrite.get(), stdio.err}, watch);
  reportWrite.reset();

  // All the waiter wrote is in the pipe by now; nothing more is waited for.
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(reportRead.get(), chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  const ReadReport report = ParseReport(text);
  if (report.ended) return *report.ended;
  // The waiter was ended before it could tell (the door was told to stop,
  // or it outran its time): whatever of its tool is left goes too.
  if (report.tool > 0) kill(-report.tool, SIGKILL);
  return result;
}

}  // namespace kestra
