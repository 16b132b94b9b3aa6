#include "platform/linux/posix/spawn.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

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

// Every signal back to what a program expects (the door ignores broken pipes
// and handles the call's signals; a handler of the door's must never run in
// the child, and an ignored signal would stay ignored past exec).
void DefaultSignals() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &defaults, nullptr);
  }
}

// The descriptor a name in /proc/self/fd stands for; -1 for another name.
int DescriptorNamed(const char* name) {
  int fd = 0;
  if (*name == '\0') return -1;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || fd > (INT_MAX - 9) / 10) return -1;
    fd = fd * 10 + (*name - '0');
  }
  return fd;
}

}  // namespace

void CloseOnExecFromThree() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Before Linux 5.9 there is no close_range, and before 5.11 it does not
  // take the close-on-exec flag: each open descriptor is marked instead, as
  // /proc lists them (read without allocating: this runs between fork and
  // exec), else every number up to the limit.
  UniqueFd list(open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (list.valid()) {
    alignas(dirent64) char buffer[4096];
    ssize_t got;
    while ((got = getdents64(list.get(), buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        const int fd = DescriptorNamed(entry->d_name);
        if (fd > 2 && fd != list.get()) fcntl(fd, F_SETFD, FD_CLOEXEC);
        at += entry->d_reclen;
      }
    }
    if (got == 0) return;
  }
  rlimit limit{};
  rlim_t last = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) last = limit.rlim_cur;
  if (last == RLIM_INFINITY || last > (rlim_t{1} << 20)) last = rlim_t{1} << 20;
  for (int fd = 3; static_cast<rlim_t>(fd) < last; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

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
  const char* program = setup.program.empty() ? args[0] : setup.program.c_str();

  // The child reports a failed exec through this pipe; it closes unused on success.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  UniqueFd reportRead(report[0]);
  UniqueFd reportWrite(report[1]);

  // Every signal is held from before the fork until the child has its own
  // dispositions, as tmux starts its jobs: a signal in between would run a
  // handler of the door's in the child (which writes to the door's wake),
  // and a stop signal from a terminal change below would stop the child.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t child = fork();
  if (child != 0) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (child < 0) return -1;
  if (child == 0) {
    DefaultSignals();
    int wanted[3] = {setup.stdio.in, setup.stdio.out, setup.stdio.err};
    if (setup.newSession) {
      setsid();
      if (setup.controllingTerminal >= 0) {
        ioctl(setup.controllingTerminal, TIOCSCTTY, 0);
        wanted[0] = wanted[1] = wanted[2] = setup.controllingTerminal;
      }
    } else if (setup.newProcessGroup) {
      setpgid(0, 0);
    }
    for (int target = 0; target < 3; ++target) {
      if (wanted[target] >= 0 && wanted[target] != target) dup2(wanted[target], target);
    }
    if (setup.closeOtherDescriptors) {
      CloseOnExecFromThree();
      if (setup.keepDescriptor > 2) fcntl(setup.keepDescriptor, F_SETFD, 0);
    }
    if (!setup.workingDirectory.empty() && chdir(setup.workingDirectory.c_str()) != 0) {
      ReportAndExit(reportWrite.get(), SpawnFailure::kWorkingDirectory);
    }
    // The door may block signals; the program must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setup.environment != nullptr) {
      execvpe(program, args.data(), setup.environment);
    } else {
      execvp(program, args.data());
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
