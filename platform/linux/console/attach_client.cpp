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

#include "platform/codec/cp437.h"
#include "platform/linux/console/console.h"
#include "platform/linux/posix/raw_terminal.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/posix/unix_address.h"
#include "platform/linux/posix/write_all.h"

namespace kestra {

namespace {

constexpr int kAnswerTimeoutMilliseconds = 5000;
constexpr int kListTimeoutMilliseconds = 1000;

volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gWindowChanged = 0;

void NoteStopSignal(int signalNumber) {
  gStopSignal = signalNumber;
}

void NoteWindowChange(int) {
  gWindowChanged = 1;
}

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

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
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    if (error == EAGAIN || error == EINPROGRESS) {
      // The door has not taken the waiting connections yet.
      pollfd out{fd.get(), POLLOUT, 0};
      socklen_t length = sizeof error;
      if (::poll(&out, 1, MillisecondsLeft(deadline)) == 1 &&
          ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        return fd;
      }
      if (error == EAGAIN || error == EINPROGRESS) error = ETIMEDOUT;
    }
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
  rules.stalled = [&](std::size_t) { return WaitWritable(fd, MillisecondsLeft(deadline)); };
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
    int ready = ::poll(&in, 1, MillisecondsLeft(deadline));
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

void AppendCursorPosition(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The door's screen as the console renderer draws it (cursor positions, SGR
// colours, clears, the cursor shown or hidden, UTF-8 glyphs), kept so that it
// can be drawn again at once when the sysop's window changes. Anything else
// (a shell's output through the attachment) is taken as far as it goes:
// the door repaints the whole screen after the shell.
class DoorPicture {
 public:
  void Feed(std::string_view bytes) {
    for (char c : bytes) Byte(static_cast<unsigned char>(c));
  }

  // The whole picture, drawn from the top-left of a cleared terminal, with
  // the door's cursor and colours after it.
  std::string Repaint() const {
    std::string out = "\x1b[0m\x1b[H\x1b[2J";
    std::string colours;
    for (int r = 1; r <= VideoBuffer::kRows; ++r) {
      AppendCursorPosition(out, r, 1);
      for (const Cell& cell : cells_[r - 1]) {
        if (cell.colours != colours) {
          colours = cell.colours;
          out += Sgr(colours);
        }
        out += cell.glyph;
      }
    }
    AppendCursorPosition(out, row_, column_);
    out += Sgr(colours_);
    out += visible_ ? "\x1b[?25h" : "\x1b[?25l";
    return out;
  }

 private:
  struct Cell {
    std::string glyph = " ";
    std::string colours;  // SGR parameters after a reset; empty: the terminal's own
  };
  enum class State { kGround, kEscape, kSequence };

  static std::string Sgr(const std::string& colours) {
    return colours.empty() ? "\x1b[0m" : "\x1b[0;" + colours + "m";
  }

  void Byte(unsigned char byte) {
    switch (state_) {
      case State::kGround:
        if (byte == 0x1b) {
          state_ = State::kEscape;
        } else if (byte == '\r') {
          column_ = 1;
        } else if (byte == '\n') {
          row_ = std::min(row_ + 1, VideoBuffer::kRows);
        } else if (byte >= 0x80 && (byte & 0xC0) == 0x80) {
          if (!glyph_.empty()) glyph_ += static_cast<char>(byte);
          if (--continuations_ == 0) Put();
        } else if (byte >= 0x20) {
          glyph_.assign(1, static_cast<char>(byte));
          continuations_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
          if (continuations_ == 0) Put();
        }
        return;
      case State::kEscape:
        state_ = byte == '[' ? State::kSequence : State::kGround;
        parameters_.clear();
        return;
      case State::kSequence:
        if (byte >= 0x20 && byte <= 0x3F) {
          if (parameters_.size() < 64) parameters_ += static_cast<char>(byte);
          return;
        }
        state_ = State::kGround;
        Sequence(byte);
        return;
    }
  }

  void Put() {
    cells_[row_ - 1][column_ - 1] = Cell{glyph_, colours_};
    glyph_.clear();
    column_ = std::min(column_ + 1, VideoBuffer::kColumns);
  }

  void Sequence(unsigned char final) {
    if (parameters_ == "?25" && (final == 'h' || final == 'l')) {
      visible_ = final == 'h';
    } else if (final == 'H' || final == 'f') {
      const std::size_t semicolon = parameters_.find(';');
      const int row = std::atoi(parameters_.substr(0, semicolon).c_str());
      const int column =
          semicolon == std::string::npos ? 1 : std::atoi(parameters_.substr(semicolon + 1).c_str());
      row_ = std::clamp(row, 1, VideoBuffer::kRows);
      column_ = std::clamp(column, 1, VideoBuffer::kColumns);
    } else if (final == 'J' && parameters_ == "2") {
      for (auto& row : cells_) row.fill(Cell{" ", colours_});
    } else if (final == 'm') {
      if (parameters_.empty() || parameters_ == "0") {
        colours_.clear();
      } else if (parameters_.rfind("0;", 0) == 0) {
        colours_ = parameters_.substr(2);
      } else {
        colours_ += (colours_.empty() ? "" : ";") + parameters_;
      }
    }
  }

  std::array<std::array<Cell, VideoBuffer::kColumns>, VideoBuffer::kRows> cells_{};
  State state_ = State::kGround;
  std::string parameters_;
  std::string glyph_;
  int continuations_ = 0;
  std::string colours_;
  int row_ = 1;
  int column_ = 1;
  bool visible_ = true;
};

// The sysop's terminal in raw mode for as long as this lives, and the stop
// signals noted instead of ending the program, so every way out restores it.
// The door's screen is shown at the window's top-left with the hint on the
// row below it, as long as the window holds both; a smaller window shows a
// notice of the size it needs instead, and the picture comes back as soon as
// the window has been made large enough.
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
    hint_ = "kestra: attached to " + path + " - Ctrl+] detaches, the call goes on";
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

  // Shows what the door drew. The door clears the whole terminal before each
  // full repaint; the hint below its screen is put back right after each
  // clear (where no glyph or sequence is cut), the door's cursor and colours
  // kept.
  bool Show(std::string_view screen) {
    picture_.Feed(screen);
    if (Small()) return true;
    if (!window_) return WriteOut(out_, screen);
    constexpr std::string_view kClear = "\x1b[2J";
    std::string seen = tail_;
    seen.append(screen);
    tail_ = seen.substr(seen.size() - std::min(seen.size(), kClear.size() - 1));
    std::size_t from = 0;  // in screen
    for (std::size_t clear = seen.find(kClear); clear != std::string::npos;
         clear = seen.find(kClear, clear + 1)) {
      std::size_t end = clear + kClear.size() - (seen.size() - screen.size());
      if (!WriteOut(out_, screen.substr(from, end - from)) || !WriteOut(out_, HintBelow())) {
        return false;
      }
      from = end;
    }
    return WriteOut(out_, screen.substr(from));
  }

  // The window was resized: the notice, or the whole picture and the hint
  // drawn again for the new size.
  bool Resized() {
    window_ = TerminalWindow(out_);
    if (Small()) return ShowNotice();
    // A repaint of the door's own starts in the middle of nothing now.
    tail_.clear();
    const std::string picture = picture_.Repaint();
    constexpr std::string_view kClear = "\x1b[2J";
    const std::size_t afterClear = picture.find(kClear) + kClear.size();
    return WriteOut(out_, picture.substr(0, afterClear) + (window_ ? HintBelow() : "") +
                              picture.substr(afterClear));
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
  // the last column would clear that column's glyph after it.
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
  std::string tail_;  // the end of what was shown, for a clear cut in two
  DoorPicture picture_;
  std::array<struct sigaction, 4> previous_{};
  struct sigaction previousWindow_ {};
  struct sigaction previousPipe_ {};
  sigset_t savedMask_{};
  sigset_t waitMask_{};
};

}  // namespace

int AttachToNode(const std::string& path, int inFd, int outFd, int errFd) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMilliseconds);
  std::string why;
  UniqueFd connection = ConnectToNode(path, deadline, why);
  if (!connection.valid()) {
    Say(errFd, why);
    return 1;
  }
  const int fd = connection.get();
  std::string term = TerminalType();
  std::string line;
  std::string screen;
  if (!SendAll(fd, term.empty() ? "ATTACH\n" : "ATTACH " + term + "\n", deadline) ||
      !ReadAnswer(fd, deadline, line, screen)) {
    connection.reset();
    Say(errFd, "the door at " + path + " did not answer");
    return 1;
  }
  if (line.rfind("NO ", 0) == 0) {
    connection.reset();
    Say(errFd, Cp437TextToUtf8(line.substr(3)));
    return 1;
  }
  if (line != "OK") {
    connection.reset();
    Say(errFd, "the door at " + path + " gave an answer this program does not know");
    return 1;
  }

