#include "platform/linux/console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/linux/host.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/posix/write_all.h"
#include "platform/linux/process/shell_terminal.h"
#include "platform/pc/pc_colours.h"
#include "platform/text/ascii_case.h"
#include "platform/text/cp437.h"

namespace kestra {

// --- the renderer ---

namespace {

void AppendCursorPosition(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

}  // namespace

std::string ScreenRenderer::LeaveSequence() const {
  std::string out = "\x1b[0m\x1b[?25h";
  const VideoBuffer& shown = terminal_.shown;
  bool blank = true;
  for (int row = 1; row <= VideoBuffer::kRows && blank; ++row) {
    blank = std::all_of(shown.Row(row), shown.Row(row) + VideoBuffer::kColumns,
                        [](const VideoCell& cell) { return cell.character == ' ' || cell.character == 0; });
  }
  if (terminal_.valid && blank) {
    // The door cleared the screen for what comes after it: an empty screen in
    // the terminal's own colours, the prompt where the door put the cursor.
    out += "\x1b[2J";
    AppendCursorPosition(out, shown.cursorRow, shown.cursorColumn);
  } else {
    AppendCursorPosition(out, VideoBuffer::kRows, 1);
    out += "\r\n";
  }
  return out;
}

void ScreenRenderer::Draw(const VideoBuffer& video, std::string& out) {
  const int cursorRow = std::clamp(video.cursorRow, 1, VideoBuffer::kRows);
  const int cursorColumn = std::clamp(video.cursorColumn, 1, VideoBuffer::kColumns);
  Terminal& t = terminal_;
  const bool full = !t.valid;
  if (!full && video.SameCells(t.shown) && cursorRow == t.shown.cursorRow &&
      cursorColumn == t.shown.cursorColumn && video.cursorVisible == t.shown.cursorVisible) {
    return;
  }
  if (full) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    t.row = 1;
    t.column = 1;
    t.attribute = -1;  // the terminal's own colours, which need not be grey on black
  }
  for (int r = 1; r <= VideoBuffer::kRows; ++r) {
    for (int c = 1; c <= VideoBuffer::kColumns; ++c) {
      const VideoCell& cell = video.At(r, c);
      if (!full && cell == t.shown.At(r, c)) continue;
      if (t.row != r || t.column != c) AppendCursorPosition(out, r, c);
      if (cell.attribute != t.attribute) {
        out += AttributeSgr(cell.attribute);
        t.attribute = cell.attribute;
      }
      out += Cp437ToUtf8(cell.character);
      t.row = r;
      // After the last column terminals differ on where the cursor waits.
      t.column = c < VideoBuffer::kColumns ? c + 1 : 0;
    }
  }
  if (t.row != cursorRow || t.column != cursorColumn) {
    AppendCursorPosition(out, cursorRow, cursorColumn);
    t.row = cursorRow;
    t.column = cursorColumn;
  }
  if (full || video.cursorVisible != t.shown.cursorVisible) {
    out += video.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
  }
  t.shown = video;
  t.shown.cursorRow = cursorRow;
  t.shown.cursorColumn = cursorColumn;
  t.valid = true;
}

// --- the keyboard decoder ---

namespace {

// PC scan codes of the keys a terminal sends as sequences.
constexpr int kScanHome = 71, kScanUp = 72, kScanPageUp = 73, kScanLeft = 75, kScanRight = 77,
              kScanEnd = 79, kScanDown = 80, kScanPageDown = 81, kScanInsert = 82, kScanDelete = 83,
              kScanF1 = 59, kScanF6 = 64, kScanF11 = 133, kScanF12 = 134, kScanShiftTab = 15,
              kScanCtrl2 = 3;

// The final byte of "ESC [ ... final" or "ESC O final" for cursor and F1-F4.
int ScanForFinal(std::uint8_t final) {
  switch (final) {
    case 'A':
      return kScanUp;
    case 'B':
      return kScanDown;
    case 'C':
      return kScanRight;
    case 'D':
      return kScanLeft;
    case 'H':
      return kScanHome;
    case 'F':
      return kScanEnd;
    case 'P':
      return kScanF1;
    case 'Q':
      return kScanF1 + 1;
    case 'R':
      return kScanF1 + 2;
    case 'S':
      return kScanF1 + 3;
    case 'Z':
      return kScanShiftTab;
    default:
      return 0;
  }
}

// "ESC [ n ~" as the VT220 and xterm number the editing and function keys.
int ScanForTilde(int n) {
  switch (n) {
    case 1:
    case 7:
      return kScanHome;
    case 2:
      return kScanInsert;
    case 3:
      return kScanDelete;
    case 4:
    case 8:
      return kScanEnd;
    case 5:
      return kScanPageUp;
    case 6:
      return kScanPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return kScanF1 + (n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return kScanF6 + (n - 17);
    case 23:
      return kScanF11;
    case 24:
      return kScanF12;
    default:
      return 0;
  }
}

// The keypad in application mode ("ESC O p" is 0 ...), as the characters it carries.
int KeypadCharacter(std::uint8_t final) {
  if (final >= 'p' && final <= 'y') return '0' + (final - 'p');
  switch (final) {
    case 'M':
      return 13;
    case 'j':
      return '*';
    case 'k':
      return '+';
    case 'l':
      return ',';
    case 'm':
      return '-';
    case 'n':
      return '.';
    case 'o':
      return '/';
    case 'X':
      return '=';
    default:
      return 0;
  }
}

constexpr std::size_t kMaxParameters = 16;

}  // namespace

int AltScanCode(std::uint8_t key) {
  static constexpr std::string_view kTopRow = "qwertyuiop";  // 16..25
  static constexpr std::string_view kHomeRow = "asdfghjkl";  // 30..38
  static constexpr std::string_view kBottomRow = "zxcvbnm";  // 44..50
  const std::uint8_t lower = static_cast<std::uint8_t>(AsciiLower(static_cast<char>(key)));
  for (auto [row, first] :
       {std::pair{kTopRow, 16}, std::pair{kHomeRow, 30}, std::pair{kBottomRow, 44}}) {
    const std::size_t at = row.find(static_cast<char>(lower));
    if (at != std::string_view::npos) return first + static_cast<int>(at);
  }
  if (key >= '1' && key <= '9') return 120 + (key - '1');
  switch (key) {
    case '0':
      return 129;
    case '-':
      return 130;
    case '=':
      return 131;
    case '[':
      return 26;
    case ']':
      return 27;
    case ';':
      return 39;
    case '\'':
      return 40;
    case '`':
      return 41;
    case '\\':
      return 43;
    case ',':
      return 51;
    case '.':
      return 52;
    case '/':
      return 53;
    case 8:
    case 127:
      return 14;
    case 9:
      return 15;
    case 13:
      return 28;
    default:
      return 0;
  }
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  parameters_.clear();
  utf8_.Reset();
}

void KeyDecoder::Ground(std::uint8_t byte, std::deque<LocalKey>& keys) {
  if (byte == 0x1B) {
    utf8_.Reset();
    state_ = State::kEscape;
    return;
  }
  const long character = utf8_.Feed(byte);
  if (character < 0) return;
  if (character == 0) {
    keys.push_back({-kScanCtrl2, false});
  } else if (character == 127) {
    keys.push_back({8, false});
  } else if (const int code = Utf8ToCp437(static_cast<char32_t>(character)); code > 0) {
    keys.push_back({code, false});
  }
}

void KeyDecoder::FinishCsi(std::uint8_t final, std::deque<LocalKey>& keys) {
  // Private forms ("ESC [ <", "ESC [ ?") are mouse and status reports, not keys.
  if (!parameters_.empty() && (parameters_[0] < '0' || parameters_[0] > ';')) return;
  int scan = 0;
  if (final == '~') {
    scan = ScanForTilde(std::atoi(parameters_.c_str()));
  } else {
    // Modifiers ("ESC [ 1 ; 5 A") are dropped: the PC key is the same.
    scan = ScanForFinal(final);
  }
  if (scan != 0) keys.push_back({-scan, false});
}

void KeyDecoder::Feed(std::string_view bytes, std::deque<LocalKey>& keys) {
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (state_) {
      case State::kGround:
        Ground(byte, keys);
        break;
      case State::kEscape:
        if (byte == '[') {
          state_ = State::kCsi;
          parameters_.clear();
        } else if (byte == 'O') {
          state_ = State::kSs3;
        } else if (byte == 0x1B) {
          keys.push_back({27, false});
        } else if (const int scan = AltScanCode(byte); scan != 0) {
          keys.push_back({-scan, true});
          state_ = State::kGround;
        } else {
          keys.push_back({27, false});
          state_ = State::kGround;
          Ground(byte, keys);
        }
        break;
      case State::kCsi:
        if (byte == '[' && parameters_.empty()) {
          state_ = State::kLinuxFunction;
        } else if (byte >= 0x20 && byte <= 0x3F) {
          if (parameters_.size() < kMaxParameters) {
            parameters_ += static_cast<char>(byte);
          } else {
            state_ = State::kGround;  // no key is this long
          }
        } else if (byte >= 0x40 && byte <= 0x7E) {
          FinishCsi(byte, keys);
          state_ = State::kGround;
        } else {
          state_ = State::kGround;
          Ground(byte, keys);
        }
        break;
      case State::kSs3:
        state_ = State::kGround;
        if (const int scan = ScanForFinal(byte); scan != 0) {
          keys.push_back({-scan, false});
        } else if (const int character = KeypadCharacter(byte); character != 0) {
          keys.push_back({character, false});
        } else if (byte < 0x20 || byte >= 0x7F) {
          Ground(byte, keys);
        }
        break;
      case State::kLinuxFunction:
        // The Linux console's F1-F5: "ESC [ [ A" to "ESC [ [ E".
        state_ = State::kGround;
        if (byte >= 'A' && byte <= 'E') {
          keys.push_back({-(kScanF1 + (byte - 'A')), false});
        } else if (byte < 0x20 || byte >= 0x7F) {
          Ground(byte, keys);
        }
        break;
    }
  }
}

void KeyDecoder::Expire(std::deque<LocalKey>& keys) {
  if (state_ == State::kEscape) keys.push_back({27, false});
  if (state_ == State::kCsi && parameters_.empty()) keys.push_back({-AltScanCode('['), true});
  if (state_ == State::kSs3) keys.push_back({-AltScanCode('O'), true});
  Reset();
}

// --- raw mode ---

RawTerminal::Rules ConsoleRawRules() {
  RawTerminal::Rules rules;
  rules.makeRaw = [](termios& settings) {
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~(CSIZE | PARENB);
    settings.c_cflag |= CS8;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
  };
  // At once, not once output has drained: a terminal that nobody reads never
  // drains, and the call must still end.
  rules.enterWhen = TCSANOW;
  rules.leaveWhen = TCSANOW;
  // The terminal may be changed after a shell that left another process
  // group in front.
  rules.holdStopSignal = true;
  return rules;
}

// --- the sysop's terminal ---

namespace {

// The terminal on fd opened again: an open file description of the
// console's own, non-blocking, while the description the door was given (the
// BBS's or the sysop's shell's) stays blocking for them. -1 when it cannot be.
int OpenForFrames(int fd) {
  constexpr int kFlags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  UniqueFd own(open(self.c_str(), kFlags));
  if (!own.valid()) {
    if (const char* name = ttyname(fd)) own.reset(open(name, kFlags));
  }
  if (own.valid() && !isatty(own.get())) own.reset();
  return own.release();
}

}  // namespace

TerminalLink::TerminalLink(int inFd, int outFd, bool ownsFds) : inFd_(inFd), outFd_(outFd) {
  if (ownsFds) {
    ownedIn_.reset(inFd_);
    if (outFd_ != inFd_) ownedOut_.reset(outFd_);
  }
  raw_.Enter(inFd_, ConsoleRawRules());
  if (outFd_ >= 0) frameFd_.reset(OpenForFrames(outFd_));
}

TerminalLink::~TerminalLink() {
  Restore();
}

std::unique_ptr<TerminalLink> TerminalLink::Open(const std::string& path, std::string& error) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (!isatty(fd.get())) {
    error = "not a terminal";
    return nullptr;
  }
  const int terminal = fd.release();
  return std::make_unique<TerminalLink>(terminal, terminal, true);
}

