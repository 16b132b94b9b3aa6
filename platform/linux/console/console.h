// The sysop's console: the video buffer drawn on a terminal, and that
// terminal's keys decoded into BIOS keys. The console talks to the sysop
// through a ConsoleLink, so a terminal on the door or a viewer attached
// through a socket can stand in the same place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/host.h"
#include "platform/linux/posix/raw_terminal.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/text/cp437.h"
#include "platform/video_buffer.h"

namespace kestra {

// One key from the sysop's keyboard as the BIOS reports it: the character
// code, or minus the PC scan code for a key without one (Up -72, F1 -59,
// Alt+X -45). alt: typed with Alt held.
struct LocalKey {
  int code = 0;
  bool alt = false;
  bool operator==(const LocalKey&) const = default;
};

// Turns the video buffer into a terminal's own output: each CP437 code as its
// Unicode glyph in UTF-8, each attribute as SGR colours, only the cells that
// changed since the last draw. Door bytes never reach the terminal as they
// are, so nothing a caller types can drive the sysop's terminal. Where the
// terminal's cursor stands and which colours it writes with are kept from one
// draw to the next, so a key echoed into a field costs its glyph alone.
class ScreenRenderer {
 public:
  // Appends to out what brings the terminal from the screen last drawn to
  // `video`, cursor placement and visibility included; nothing when nothing
  // changed.
  void Draw(const VideoBuffer& video, std::string& out);
  // The next Draw repaints everything (a new viewer, a terminal the shell
  // has written over).
  void Invalidate() { terminal_.valid = false; }
  // True when the next Draw repaints everything.
  bool Invalidated() const { return !terminal_.valid; }
  // What leaves the terminal fit for other programs: colours reset, cursor
  // shown; the cursor where the door left it on a screen the door has
  // cleared (a local call's end), else on a fresh line below the picture.
  std::string LeaveSequence() const;

 private:
  // What the terminal shows after the frames drawn so far.
  struct Terminal {
    VideoBuffer shown;
    bool valid = false;  // false: shows something else, repaint it all
    int row = 0;         // the terminal's cursor; 0 when not known
    int column = 0;
    int attribute = -1;  // the colours it writes with; -1 when not known
  };
  Terminal terminal_;
};

// Decodes the bytes a terminal in raw mode sends for the sysop's keys: ordinary
// bytes as themselves (DEL as Backspace 8, UTF-8 as its CP437 code), cursor,
// editing and function keys in their CSI and SS3 forms as minus the PC scan
// code, Esc followed at once by a key as that key with Alt held. Whether Esc
// was alone can only be told by time: the owner calls Expire when nothing has
// followed a pending Esc within kEscapeWait.
class KeyDecoder {
 public:
  static constexpr std::chrono::milliseconds kEscapeWait{40};

  void Feed(std::string_view bytes, std::deque<LocalKey>& keys);
  // True while an Esc or a started sequence waits for its next byte.
  bool Pending() const { return state_ != State::kGround || utf8_.Pending(); }
  // Nothing followed at once: a lone Esc is Esc, "Esc [" and "Esc O" are
  // Alt+[ and Alt+O, an unfinished longer sequence is dropped.
  void Expire(std::deque<LocalKey>& keys);
  void Reset();

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxFunction };
  void Ground(std::uint8_t byte, std::deque<LocalKey>& keys);
  void FinishCsi(std::uint8_t final, std::deque<LocalKey>& keys);

  State state_ = State::kGround;
  std::string parameters_;
  Utf8Decoder utf8_;
};

// The PC scan code that the BIOS reports for Alt with this key (letters in
// either case, digits, punctuation of the main block), 0 when none.
int AltScanCode(std::uint8_t key);

// The size of the sysop's window in character cells.
struct WindowSize {
  int rows = 0;
  int columns = 0;
  bool operator==(const WindowSize&) const = default;
};

// Where the sysop is: a terminal on the door, or a viewer attached through a
// socket. The console renders to it, reads keys from it, and hands it the
// interactive shell.
// Asked while the sysop's shell runs: true when the call is over and the
// shell must go.
using ShellStop = std::function<bool()>;

