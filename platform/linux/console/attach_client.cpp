#include "platform/linux/console/attach_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/console/attach_frames.h"
#include "platform/linux/console/console.h"
#include "platform/linux/posix/connect_within.h"
#include "platform/linux/posix/raw_terminal.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/posix/unix_address.h"
#include "platform/linux/posix/write_all.h"
#include "platform/text/cp437.h"

namespace kestra {

namespace {

constexpr int kAnswerTimeoutMilliseconds = 5000;
constexpr int kListTimeoutMilliseconds = 1000;
// Far beyond a whole screen or a piece of the shell's output.
constexpr std::size_t kMaxDoorFrameBytes = 1024 * 1024;

volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gWindowChanged = 0;

void NoteStopSignal(int signalNumber) {
  gStopSignal = signalNumber;
}

void NoteWindowChange(int) {
  gWindowChanged = 1;
}

using Clock = std::chrono::steady_clock;

// The sysop's terminal is waited for as long as it takes.
bool WriteOut(int fd, std::string_view bytes) {
  return WriteAll(fd, bytes).end == WriteResult::End::kDone;
}

void Say(int fd, const std::string& line) {
  WriteOut(fd, "kestra: " + line + "\n");
}

// Connects to the door's socket, giving up at the deadline; none with the
// reason in `why` otherwise.
UniqueFd ConnectToNode(const std::string& path, Clock::time_point deadline, std::string& why) {
  sockaddr_un address;
  if (!UnixAddress(path, address)) {
    why = "socket path is empty or too long: " + path;
    return UniqueFd();
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    why = std::strerror(errno);
    return fd;
  }
  if (ConnectWithin(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address,
                    deadline) != 0) {
    const int error = errno;
    fd.reset();
    if (error == ECONNREFUSED) {
      why = "no door answers on " + path;
    } else if (error == ENOENT) {
      why = "no door listens on " + path;
    } else {
      why = path + ": " + std::strerror(error);
    }
  }
  return fd;
}

// The door's socket is given until the deadline to take what the sysop sends.
bool SendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  WriteRules rules;
  rules.socket = true;
  rules.stalled = [&](std::size_t) { return WaitWritable(fd, MillisecondsUntil(deadline)); };
  return WriteAll(fd, bytes, rules).end == WriteResult::End::kDone;
}

// Reads the door's first line; what came after it stays in `rest`.
bool ReadAnswer(int fd, Clock::time_point deadline, std::string& line, std::string& rest) {
  std::string received;
  for (;;) {
    std::size_t end = received.find('\n');
    if (end != std::string::npos) {
      line = received.substr(0, end);
      rest = received.substr(end + 1);
      return true;
    }
    if (received.size() > 512) return false;
    pollfd in{fd, POLLIN, 0};
    int ready = ::poll(&in, 1, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[512];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string TerminalType() {
  const char* term = std::getenv("TERM");
  if (term == nullptr) return "";
  std::string name = term;
  bool plain =
      !name.empty() && name.size() <= 40 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '+' || c == '-' || c == '_';
      });
  return plain ? name : "";
}

std::optional<WindowSize> TerminalWindow(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return WindowSize{size.ws_row, size.ws_col};
}

// The sysop's terminal in raw mode for as long as this lives, and the stop
// signals noted instead of ending the program, so every way out restores it.
// The door's screen is shown at the window's top-left with the hint on the
// row below it, as long as the window holds both; a smaller window shows a
// notice of the size it needs instead, and the picture comes back, asked of
// the door again, as soon as the window has been made large enough. What the
// door sends is written as it comes; nothing of it is read here.
class SysopTerminal {
 public:
  // The node's screen and the hint row below it.
  static constexpr WindowSize kNeeded{VideoBuffer::kRows + 1, VideoBuffer::kColumns};

  SysopTerminal(int inFd, int outFd) : in_(inFd), out_(outFd) {
    struct sigaction note {};
    note.sa_handler = NoteStopSignal;
    sigemptyset(&note.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &note, &previous_[i]);
    }
    struct sigaction resized {};
    resized.sa_handler = NoteWindowChange;
    sigemptyset(&resized.sa_mask);
    ::sigaction(SIGWINCH, &resized, &previousWindow_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previousPipe_);
    // The stop signals are only taken while the loop waits, so none is lost
    // between looking at the flag and waiting.
    sigset_t stops;
    sigemptyset(&stops);
    for (int signalNumber : kSignals) sigaddset(&stops, signalNumber);
    sigaddset(&stops, SIGWINCH);
    ::sigprocmask(SIG_BLOCK, &stops, &savedMask_);
    waitMask_ = savedMask_;
    for (int signalNumber : kSignals) sigdelset(&waitMask_, signalNumber);
    sigdelset(&waitMask_, SIGWINCH);
    gStopSignal = 0;
    gWindowChanged = 0;

    RawTerminal::Rules rules;
    rules.makeRaw = [](termios& settings) { ::cfmakeraw(&settings); };
    rules.enterWhen = TCSANOW;
    rules.leaveWhen = TCSADRAIN;
    raw_.Enter(in_, rules);
    window_ = TerminalWindow(out_);
  }

  ~SysopTerminal() {
    // Plain colours, the cursor shown, and the prompt below the door's screen.
    if (Small()) {
      WriteOut(out_, "\x1b[0m\x1b[?25h\x1b[H\x1b[2J");
    } else if (window_) {
      WriteOut(out_, "\x1b[0m\x1b[?25h\x1b[26;1H\x1b[K");
    } else {
      WriteOut(out_, "\x1b[0m\x1b[?25h\x1b[25;1H\r\n");
    }
    raw_.Leave();
    ::sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    ::sigaction(SIGWINCH, &previousWindow_, nullptr);
    ::sigaction(SIGPIPE, &previousPipe_, nullptr);
  }

  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;

  void ShowHint(const std::string& path) {
    // The key first: it is what a window cut short must still show.
    hint_ = "Ctrl+] detaches, the call goes on - kestra: attached to " + path;
    if (Small()) {
      ShowNotice();
    } else if (window_) {
      WriteOut(out_, "\x1b[0m\x1b[2J" + HintBelow() + "\x1b[1;1H");
    } else {
      // Nothing tells how large the terminal is: the hint first, and the
      // door's screen covers it.
      WriteOut(out_, "\x1b[0m\x1b[2J\x1b[1;1H" + hint_ + "\r\n");
    }
  }

  // Shows a frame of the door's. A whole screen clears the terminal first,
  // so the hint is put back below it, the door's cursor and colours kept.
  // In a window too small for the screen nothing is shown: the whole
  // screen is asked for again once the window is large enough.
  bool Show(const AttachFrame& frame) {
    if (Small()) return true;
    if (!WriteOut(out_, frame.bytes)) return false;
    if (frame.kind == FrameKind::kWholeScreen && window_) return WriteOut(out_, HintBelow());
    return true;
  }

  // The window was resized: the notice for a window too small; else the
  // hint at the new width, on a cleared window where the notice stood, and
  // the whole screen to be asked of the door (wantWholeScreen). While the
  // sysop's shell runs the door has no screen to send, and what the shell
  // wrote stays as the terminal kept it.
  bool Resized(bool& wantWholeScreen) {
    const bool wasSmall = Small();
    window_ = TerminalWindow(out_);
    wantWholeScreen = false;
    if (Small()) return ShowNotice();
    wantWholeScreen = true;
    if (!window_) return true;
    return WriteOut(out_, (wasSmall ? "\x1b[0m\x1b[H\x1b[2J" : "") + HintBelow());
  }

  const sigset_t* WaitMask() const { return &waitMask_; }

 private:
  bool Small() const {
    return window_ && (window_->rows < kNeeded.rows || window_->columns < kNeeded.columns);
  }

  bool ShowNotice() {
    return WriteOut(out_, "\x1b[0m\x1b[H\x1b[2J" + Console::SmallWindowNotice(*window_, kNeeded));
  }

  // The hint on the row below the door's screen, cut to the window's width so
  // that it never wraps; cleared first, since a terminal waiting to wrap at
  // the last column would clear that column's glyph after it. The cursor and
  // colours are saved around it (DECSC, DECRC).
  std::string HintBelow() const {
    const std::string saveCursor =
        "\x1b"
        "7";
    const std::string restoreCursor =
        "\x1b"
        "8";
    const int columns = window_ ? window_->columns : VideoBuffer::kColumns;
    return saveCursor + "\x1b[26;1H\x1b[0m\x1b[K" + CutToWidth(hint_, columns) + restoreCursor;
  }

  static constexpr std::array<int, 4> kSignals{SIGTERM, SIGHUP, SIGINT, SIGQUIT};

  int in_;
  int out_;
  RawTerminal raw_;
  std::optional<WindowSize> window_;  // nothing when the output is not a terminal
  std::string hint_;
  std::array<struct sigaction, 4> previous_{};
  struct sigaction previousWindow_ {};
  struct sigaction previousPipe_ {};
  sigset_t savedMask_{};
  sigset_t waitMask_{};
};

// Asks the door to attach and reads its answer; false, with the reason told
// to the sysop, when it refuses or is of another version. What the door sent
// after its answer (the first frames) stays in `rest`.
bool AskToAttach(int fd, const std::string& path, int errFd, std::string& rest) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMilliseconds);
  const std::string term = TerminalType();
  const std::string version = AttachVersion();
  std::string line;
  if (!SendAll(fd, "ATTACH " + version + (term.empty() ? "" : " " + term) + "\n", deadline) ||
      !ReadAnswer(fd, deadline, line, rest)) {
    Say(errFd, "the door at " + path + " did not answer");
    return false;
  }
  if (line == "OK " + version) return true;
  if (line == "NO unknown request") {
    // A door that knows no version word is older than the version word.
    Say(errFd, "the door at " + path + " is an older kestra and this is " + VersionText(version) +
                   ": attach with the door's own version");
  } else if (line.starts_with("NO ")) {
    Say(errFd, Cp437TextToUtf8(line.substr(3)));
  } else if (line.starts_with("OK kestra/") && line.size() < 64 &&
             std::all_of(line.begin(), line.end(), [](char c) { return c > ' ' || c == ' '; })) {
    Say(errFd, "the door at " + path + " is " + VersionText(line.substr(3)) + " and this is " +
                   VersionText(version) + ": attach with the door's own version");
  } else {
    Say(errFd, "the door at " + path + " gave an answer this program does not know");
  }
  return false;
}