void TerminalLink::AddPollFds(std::vector<int>& fds) const {
  if (inFd_ >= 0) fds.push_back(inFd_);
}

void TerminalLink::Gone() {
  raw_.Leave();
  frameFd_.reset();
  ownedIn_.reset();
  ownedOut_.reset();
  inFd_ = outFd_ = -1;
  gone_ = true;
}

void TerminalLink::Read(std::string& bytes) {
  if (inFd_ < 0) return;
  pollfd wait{inFd_, POLLIN, 0};
  if (poll(&wait, 1, 0) <= 0) return;
  if (wait.revents & POLLIN) {
    char buffer[4096];
    const ssize_t got = read(inFd_, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
      return;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
  }
  // End of input, a hang-up or a closed descriptor: the sysop's terminal has
  // gone, and the call goes on without a console.
  Gone();
}

std::size_t TerminalLink::Write(std::string_view bytes) {
  if (outFd_ < 0) return 0;
  // Without a description of its own the console switches the shared one
  // around each frame; the door's line never shares it.
  const int fd = frameFd_.valid() ? frameFd_.get() : outFd_;
  const int flags = frameFd_.valid() ? -1 : fcntl(fd, F_GETFL);
  const bool switched = flags >= 0 && !(flags & O_NONBLOCK);
  if (switched) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  WriteRules rules;
  // A terminal that takes nothing now is not waited for: the rest stays
  // with the console.
  rules.stalled = [](std::size_t) { return false; };
  const WriteResult result = WriteAll(fd, bytes, rules);
  if (switched) fcntl(fd, F_SETFL, flags);
  if (result.end == WriteResult::End::kFailed) Gone();
  return result.written;
}

bool TerminalLink::WaitUntilWritable(std::chrono::milliseconds limit) {
  if (outFd_ < 0) return false;
  return WaitWritable(frameFd_.valid() ? frameFd_.get() : outFd_, static_cast<int>(limit.count()));
}

std::optional<WindowSize> TerminalLink::Window() const {
  winsize size{};
  if (outFd_ < 0 || ioctl(outFd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return WindowSize{size.ws_row, size.ws_col};
}

// The sysop at the terminal, for the shell: keys read as they come, the
// shell's screen written without waiting; what the terminal has not taken
// waits here, and past a screenful the shell waits with it.
class TerminalLink::ShellSide : public ShellSysop {
 public:
  explicit ShellSide(TerminalLink& link) : link_(link) {}

  void AddPollFds(std::vector<pollfd>& fds) const override {
    if (link_.inFd_ >= 0) fds.push_back({link_.inFd_, POLLIN, 0});
    const int out = link_.frameFd_.valid() ? link_.frameFd_.get() : link_.outFd_;
    if (!unsent_.empty() && out >= 0) fds.push_back({out, POLLOUT, 0});
  }
  bool Show(std::string_view bytes) override {
    unsent_.append(bytes);
    return Flush();
  }
  bool TakeKeys(std::string& keys) override {
    link_.Read(keys);
    return !link_.gone_;
  }
  bool Flush() override {
    if (!unsent_.empty()) unsent_.erase(0, link_.Write(unsent_));
    return !link_.gone_;
  }
  bool Backlogged() const override { return unsent_.size() >= kScreenful; }
  std::optional<winsize> Window() const override {
    const std::optional<WindowSize> window = link_.Window();
    if (!window) return std::nullopt;
    return winsize{static_cast<unsigned short>(window->rows),
                   static_cast<unsigned short>(window->columns), 0, 0};
  }

 private:
  static constexpr std::size_t kScreenful = 16 * 1024;
  TerminalLink& link_;
  std::string unsent_;
};

CommandResult TerminalLink::RunShell(const std::string& shell, const ShellStop& stop,
                                     const SignalWake* wake) {
  if (inFd_ < 0 || outFd_ < 0) return {};
  // The sysop's terminal stays raw: the shell's own terminal does the line
  // editing and the keyboard's signals, in the modes the sysop's had.
  ShellTerminalSettings settings;
  settings.shell = shell;
  if (raw_.Raw()) settings.modes = raw_.Saved();
  ShellSide sysop(*this);
  if (const std::optional<winsize> window = sysop.Window()) settings.window = *window;
  return RunShellOnItsOwnTerminal(settings, sysop, stop, wake);
}

void TerminalLink::Restore() {
  raw_.Leave();
}

// --- the console ---

namespace {

// How long the end of the call waits for a slow sysop's terminal.
constexpr std::chrono::milliseconds kLeaveWait{500};

// How often a window that sends no signal when resized (a terminal device
// the door is not in front of) is looked at again.
constexpr std::chrono::seconds kWindowRecheck{1};

}  // namespace

std::string CutToWidth(const std::string& text, int columns) {
  std::string cut;
  int glyphs = 0;
  for (char c : text) {
    const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts && ++glyphs > columns) break;
    cut += c;
  }
  return cut;
}

Console::Console(std::unique_ptr<ConsoleLink> link) : link_(std::move(link)) {}

Console::~Console() {
  Restore();
}

std::string Console::SmallWindowNotice(WindowSize window, WindowSize needed) {
  // The sizes first: in the narrowest window they are what must show.
  const std::string text = std::to_string(needed.columns) + "x" + std::to_string(needed.rows) +
                           " needed, this window is " + std::to_string(window.columns) + "x" +
                           std::to_string(window.rows) +
                           " - kestra shows the node's screen once it is large enough";
  return CutToWidth(text, window.columns);
}

bool Console::WindowHoldsTheScreen() {
  const auto now = std::chrono::steady_clock::now();
  const unsigned changes = WindowChangesSignalled();
  if (!windowKnown_ || changes != windowChangesSeen_ || now - windowCheckedAt_ >= kWindowRecheck) {
    window_ = link_->Window();
    windowKnown_ = true;
    windowChangesSeen_ = changes;
    windowCheckedAt_ = now;
  }
  constexpr WindowSize kNeeded{VideoBuffer::kRows, VideoBuffer::kColumns};
  if (!window_ || (window_->rows >= kNeeded.rows && window_->columns >= kNeeded.columns)) {
    if (noticeShownFor_) {
      noticeShownFor_.reset();
      renderer_.Invalidate();
    }
    return true;
  }
  if (noticeShownFor_ != window_) {
    Send("\x1b[0m\x1b[H\x1b[2J" + SmallWindowNotice(*window_, kNeeded));
    noticeShownFor_ = window_;
  }
  renderer_.Invalidate();
  return false;
}

bool Console::Send(std::string_view bytes, bool wholeScreen) {
  unsent_.append(bytes);
  // Only a frame that goes out from its start is whole.
  const bool whole = wholeScreen && unsent_.size() == bytes.size();
  unsent_.erase(0, whole ? link_->WriteWholeScreen(unsent_) : link_->Write(unsent_));
  return unsent_.empty();
}

void Console::Render(const VideoBuffer& video) {
  if (restored_) return;
  if (link_->TakeNewViewer() || !link_->Watching()) {
    renderer_.Invalidate();
    unsent_.clear();  // meant for a terminal that is no longer there
  }
  if (!link_->Watching()) return;
  // A frame the terminal took in part is finished first; what changed
  // meanwhile goes out as one frame after it.
  if (!Send("")) return;
  if (!WindowHoldsTheScreen()) return;
  const bool whole = renderer_.Invalidated();
  std::string out;
  renderer_.Draw(video, out);
  if (!out.empty()) Send(out, whole);
}

void Console::ReadKeys() {
  if (restored_) return;
  std::string bytes;
  link_->Read(bytes);
  const auto now = std::chrono::steady_clock::now();
  if (!bytes.empty()) {
    decoder_.Feed(bytes, keys_);
    pendingSince_ = now;
  } else if (decoder_.Pending() && now - pendingSince_ >= KeyDecoder::kEscapeWait) {
    decoder_.Expire(keys_);
  }
}

std::optional<LocalKey> Console::FrontKey() {
  if (keys_.empty()) return std::nullopt;
  return keys_.front();
}

std::optional<LocalKey> Console::TakeKey() {
  if (keys_.empty()) return std::nullopt;
  const LocalKey key = keys_.front();
  keys_.pop_front();
  return key;
}

void Console::DiscardKeys() {
  keys_.clear();
  decoder_.Reset();
}

std::chrono::milliseconds Console::WaitTimeout(std::chrono::milliseconds idle) const {
  idle = link_->WaitTimeout(idle);
  if (!decoder_.Pending()) return idle;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - pendingSince_);
  const auto left = KeyDecoder::kEscapeWait - waited + std::chrono::milliseconds(1);
  return std::clamp(left, std::chrono::milliseconds(1), idle);
}

CommandResult Console::RunShell(const std::string& shell, const ShellStop& stop,
                                const SignalWake* wake) {
  if (restored_ || !link_->Watching()) return {};
  // The prompt appears where the door left the cursor, in the terminal's own
  // colours; what the terminal would not take is given up to the shell.
  Send("\x1b[0m\x1b[?25h");
  unsent_.clear();
  const CommandResult result = link_->RunShell(shell, stop, wake);
  DiscardKeys();
  renderer_.Invalidate();
  return result;
}

void Console::Restore() {
  if (restored_) return;
  restored_ = true;
  if (link_->Watching()) {
    // The last picture and the way out are worth a moment's wait, no more:
    // the call is over, and a terminal nobody reads must not keep the node.
    const auto giveUp = std::chrono::steady_clock::now() + kLeaveWait;
    bool sent = Send(renderer_.LeaveSequence());
    while (!sent) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          giveUp - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !link_->WaitUntilWritable(left)) break;
      sent = Send("");
    }
  }
  link_->Restore();
}

}  // namespace kestra
