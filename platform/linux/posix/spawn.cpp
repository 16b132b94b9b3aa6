#include "platform/linux/posix/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/posix/unique_fd.h"

namespace kestra {

namespace {
// What a child that could not start tells the door through its pipe.
struct StartReport {
  SpawnFailure step = SpawnFailure::kNone;
  int error = 0;
};

[[noreturn]] void ReportAndExit(int pipe, SpawnFailure step) {
  const StartReport report{step, errno};
  ssize_t ignored = write(pipe, &report, sizeof report);
  (void)ignored;
  _exit(127);
}
}  // namespace

pid_t SpawnChild(const std::vector<std::string>& argv, const ChildSetup& setup,
                 SpawnFailure* failure) {
  if (failure != nullptr) *failure = SpawnFailure::kStart;
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  // Everything the child needs is built before the fork.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The child reports a failed exec through this pipe; it closes unused on success.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  UniqueFd reportRead(report[0]);
  UniqueFd reportWrite(report[1]);

  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int wanted[3] = {setup.stdio.in, setup.stdio.out, setup.stdio.err};
    if (setup.newSession) {
      setsid();
      if (setup.controllingTerminal >= 0) {
        ioctl(setup.controllingTerminal, TIOCSCTTY, 0);
        wanted[0] = wanted[1] = wanted[2] = setup.controllingTerminal;
      }
    } else if (setup.newProcessGroup) {
      setpgid(0, 0);
      if (setup.foregroundTerminal >= 0) {
        // Taken from the background: SIGTTOU would stop the child (blocked
        // here; the mask is cleared below).
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGTTOU);
        sigprocmask(SIG_BLOCK, &stop, nullptr);
        tcsetpgrp(setup.foregroundTerminal, getpid());
      }
    }
    for (int target = 0; target < 3; ++target) {
      if (wanted[target] >= 0 && wanted[target] != target) dup2(wanted[target], target);
    }
    // The door ignores broken pipes and may block signals; the child must not.
    for (int sig :
         {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) {
      signal(sig, SIG_DFL);
    }
    if (setup.closeOtherDescriptors) {
      close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      if (setup.keepDescriptor > 2) fcntl(setup.keepDescriptor, F_SETFD, 0);
    }
    if (!setup.workingDirectory.empty() && chdir(setup.workingDirectory.c_str()) != 0) {
      ReportAndExit(reportWrite.get(), SpawnFailure::kWorkingDirectory);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.environment != nullptr) {
      execvpe(args[0], args.data(), setup.environment);
    } else {
      execvp(args[0], args.data());
    }
    ReportAndExit(reportWrite.get(), SpawnFailure::kStart);
  }
  // Also from this side, so that no signal sent to the group can miss it.
  if (setup.newProcessGroup && !setup.newSession) setpgid(child, child);
  reportWrite.reset();
  StartReport started;
  ssize_t got;
  do {
    got = read(reportRead.get(), &started, sizeof started);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (failure != nullptr) *failure = started.step;
    errno = started.error;
    return -1;
  }
  if (failure != nullptr) *failure = SpawnFailure::kNone;
  return child;
}

}  // namespace kestra