enum class Ending { kDetached, kCallEnded, kStopped, kNotUnderstood };

// One attachment: the door's frames shown on the sysop's terminal and the
// sysop's keys sent to the door, until the sysop detaches, the door closes,
// or a signal stops it.
class Watch {
 public:
  Watch(int fd, int inFd, int outFd) : fd_(fd), in_(inFd), terminal_(inFd, outFd) {}

  // `first`: what the door sent right after its answer.
  Ending Run(const std::string& path, const std::string& first) {
    terminal_.ShowHint(path);
    // The sysop's terminal is gone when it takes no more.
    if (!ShowFrames(first)) return Ending::kDetached;
    for (;;) {
      if (frames_.Broken()) return Ending::kNotUnderstood;
      if (gStopSignal != 0) return Ending::kStopped;
      if (gWindowChanged != 0) {
        gWindowChanged = 0;
        if (std::optional<Ending> ending = WindowResized()) return *ending;
        continue;
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {in_, POLLIN, 0}};
      int ready = ::ppoll(fds, 2, nullptr, terminal_.WaitMask());
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Ending::kDetached;
      }
      if (fds[0].revents != 0) {
        if (std::optional<Ending> ending = FromTheDoor()) return *ending;
      }
      if (fds[1].revents != 0) {
        if (std::optional<Ending> ending = FromTheSysop()) return *ending;
      }
    }
  }

 private:
  bool ShowFrames(std::string_view bytes) {
    frames_.Feed(bytes);
    while (std::optional<AttachFrame> frame = frames_.Next()) {
      if (!terminal_.Show(*frame)) return false;
    }
    return true;
  }

  bool Send(FrameKind kind, std::string_view bytes) {
    std::string frame;
    AppendFrame(frame, kind, bytes);
    return SendAll(fd_, frame,
                   Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMilliseconds));
  }

  // The hint or the notice at the new size, and the whole screen asked of
  // the door when the window holds it.
  std::optional<Ending> WindowResized() {
    bool wantWholeScreen = false;
    if (!terminal_.Resized(wantWholeScreen)) return Ending::kDetached;
    if (wantWholeScreen && !Send(FrameKind::kRepaint, {})) return Ending::kCallEnded;
    return std::nullopt;
  }

  std::optional<Ending> FromTheDoor() {
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      if (!ShowFrames(std::string_view(buffer, static_cast<std::size_t>(n)))) {
        return Ending::kDetached;
      }
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK)) {
      return Ending::kCallEnded;
    }
    return std::nullopt;
  }

  // The keys go to the door as typed, up to Ctrl+], which detaches.
  std::optional<Ending> FromTheSysop() {
    char buffer[4096];
    ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
    if (n <= 0) return Ending::kDetached;  // the sysop's terminal is gone
    std::string_view keys(buffer, static_cast<std::size_t>(n));
    const std::size_t detach = keys.find(static_cast<char>(kDetachKey));
    const std::string_view typed = keys.substr(0, detach);
    const bool sent = typed.empty() || Send(FrameKind::kKeys, typed);
    if (detach != std::string_view::npos) return Ending::kDetached;
    if (!sent) return Ending::kCallEnded;
    return std::nullopt;
  }

  int fd_;
  int in_;
  SysopTerminal terminal_;
  FrameReader frames_{"WD", kMaxDoorFrameBytes};
};