class ConsoleLink {
 public:
  virtual ~ConsoleLink() = default;
  // Descriptors whose readiness wakes the idle wait: the sysop's keys, a
  // viewer knocking. None when nobody can type.
  virtual void AddPollFds(std::vector<int>& fds) const = 0;
  // The idle wait's longest sleep: idle, or less when the link has something
  // due (a stuck viewer to drop).
  virtual std::chrono::milliseconds WaitTimeout(std::chrono::milliseconds idle) const {
    return idle;
  }
  // Appends what the sysop has typed, without waiting. Handles whatever the
  // woken descriptors want (a viewer attaching or leaving, say).
  virtual void Read(std::string& bytes) = 0;
  // Hands the renderer's output over without waiting; returns how much of it
  // was taken: all, or less while the sysop's terminal is full (the console
  // keeps the rest for later and never waits for it).
  virtual std::size_t Write(std::string_view bytes) = 0;
  // The same for a frame that draws the whole screen from a cleared
  // terminal, for a link whose far end wants to know (a viewer puts its own
  // line back below it).
  virtual std::size_t WriteWholeScreen(std::string_view bytes) { return Write(bytes); }
  // Waits at most `limit` for the sysop's terminal to take more output; false
  // when it will not (or the link cannot tell).
  virtual bool WaitUntilWritable(std::chrono::milliseconds limit) {
    (void)limit;
    return false;
  }
  // False while nobody watches: nothing is drawn then.
  virtual bool Watching() const = 0;
  // True once the sysop's terminal has gone away (hung up, closed): what ends
  // a local call, whose caller is the sysop at that terminal.
  virtual bool TerminalGone() const { return false; }
  // The sysop's window, when the door draws into it itself; nothing when it is
  // not known or a viewer's own program fits the picture to it.
  virtual std::optional<WindowSize> Window() const { return std::nullopt; }
  // True once after a viewer has come: the console repaints the whole screen.
  virtual bool TakeNewViewer() { return false; }
  // Runs the shell for the sysop on a pseudo-terminal of its own (a session
  // of its own, that terminal its controlling one), relaying the shell's
  // screen to the sysop and the sysop's keys to it; returns how the shell
  // ended, kNotStarted when it could not be started. When stop answers true
  // (the call is over) the shell is hung up with its process group, and the
  // result is kCarrierLost; stop is asked again at once whenever the wake
  // (nullptr: none) is woken.
  virtual CommandResult RunShell(const std::string& shell, const ShellStop& stop,
                                 const SignalWake* wake) = 0;
  // The descriptor a command the door runs may write its output to, so it
  // reaches the sysop's screen only; -1 for none.
  virtual int CommandOutputFd() const { return -1; }
  // Puts the sysop's terminal back as it was found; safe to call again.
  virtual void Restore() = 0;
  // Who is on, for a link that tells it without being attached (the node
  // list); see HostMachine::TellWhoIsOn.
  virtual void TellWhoIsOn(std::function<NodeSummary()> who) { (void)who; }
};

// Raw mode on the sysop's terminal: no echo, no line editing, no signals from
// keys, no output processing, 8 bits.
RawTerminal::Rules ConsoleRawRules();

// The sysop's terminal: a device named by path, or the door's own standard
// input and output. Frames go out through an open file description of the
// console's own, without blocking, so a terminal nobody reads falls behind
// and never holds the call; commands get the terminal as found, and the
// sysop's shell a terminal of its own whose screen the link carries.
class TerminalLink : public ConsoleLink {
 public:
  // Takes the terminal on inFd/outFd into raw mode; the descriptors are closed
  // on destruction when owned.
  TerminalLink(int inFd, int outFd, bool ownsFds);
  ~TerminalLink() override;
  // Opens a terminal device; nullptr and the reason when it cannot.
  static std::unique_ptr<TerminalLink> Open(const std::string& path, std::string& error);

