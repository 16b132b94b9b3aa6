#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host_clock.h"
#include "platform/linux/console/console.h"
#include "platform/linux/host.h"
#include "platform/linux/posix/same_file.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/process/child_process.h"
#include "platform/linux/process/posting_waiter.h"
#include "platform/pc/bios_clock.h"
#include "platform/pc/video_ops.h"

namespace kestra {

// This clock has an arbitrary start and does not jump when the system time is set, so it suits
// measuring spans, not telling the time of day.
std::chrono::nanoseconds HostSteadyTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::int64_t HostWallMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

std::int64_t LocalMicrosecondsSinceMidnight(std::int64_t wallMicroseconds) {
  std::int64_t seconds = wallMicroseconds / 1000000;
  std::int64_t micro = wallMicroseconds % 1000000;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder: -1 gives 0 s
  // and -1 us, which becomes -1 s and 999999 us.
  if (micro < 0) {
    micro += 1000000;
    --seconds;
  }
  const time_t wall = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&wall, &local);
  // The 64-bit factor is needed because a day has 86,400,000,000 microseconds, more than an int
  // holds.
  return (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * std::int64_t{1000000} + micro;
}

namespace {

// n ticks as host time, exact to the nanosecond, for any count a 32-bit
// wait can ask (a pause of hours or days must not wrap).
std::chrono::nanoseconds TicksAsTime(std::int64_t ticks) {
  const std::int64_t scaled = ticks * 65536;  // below 2^48
  return std::chrono::seconds(scaled / 1193180) +
         std::chrono::nanoseconds(scaled % 1193180 * 1000000000 / 1193180);
}

// About one BIOS tick: a plain time slice.
constexpr std::chrono::milliseconds kIdleWait{55};
// One door second (18 ticks): how often a modem's carrier is sampled while
// the door sleeps.
constexpr std::chrono::milliseconds kCarrierSample{989};

// Standard error is the caller's when the caller is on standard input and
// output and the BBS gave it the same terminal or socket.
bool ErrorIsCallersLine(bool callerOnStdio) {
  return callerOnStdio &&
         (SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO));
}

class HostMachineImpl final : public HostMachine {
 public:
  HostMachineImpl(std::unique_ptr<Console> console, std::string keyboardName,
                  std::string shellRefusal, bool ownOutputIsSysops, const SignalWake& wake)
      : ownOutputIsSysops_(ownOutputIsSysops),
        keyboardName_(std::move(keyboardName)),
        shellRefusal_(std::move(shellRefusal)),
        wake_(wake),
        programPath_(HostProgramPath()),
        console_(std::move(console)) {
    VideoClearAll(video_);
    clock_.Place(LocalMicrosecondsSinceMidnight(HostWallMicroseconds()), HostSteadyTime());
  }
  ~HostMachineImpl() override { RestoreConsole(); }

  std::int32_t TickCount() override { return clock_.TickCount(HostSteadyTime()); }