  bool callEnded = false;
  int stopSignal = 0;
  {
    SysopTerminal terminal(inFd, outFd);
    terminal.ShowHint(path);
    bool open = terminal.Show(screen);
    while (open) {
      if (gStopSignal != 0) {
        stopSignal = gStopSignal;
        break;
      }
      if (gWindowChanged != 0) {
        gWindowChanged = 0;
        open = terminal.Resized();
        continue;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {inFd, POLLIN, 0}};
      int ready = ::ppoll(fds, 2, nullptr, terminal.WaitMask());
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      char buffer[4096];
      if (fds[0].revents != 0) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
          open = terminal.Show(std::string_view(buffer, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK)) {
          callEnded = true;
          break;
        }
      }
      if (fds[1].revents != 0) {
        ssize_t n = ::read(inFd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;  // the sysop's terminal is gone
        std::string_view keys(buffer, static_cast<std::size_t>(n));
        std::size_t detach = keys.find(static_cast<char>(kDetachKey));
        bool sent = SendAll(fd, keys.substr(0, detach),
                            Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMilliseconds));
        if (detach != std::string_view::npos) break;
        if (!sent) {
          callEnded = true;
          break;
        }
      }
    }
  }
  connection.reset();
  if (callEnded) {
    Say(errFd, "the door at " + path + " has closed the attachment");
  } else if (stopSignal != 0) {
    Say(errFd, "stopped by a signal; the call goes on");
  } else {
    Say(errFd, "detached from " + path + "; the call goes on");
  }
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
