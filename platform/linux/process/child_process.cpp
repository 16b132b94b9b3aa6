#include "platform/linux/process/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/commands.h"
#include "platform/linux/host.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/process/posting_waiter.h"
#include "platform/linux/posix/write_all.h"

namespace kestra {

std::string CommandShell() {
  const char* comspec = std::getenv("COMSPEC");
  return comspec != nullptr && *comspec != '\0' ? comspec : "/bin/sh";
}

std::string InteractiveShell() {
  for (const char* name : {"COMSPEC", "SHELL"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/bin/sh";
}

ChildWatch CommandWatch(const CommandRequest& request) {
  ChildWatch watch;
  watch.environment = request.environment;
  watch.timeoutSeconds = request.timeoutSeconds;
  watch.workingDirectory = request.workingDirectory;
  watch.inheritedDescriptor = request.inheritedDescriptor;
  watch.stop = [endOnCarrierLoss = request.endOnCarrierLoss] {
    return CallEndedFor(endOnCarrierLoss, false);
  };
  return watch;
}

CommandResult HostRunCommand(const CommandRequest& request) {
  ChildWatch watch = CommandWatch(request);
  if (request.commandLine.empty()) {
    watch.endSignal = SIGHUP;
    return RunChildProgram({InteractiveShell()}, {}, watch);
  }
  return RunChildProgram({CommandShell(), "-c", request.commandLine}, {}, watch);
}

std::optional<CommandResult::End> CallEndedFor(bool endOnCarrierLoss, bool carrierLost) {
  if (TerminateSignalled()) return CommandResult::End::kTerminated;
  if (endOnCarrierLoss && (carrierLost || HangupSignalled())) {
    return CommandResult::End::kCarrierLost;
  }
  return std::nullopt;
}

namespace {

using Clock = std::chrono::steady_clock;

// The door's environment with the request's NAME=VALUE entries in place of
// any of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& added) {
  std::vector<std::string> environment;
  const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string existing = *entry;
    const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& a) {
      return name(a) == name(existing);
    });
    if (!replaced) environment.push_back(existing);
  }
  environment.insert(environment.end(), added.begin(), added.end());
  return environment;
}

// True once the leader has ended; it is left unreaped, so its group id
// cannot pass to another process while the rest of the group is ended.
bool LeaderEnded(pid_t leader, std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;  // nothing left to wait for
    }
    if (info.si_pid == leader) return true;
    if (Clock::now() >= until) return false;
    usleep(20 * 1000);
  }
}

int ReapChild(pid_t child) {
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return status;
}

// The last of what a child wrote, read as it comes and passed on.
class WordsKept {
 public:
  static constexpr int kPassOnWaitMilliseconds = 100;

  WordsKept(int fd, int passOn) : fd_(fd), passOn_(passOn) {}

  int Fd() const { return open_ ? fd_ : -1; }

  // Everything the pipe holds now, without waiting.
  void Take() {
    char chunk[4096];
    while (open_ && fd_ >= 0) {
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        open_ = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        return;
      }
      // A screen that takes nothing (a sysop's Ctrl+S) must not stop the
      // wait and with it the time-out: what it cannot take now is only kept.
      if (passOn_ >= 0 && WaitWritable(passOn_, kPassOnWaitMilliseconds)) {
        WriteAll(passOn_, std::string_view(chunk, static_cast<std::size_t>(got)));
      }
      text_.append(chunk, static_cast<std::size_t>(got));
      if (text_.size() > 2 * CommandResult::kMostWords) {
        text_.erase(0, text_.size() - CommandResult::kMostWords);
        cut_ = true;
      }
    }
  }

  // The last kMostWords bytes; when that cut a line, from the next one.
  std::string Text() const {
    std::string text = text_;
    bool cut = cut_;
    if (text.size() > CommandResult::kMostWords) {
      text.erase(0, text.size() - CommandResult::kMostWords);
      cut = true;
    }
    if (cut) {
      const std::size_t line = text.find('\n');
      text.erase(0, line == std::string::npos ? 0 : line + 1);
    }
    return text;
  }

 private:
  int fd_;
  int passOn_;
  bool open_ = true;
  bool cut_ = false;
  std::string text_;
};

}  // namespace