  void AddPollFds(std::vector<int>& fds) const override;
  void Read(std::string& bytes) override;
  std::size_t Write(std::string_view bytes) override;
  bool WaitUntilWritable(std::chrono::milliseconds limit) override;
  bool Watching() const override { return outFd_ >= 0; }
  bool TerminalGone() const override { return gone_; }
  std::optional<WindowSize> Window() const override;
  CommandResult RunShell(const std::string& shell, const ShellStop& stop,
                         const SignalWake* wake) override;
  int CommandOutputFd() const override { return outFd_; }
  void Restore() override;

 private:
  // The sysop at this terminal, as the shell's relay reaches them.
  class ShellSide;
  void Gone();

  int inFd_;
  int outFd_;
  // The descriptors when the link opened them itself.
  UniqueFd ownedIn_;
  UniqueFd ownedOut_;
  // outFd_'s terminal opened again, non-blocking; invalid when it could not be.
  UniqueFd frameFd_;
  bool gone_ = false;
  RawTerminal raw_;
};

// The console: owns the link, the renderer, the decoder and the queue of keys
// the sysop has typed.
class Console {
 public:
  explicit Console(std::unique_ptr<ConsoleLink> link);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Draws what changed in the video buffer (everything for a new viewer);
  // in a window too small for the screen, a notice of the size it needs.
  void Render(const VideoBuffer& video);
  // The next Render repaints the whole screen.
  void RedrawAll() { renderer_.Invalidate(); }

  // Reads and decodes what the sysop has typed, without waiting.
  void ReadKeys();
  // The key at the front of the queue, which stays; nothing when none waits.
  std::optional<LocalKey> FrontKey();
  std::optional<LocalKey> TakeKey();
  // Empties the queue and any half-typed sequence.
  void DiscardKeys();

  void AddPollFds(std::vector<int>& fds) const { link_->AddPollFds(fds); }
  // The idle wait's timeout: idle, or less while a lone Esc may be completing
  // or the link has something due.
  std::chrono::milliseconds WaitTimeout(std::chrono::milliseconds idle) const;
  // True once the sysop's terminal has gone away.
  bool TerminalGone() const { return link_->TerminalGone(); }

  // The interactive shell for the sysop; the screen is repainted afterwards.
  CommandResult RunShell(const std::string& shell, const ShellStop& stop = {},
                         const SignalWake* wake = nullptr);
  int CommandOutputFd() const { return link_->CommandOutputFd(); }
  // Leaves the terminal as it was found; the console draws nothing after.
  void Restore();

  void TellWhoIsOn(std::function<NodeSummary()> who) { link_->TellWhoIsOn(std::move(who)); }

  ConsoleLink& Link() { return *link_; }

  // The one line shown instead of the screen in a window that cannot hold
  // it, cut to the window's width.
  static std::string SmallWindowNotice(WindowSize window, WindowSize needed);

 private:
  // Whether the sysop's window holds the screen; shows the notice when not.
  bool WindowHoldsTheScreen();
  // Hands bytes to the link after what it has not taken yet; true when
  // nothing is left over. wholeScreen: the bytes draw the whole screen.
  bool Send(std::string_view bytes, bool wholeScreen = false);

  std::unique_ptr<ConsoleLink> link_;
  ScreenRenderer renderer_;
  KeyDecoder decoder_;
  std::deque<LocalKey> keys_;
  std::chrono::steady_clock::time_point pendingSince_{};
  bool restored_ = false;
  // What the terminal has not taken yet of the frames drawn: at most one
  // frame, since nothing more is drawn until it has gone.
  std::string unsent_;
  // The sysop's window as last looked at, and when; the notice shown for it.
  std::optional<WindowSize> window_;
  std::chrono::steady_clock::time_point windowCheckedAt_{};
  unsigned windowChangesSeen_ = 0;
  bool windowKnown_ = false;
  std::optional<WindowSize> noticeShownFor_;
};

// UTF-8 text cut to the first `columns` glyphs, for a line that must not wrap.
std::string CutToWidth(const std::string& text, int columns);

// The console for KESTRA_CONSOLE=listen:PATH: a socket at PATH that a sysop
// attaches a viewer to while the call runs. Made by the attachable console;
// nullptr and the reason when the socket cannot be set up.
std::unique_ptr<ConsoleLink> MakeListeningConsoleLink(const std::string& path, std::string& error);

}  // namespace kestra
