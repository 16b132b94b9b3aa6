#include "platform/linux/process/shell_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/posix/spawn.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/process/child_process.h"

namespace kestra {

namespace {

// The shell's terminal: the door's end never blocks and is not inherited;
// the shell's end reaches the shell only as its controlling terminal.
bool OpenShellTerminal(const ShellTerminalSettings& settings, UniqueFd& master, UniqueFd& slave) {
  int masterFd = -1;
  int slaveFd = -1;
  winsize window = settings.window;
  termios modes{};
  if (settings.modes) modes = *settings.modes;
  if (::openpty(&masterFd, &slaveFd, nullptr, settings.modes ? &modes : nullptr, &window) != 0) {
    return false;
  }
  master.reset(masterFd);
  slave.reset(slaveFd);
  ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(slave.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  return true;
}

enum class Screen { kOpen, kClosed, kSysopGone };

// Hands the sysop what the shell has written so far. kClosed once no
// program holds the shell's terminal any more (EIO).
Screen RelayScreen(int master, ShellSysop& sysop) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      if (!sysop.Show(std::string_view(buffer, static_cast<std::size_t>(n)))) {
        return Screen::kSysopGone;
      }
      if (sysop.Backlogged()) return Screen::kOpen;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Screen::kOpen;
    return Screen::kClosed;
  }
}

bool SameSize(const winsize& a, const winsize& b) {
  return a.ws_row == b.ws_row && a.ws_col == b.ws_col;
}

}  // namespace

CommandResult RunShellOnItsOwnTerminal(const ShellTerminalSettings& settings, ShellSysop& sysop,
                                       const std::function<bool()>& stop, const SignalWake* wake) {
  UniqueFd master;
  UniqueFd slave;
  if (!OpenShellTerminal(settings, master, slave)) return {};
  std::vector<std::string> environment = settings.environment;
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  ChildSetup setup;
  setup.newSession = true;
  setup.controllingTerminal = slave.get();
  setup.closeOtherDescriptors = true;
  if (!environment.empty()) setup.environment = envp.data();
  const pid_t child = SpawnChild({settings.shell}, setup);
  slave.reset();
  if (child < 0) return {};

  // Readable once the shell has ended, so the relay wakes at once even when
  // a program the shell left behind still holds its terminal.
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  winsize window = settings.window;
  std::string toShell;
  Screen screen = Screen::kOpen;
  bool callOver = false;
  int status = 0;
  for (;;) {
    if (stop && stop()) {
      callOver = true;
      break;
    }
    if (const std::optional<winsize> now = sysop.Window(); now && !SameSize(*now, window)) {
      window = *now;
      ::ioctl(master.get(), TIOCSWINSZ, &window);  // the shell's programs get SIGWINCH
    }
    std::vector<pollfd> fds;
    short wanted = 0;
    if (screen == Screen::kOpen && !sysop.Backlogged()) wanted |= POLLIN;
    if (screen == Screen::kOpen && !toShell.empty()) wanted |= POLLOUT;
    fds.push_back({wanted != 0 ? master.get() : -1, wanted, 0});
    fds.push_back({ended.get(), POLLIN, 0});
    sysop.AddPollFds(fds);
    PollOrWake(wake, fds.data(), fds.size(), 100);

    if (screen == Screen::kOpen && !sysop.Backlogged()) screen = RelayScreen(master.get(), sysop);
    if (screen == Screen::kSysopGone || !sysop.TakeKeys(toShell)) break;
    if (screen == Screen::kOpen && !toShell.empty()) {
      const ssize_t n = ::write(master.get(), toShell.data(), toShell.size());
      if (n > 0) toShell.erase(0, static_cast<std::size_t>(n));
    }
    if (!sysop.Flush()) break;
    if (::waitpid(child, &status, WNOHANG) == child) {
      // Its last words (the echo of "exit", say) still go to the sysop.
      if (screen == Screen::kOpen) RelayScreen(master.get(), sysop);
      sysop.Flush();
      return FromWaitStatus(status);
    }
  }
  // The sysop went or the call is over: the shell's terminal hangs up, and
  // the shell's process group is ended with it.
  master.reset();
  status = EndProcessGroup(child, SIGHUP);
  if (callOver) return {CommandResult::End::kCarrierLost, -1};
  return FromWaitStatus(status);
}

}  // namespace kestra