void TellHowItEnded(int errFd, const std::string& path, Ending ending) {
  switch (ending) {
    case Ending::kCallEnded:
      Say(errFd, "the door at " + path + " has closed the attachment");
      return;
    case Ending::kStopped:
      Say(errFd, "stopped by a signal; the call goes on");
      return;
    case Ending::kNotUnderstood:
      Say(errFd, "the door at " + path + " sent what this program does not know; detached");
      return;
    case Ending::kDetached:
      Say(errFd, "detached from " + path + "; the call goes on");
      return;
  }
}

}  // namespace

int AttachToNode(const std::string& path, int inFd, int outFd, int errFd) {
  std::string why;
  UniqueFd connection = ConnectToNode(
      path, Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMilliseconds), why);
  if (!connection.valid()) {
    Say(errFd, why);
    return 1;
  }
  std::string first;
  if (!AskToAttach(connection.get(), path, errFd, first)) return 1;
  const Ending ending = Watch(connection.get(), inFd, outFd).Run(path, first);
  connection.reset();
  TellHowItEnded(errFd, path, ending);
  return 0;
}

std::optional<NodeSummary> QueryNode(const std::string& path, int timeoutMilliseconds) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  std::string why;
  UniqueFd fd = ConnectToNode(path, deadline, why);
  if (!fd.valid()) return std::nullopt;
  std::string line;
  std::string rest;
  bool answered =
      SendAll(fd.get(), "INFO\n", deadline) && ReadAnswer(fd.get(), deadline, line, rest);
  fd.reset();
  if (!answered || line.rfind("NODE ", 0) != 0) return std::nullopt;
  std::size_t blank = line.find(' ', 5);
  if (blank == std::string::npos) return std::nullopt;
  NodeSummary summary;
  std::string minutes = line.substr(5, blank - 5);
  summary.callerName = line.substr(blank + 1);
  if (minutes != "-") {
    if (minutes.empty() || minutes.size() > 6 ||
        !std::all_of(minutes.begin(), minutes.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    summary.minutesLeft = std::stoi(minutes);
  }
  return summary;
}

int ListNodes(const std::string& directory, int outFd, int errFd) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    Say(errFd, directory + ": " + std::strerror(errno));
    return 1;
  }
  std::vector<std::string> sockets;
  while (dirent* entry = ::readdir(listing)) {
    std::string path = directory;
    if (path.back() != '/') path += '/';
    path += entry->d_name;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) sockets.push_back(path);
  }
  ::closedir(listing);
  std::sort(sockets.begin(), sockets.end());

  struct Row {
    std::string path;
    std::string name;
    std::string minutes;
  };
  std::vector<Row> rows;
  std::size_t pathWidth = 0;
  std::size_t nameWidth = 0;
  for (const std::string& path : sockets) {
    std::optional<NodeSummary> summary = QueryNode(path, kListTimeoutMilliseconds);
    if (!summary) continue;
    // Glyphs only: a name from the drop file sends nothing to the terminal.
    Row row{path, Cp437TextToUtf8(summary->callerName),
            summary->minutesLeft < 0 ? "-" : std::to_string(summary->minutesLeft) + " min. left"};
    pathWidth = std::max(pathWidth, path.size());
    nameWidth = std::max(nameWidth, summary->callerName.size());
    rows.push_back(std::move(row));
  }
  if (rows.empty()) {
    Say(errFd, "no door answers in " + directory);
    return 1;
  }
  for (const Row& row : rows) {
    std::string line = row.path + std::string(pathWidth - row.path.size() + 2, ' ') + row.name;
    std::size_t glyphs = 0;
    for (unsigned char c : row.name) glyphs += (c & 0xC0) != 0x80;
    line += std::string(nameWidth - std::min(nameWidth, glyphs) + 2, ' ') + row.minutes + "\n";
    WriteOut(outFd, line);
  }
  return 0;
}

}  // namespace kestra