CommandResult FromWaitStatus(int status) {
  if (WIFEXITED(status)) return {CommandResult::End::kExited, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {CommandResult::End::kKilled, WTERMSIG(status)};
  return {CommandResult::End::kNotStarted, -1};
}

int EndProcessGroup(pid_t leader, int endSignal) {
  kill(-leader, endSignal);
  kill(-leader, SIGCONT);  // a stopped job would never see the signal
  constexpr std::chrono::milliseconds kGrace{1500};
  LeaderEnded(leader, kGrace);
  kill(-leader, SIGKILL);  // whatever of the group is still there
  return ReapChild(leader);
}

CommandResult RunChildProgram(const std::vector<std::string>& argv, const ChildStdio& stdio,
                              const ChildWatch& watch) {
  CommandResult result;
  // Not even started when the BBS has already asked for the node back.
  if (watch.stop) {
    if (const auto why = watch.stop(); why == CommandResult::End::kTerminated) {
      result.end = *why;
      return result;
    }
  }
  std::vector<std::string> environment = ChildEnvironment(watch.environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // SIGINT and SIGQUIT are not ignored while the program runs: it runs in a
  // process group of its own, which the door ends with everything it
  // started, and one sent to the door asks it to stop as SIGTERM does.
  ChildSetup setup;
  setup.stdio = stdio;
  setup.newProcessGroup = true;
  setup.environment = envp.data();
  setup.closeOtherDescriptors = true;
  setup.keepDescriptor = watch.inheritedDescriptor;
  setup.workingDirectory = watch.workingDirectory;
  setup.newSession = watch.ownSession;
  setup.program = watch.program;
  // The kept words come through a pipe of the door's; they go on to where
  // standard error would have gone.
  UniqueFd wordsRead, wordsWrite;
  int passOn = -1;
  if (watch.keepWords) {
    int words[2];
    if (pipe2(words, O_CLOEXEC) == 0) {
      wordsRead.reset(words[0]);
      wordsWrite.reset(words[1]);
      fcntl(wordsRead.get(), F_SETFL, O_NONBLOCK);
      passOn = stdio.err >= 0 ? stdio.err : STDERR_FILENO;
      setup.stdio.err = wordsWrite.get();
      if (watch.wordsOfOutput) setup.stdio.out = wordsWrite.get();
    }
  }
  SpawnFailure failure = SpawnFailure::kNone;
  const pid_t child = SpawnChild(argv, setup, &failure);
  wordsWrite.reset();
  if (failure == SpawnFailure::kWorkingDirectory) result.end = CommandResult::End::kNoDirectory;
  if (child > 0) {
    if (watch.started) watch.started(child);
    result = WaitForChild(child, watch, wordsRead.get(), passOn);
  }
  return result;
}

CommandResult WaitForChild(pid_t child, const ChildWatch& watch, int wordsFd, int passOn) {
  // A descriptor that becomes readable when the child ends, so the wait
  // wakes at once; without one, the wait looks every tenth of a second.
  const UniqueFd ended(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
  const auto deadline = Clock::now() + std::chrono::seconds(watch.timeoutSeconds);
  CommandResult result;
  WordsKept words(wordsFd, passOn);
  for (;;) {
    words.Take();
    int status = 0;
    const pid_t waited = waitpid(child, &status, WNOHANG);
    if (waited == child) {
      result = FromWaitStatus(status);
      break;
    }
    if (waited < 0 && errno != EINTR) break;  // not ours to wait for: not started
    std::optional<CommandResult::End> why;
    if (watch.stop) why = watch.stop();
    if (!why && watch.timeoutSeconds > 0 && Clock::now() >= deadline) {
      why = CommandResult::End::kTimedOut;
    }
    if (why) {
      const int endSignal = *why == CommandResult::End::kTimedOut ? SIGTERM : watch.endSignal;
      EndProcessGroup(child, endSignal);
      result = {*why, -1};
      break;
    }
    // The wake ends the poll when a signal lands, even between stop's answer
    // and the poll, so the BBS's SIGTERM is seen at once.
    pollfd waits[2] = {{ended.get(), POLLIN, 0}, {words.Fd(), POLLIN, 0}};
    PollOrWake(watch.wake, waits, words.Fd() >= 0 ? 2 : 1, 100);
  }
  // What is still in the pipe; a process the child left behind may hold it
  // open, so nothing more is waited for.
  words.Take();
  result.words = words.Text();
  return result;
}

}  // namespace kestra

namespace kestra {

CommandResult RunCommandOnOwnOutput(const CommandRequest& request) {
  const UniqueFd nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const ChildStdio stdio{nothing.get(), -1, -1};
  if (!request.postedEntry.empty()) {
    return RunThroughWaiter(request, stdio, CommandWatch(request), false);
  }
  ChildWatch watch = CommandWatch(request);
  watch.keepWords = true;
  return RunChildProgram({CommandShell(), "-c", request.commandLine}, stdio, watch);
}

}  // namespace kestra
