#include "platform/dos_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/codec/ascii_case.h"
#include "platform/linux/host.h"
#include "platform/linux/host_internal.h"

namespace kestra {

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// The names in a directory other than "." and "..", sorted so that a choice
// between names differing only in case is always the same one.
std::vector<std::string> DirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Join(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// DOS wildcards over one name, case ignored: "?" one character, "*" any run.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// DOS lets "NAME.*" (and so "*.*") find a name that has no extension at all.
bool DosMaskMatch(std::string_view mask, std::string_view name) {
  if (WildcardMatch(mask, name)) return true;
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return WildcardMatch(mask.substr(0, mask.size() - 2), name);
  }
  return false;
}

}  // namespace

std::string HostPath(std::string_view dosPath) {
  std::string path(dosPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || Exists(path)) return path;
  // A DOS drive ("E:") names nothing on this host unless an entry of that name
  // exists: the path goes on from the root ("E:\DOORS") or from the current
  // directory ("E:DOORS").
  if (HasDrive(path)) {
    const std::string head = path.substr(0, path.find('/'));
    const std::vector<std::string> names = DirectoryNames(".");
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& name) { return SameIgnoringCase(name, head); })) {
      path.erase(0, 2);
      if (path.empty()) return ".";
      if (Exists(path)) return path;
    }
  }

  std::string result = path.front() == '/' ? "/" : "";
  bool matching = true;  // false once a component named nothing: the rest is new
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string chosen = component;
    if (matching && component != "." && component != ".." && !Exists(Join(result, component))) {
      const std::vector<std::string> names = DirectoryNames(result);
      const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
        return SameIgnoringCase(name, component);
      });
      if (found != names.end()) {
        chosen = *found;
      } else {
        matching = false;
      }
    }
    result = Join(result, chosen);
  }
  if (path.back() == '/' && !result.empty() && result.back() != '/') result += '/';
  return result;
}

bool HostFileExists(const std::string& pattern) {
  std::string path = pattern;
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t slash = path.rfind('/');
  const std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
  if (mask.empty()) return false;
  if (mask.find_first_of("?*") == std::string::npos) return IsRegularFile(HostPath(path));

  std::string directory;
  if (slash != std::string::npos) {
    directory = HostPath(path.substr(0, slash + 1));
    if (directory.empty()) directory = "/";
  }
  for (const std::string& name : DirectoryNames(directory)) {
    if (DosMaskMatch(mask, name) && IsRegularFile(Join(directory, name))) return true;
  }
  return false;
}

bool HostChangeDirectory(const std::string& path) {
  if (path.empty()) return false;
  return chdir(HostPath(path).c_str()) == 0;
}

std::string HostProgramPath() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return "";
  path.resize(static_cast<std::size_t>(length));
  // A program upgraded while it runs still names its old file, so marked.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::string HostCurrentDirectory() {
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) return "";
  std::string path = here;
  std::free(here);
  return path;
}

bool HostRemoveFile(const std::string& hostPath) {
  return std::remove(hostPath.c_str()) == 0;
}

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

CommandResult HostRunCommand(const CommandRequest& request) {
  ChildWatch watch;
  watch.environment = request.environment;
  watch.timeoutSeconds = request.timeoutSeconds;
  watch.stop = [&request] { return CallEndedFor(request.endOnCarrierLoss, false); };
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

CommandResult FromWaitStatus(int status) {
  if (WIFEXITED(status)) return {CommandResult::End::kExited, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return {CommandResult::End::kKilled, WTERMSIG(status)};
  return {CommandResult::End::kNotStarted, -1};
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

// A terminal's foreground taken or given back without the door being stopped
// for touching its terminal from the background.
void SetForeground(int terminal, pid_t group) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &old);
  tcsetpgrp(terminal, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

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

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction oldInterrupt {
  }, oldQuit{};
  sigaction(SIGINT, &ignore, &oldInterrupt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  ChildSetup setup;
  setup.stdio = stdio;
  setup.newProcessGroup = true;
  setup.foregroundTerminal = watch.foregroundTerminal;
  setup.environment = envp.data();
  const pid_t child = SpawnChild(argv, setup);
  if (child > 0) {
    if (watch.foregroundTerminal >= 0) SetForeground(watch.foregroundTerminal, child);
    result = WaitForChild(child, watch);
    if (watch.foregroundTerminal >= 0) SetForeground(watch.foregroundTerminal, getpgrp());
  }
  sigaction(SIGINT, &oldInterrupt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
}

CommandResult WaitForChild(pid_t child, const ChildWatch& watch) {
  // A descriptor that becomes readable when the child ends, so the wait
  // wakes at once; without one, the wait looks every tenth of a second.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  const auto deadline = Clock::now() + std::chrono::seconds(watch.timeoutSeconds);
  CommandResult result;
  for (;;) {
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
    // Signals interrupt the poll (the door's handlers do not restart), so the
    // BBS's SIGTERM is seen at once.
    pollfd wake{ended, POLLIN, 0};
    poll(&wake, ended >= 0 ? 1 : 0, 100);
  }
  if (ended >= 0) close(ended);
  return result;
}

}  // namespace kestra