  void WaitTicks(std::int32_t n) override {
    Render();
    // What the door printed before the pause reaches the caller during it.
    const auto end = std::chrono::steady_clock::now() + TicksAsTime(n < 0 ? -std::int64_t{n} : n);
    // A signal that ends the call ends the pause too: the node is wanted back
    // (or the caller has gone) now.
    while (!HangupSignalled()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd room{-1, POLLOUT, 0};
      if (line_ != nullptr && line_->Flush() > 0) room.fd = line_->OutputPollFd();
      PollOrWake(&wake_, &room, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    }
  }

  int DetectMultitasker() override { return 0; }

  void GiveUpTimeSlice() override { IdleWait(kIdleWait); }

  void IdleFor(std::int32_t ticks) override {
    auto idle = std::chrono::ceil<std::chrono::milliseconds>(TicksAsTime(std::max(ticks, 1)));
    if (line_ != nullptr && line_->CarrierSampled()) idle = std::min(idle, kCarrierSample);
    IdleWait(idle);
  }

  // A terminal does not report a held Alt by itself, so the answer comes from the next waiting
  // key, which is left for ReadLocalKey to take.
  bool AltHeld() override {
    const std::optional<LocalKey> key = FrontKey();
    return key && key->alt;
  }

  int ReadLocalKey() override {
    if (!console_) return 0;
    console_->ReadKeys();
    const std::optional<LocalKey> key = console_->TakeKey();
    return key ? key->code : 0;
  }

  bool LocalKeyWaiting() override { return FrontKey().has_value(); }

  std::string KeyboardName() const override { return keyboardName_; }
  std::string ShellRefusal() const override { return shellRefusal_; }

  bool KeyboardGone() override {
    return HangupSignalled() || (console_ && console_->TerminalGone());
  }

  VideoBuffer& Video() override { return video_; }

  void WriteToVideo(std::string_view text, int row, int column, std::uint8_t attribute) override {
    VideoWrite(video_, text, row, column, attribute);
  }

  void ConsoleClear() override {
    VideoClearAll(video_);
    Render();
  }

  void ConsoleCursor(int row, int column, bool visible) override {
    video_.cursorRow = row;
    video_.cursorColumn = column;
    video_.cursorVisible = visible;
    Render();
  }

  void ConsolePrint(std::string_view text) override {
    VideoPrintLine(video_, text);
    Render();
    // Outside Render, so the echo gets the text even when there is no console.
    if (echoConsoleText_) echoConsoleText_(text);
  }

  bool FileExists(const std::string& pattern) override { return HostFileExists(pattern); }
  std::string ProgramPath() const override { return programPath_; }

  bool ChangeDirectory(const std::string& path) override { return HostChangeDirectory(path); }

  CommandResult RunCommand(const CommandRequest& request) override {
    Render();
    // What the door printed last ("Wait - posting ...") goes out before the
    // command holds the door.
    if (line_ != nullptr) line_->Flush();
    // The caller's carrier is looked at through the line the door watches.
    const auto stop = [this, &request] {
      const bool carrierLost = request.endOnCarrierLoss && line_ != nullptr && line_->CarrierLost();
      return CallEndedFor(request.endOnCarrierLoss, carrierLost);
    };
    if (request.commandLine.empty()) {
      if (!console_) return {};
      const CommandResult result = console_->RunShell(
          InteractiveShell(), [&stop] { return stop().has_value(); }, &wake_);
      if (result.end == CommandResult::End::kNotStarted) return result;
      if (const auto why = stop()) return {*why, -1};
      return result;
    }
    // The command reads nothing of the caller's and writes to the sysop's screen
    // only: never onto the caller's line.
    const UniqueFd nothing(open("/dev/null", O_RDWR | O_CLOEXEC));
    ChildStdio stdio{nothing.get(), nothing.get(), nothing.get()};
    if (console_ && console_->CommandOutputFd() >= 0) {
      stdio.out = stdio.err = console_->CommandOutputFd();
    } else if (ownOutputIsSysops_) {
      stdio.out = stdio.err = -1;
    }
    ChildWatch watch = CommandWatch(request);
    watch.stop = stop;
    watch.wake = &wake_;
    // What the command writes where nobody sees it (no console) is kept
    // for the log too; its standard error always is.
    const bool unseen = stdio.out == nothing.get();
    CommandResult result;
    if (!request.postedEntry.empty()) {
      result = RunThroughWaiter(request, stdio, watch, unseen);
    } else {
      watch.keepWords = true;
      watch.wordsOfOutput = unseen;
      result = RunChildProgram({CommandShell(), "-c", request.commandLine}, stdio, watch);
    }
    if (console_) console_->RedrawAll();
    return result;
  }

  void WatchLine(HostLine* line) override { line_ = line; }

  void EchoConsoleText(std::function<void(std::string_view)> echo) override {
    echoConsoleText_ = std::move(echo);
  }

  void TellWhoIsOn(std::function<NodeSummary()> who) override {
    if (console_) console_->TellWhoIsOn(std::move(who));
  }

  void RestoreConsole() override {
    if (!console_) return;
    // Draws the last state of the buffer before the terminal is handed back.
    Render();
    console_->Restore();
  }

 private:
  // Sleeps until the caller's line or the sysop's keyboard has input, the line
  // has room for queued output, or the time is up.
  void IdleWait(std::chrono::milliseconds idle) {
    Render();
    // Once the call is ending there is nothing to wait for: the door acts on
    // it at its next look.
    if (HangupSignalled()) return;
    std::vector<int> fds;
    if (console_) console_->AddPollFds(fds);
    std::vector<pollfd> waits;
    for (int fd : fds) waits.push_back(pollfd{fd, POLLIN, 0});
    if (line_ != nullptr && line_->PollFd() >= 0) {
      waits.push_back(pollfd{line_->PollFd(), POLLIN, 0});
    }
    if (line_ != nullptr && line_->OutputPollFd() >= 0) {
      waits.push_back(pollfd{line_->OutputPollFd(), POLLOUT, 0});
    }
    auto timeout = console_ ? console_->WaitTimeout(idle) : idle;
    if (const auto due = line_ != nullptr ? line_->InputDue() : std::nullopt) {
      const auto untilDue =
          std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
      timeout = std::clamp(untilDue, std::chrono::milliseconds(0), timeout);
    }
    PollOrWake(&wake_, waits.data(), waits.size(), static_cast<int>(timeout.count()));
    if (console_) console_->ReadKeys();
  }

  void Render() {
    if (console_) console_->Render(video_);
  }

  std::optional<LocalKey> FrontKey() {
    if (!console_) return std::nullopt;
    // Fetches what has been typed since the last look, so that a fresh key counts at once.
    console_->ReadKeys();
    return console_->FrontKey();
  }

  // The door's own standard output is not the caller's: a command may write
  // there (false when the caller is on it or may be, beside a line the sysop
  // named).
  bool ownOutputIsSysops_;
  std::string keyboardName_;
  std::string shellRefusal_;
  const SignalWake& wake_;
  std::string programPath_;  // told once, at the start
  BiosClock clock_;
  VideoBuffer video_;
  std::unique_ptr<Console> console_;
  HostLine* line_ = nullptr;
  std::function<void(std::string_view)> echoConsoleText_;
};

}  // namespace

ConsoleSettings ConsoleSettingsFromEnvironment(bool callerOnStdio, bool lineNamed, bool dropFile) {
  ConsoleSettings settings;
  if (const char* console = std::getenv("KESTRA_CONSOLE")) settings.console = console;
  settings.callerOnStdio = callerOnStdio;
  settings.lineNamed = lineNamed;
  settings.dropFile = dropFile;
  return settings;
}

std::unique_ptr<HostMachine> MakeHostMachine(const ConsoleSettings& settings,
                                             const SignalWake& wake,
                                             const HostDiagnostic& diagnostic) {
  const std::string& name = settings.console;
  std::unique_ptr<ConsoleLink> link;
  std::string error;
  std::string keyboardName = "door's terminal";
  std::string shellRefusal;
  constexpr std::string_view kListen = "listen:";
  if (name == "none") {
    // headless by choice
  } else if (name.starts_with(kListen)) {
    link = MakeListeningConsoleLink(name.substr(kListen.size()), error);
    keyboardName = "attached viewer";
  } else if (!name.empty()) {
    link = TerminalLink::Open(name, error);
    keyboardName = "console";
  } else if (!settings.callerOnStdio && !settings.lineNamed && isatty(STDIN_FILENO) &&
             isatty(STDOUT_FILENO)) {
    link = std::make_unique<TerminalLink>(STDIN_FILENO, STDOUT_FILENO, false);
    // The other hot keys reach nothing of the host; the shell would hand it
    // to whoever sits at this terminal, who may be a caller.
    if (settings.dropFile)
      shellRefusal = "the sysop's shell needs KESTRA_CONSOLE in a call from a drop file";
  }
  if (!link && !error.empty()) {
    const std::string text = "console " + name + ": " + error + "; running without one";
    if (diagnostic) {
      diagnostic(text);
    } else if (!ErrorIsCallersLine(settings.callerOnStdio)) {
      PrintDiagnostic(text);
    }
  }
  std::unique_ptr<Console> console;
  if (link) console = std::make_unique<Console>(std::move(link));
  return std::make_unique<HostMachineImpl>(std::move(console), std::move(keyboardName),
                                           std::move(shellRefusal),
                                           !settings.callerOnStdio && !settings.lineNamed, wake);
}

}  // namespace kestra
