// The PC and DOS services the door relies on besides the caller's line: the
// BIOS clock, the sysop's keyboard, the text screen, multitasker time slices,
// find-first, change of directory and the command shell. The host
// implementation maps them onto Linux; the test implementation has a virtual
// clock and scripted keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/video_buffer.h"

namespace kestra {

// BIOS timer rate: 1193180 / 65536 ticks a second (about 18.2).
inline constexpr double kTicksPerSecond = 1193180.0 / 65536.0;
// Ticks in one day of the BIOS clock (it restarts at 0 at midnight).
inline constexpr std::int32_t kTicksPerDay = 1573040;

// A command the door runs and waits for: the mail tool, the sysop's shell.
struct CommandRequest {
  std::string commandLine;               // empty: the sysop's interactive shell
  std::vector<std::string> environment;  // NAME=VALUE, added to the door's own
  std::int32_t timeoutSeconds = 0;       // 0: as long as it runs
  // Made the command's current directory in its own process (a host path);
  // empty: the door's. The door's own current directory stays as it is.
  std::string workingDirectory;
  // A descriptor the command keeps (the lock of what it works on), besides
  // standard input, output and error; -1: none. No other descriptor of the
  // door reaches it.
  int inheritedDescriptor = -1;
  // The caller's hang-up ends it (the sysop's shell); otherwise a command
  // whose work is the caller's (the posting) may finish.
  bool endOnCarrierLoss = false;
  // The outbox entry (its absolute folder, locked through
  // inheritedDescriptor) that the command posts; empty: none. A host that
  // can runs such a command through a waiter of its own that outlives the
  // door and takes the entry out of the outbox once the command exits 0.
  std::string postedEntry;
};

struct CommandResult {
  enum class End {
    kExited,       // status is its exit status
    kKilled,       // status is the signal that ended it
    kTimedOut,     // still running at the time-out: ended with its group
    kCarrierLost,  // the caller hung up: ended with its group
    kTerminated,   // the BBS told the door to stop: ended with its group
    kNotStarted,   // the shell could not be started
    kNoDirectory,  // the working directory could not be made current: not started
  };
  End end = End::kNotStarted;
  int status = -1;
  // The last of what the command wrote to its standard error (and to its
  // output when nobody sees that), at most kMostWords bytes, for the
  // sysop's log; the host's own choice whether it keeps any.
  std::string words{};
  static constexpr std::size_t kMostWords = 2048;
  // What became of a postedEntry: left to whoever asked (a host without a
  // waiter), taken out of the outbox after the exit 0, or not, and why.
  enum class Entry { kLeftToCaller, kRemoved, kNotRemoved };
  Entry entry = Entry::kLeftToCaller;
  std::string entryFailure{};

  bool operator==(const CommandResult&) const = default;
  bool Succeeded() const { return end == End::kExited && status == 0; }
  // True when the door itself ended it because the call is over.
  bool CallEnded() const { return end == End::kCarrierLost || end == End::kTerminated; }
};

class MachineServices {
 public:
  virtual ~MachineServices() = default;

  // --- clock ---
  // BIOS ticks since local midnight.
  virtual std::int32_t TickCount() = 0;
  // Returns after the clock has advanced n ticks; a negative n counts as its
  // size, 0 returns at once. The screen is brought up to date first.
  virtual void WaitTicks(std::int32_t n) = 0;

  // --- multitasker ---
  // 0 plain DOS, 1 Windows, 2 DESQview, 3 DoubleDOS, 4 "(PCM)", 5 OS/2.
  virtual int DetectMultitasker() = 0;
  // Idle: a short blocking wait (about one tick) on the caller's line and the
  // sysop's keyboard together, so a waiting door uses next to no processor.
  virtual void GiveUpTimeSlice() = 0;
  // The same wait for at most n ticks: the door knows when its watches next
  // fall due, and nothing wakes it before then but a key, room on the line
  // for queued output or the sysop's screen. A plain time slice by default.
  virtual void IdleFor(std::int32_t ticks) {
    static_cast<void>(ticks);
    GiveUpTimeSlice();
  }

  // --- the sysop's keyboard ---
  // True while the key at the front of the keyboard buffer was typed with Alt
  // held (the terminal sent Esc followed at once by the key).
  virtual bool AltHeld() = 0;
  // 0 when no key waits; else removes one key and returns its character code,
  // or minus its PC scan code for a key without one (Up -72, Alt+X -45 ...).
  virtual int ReadLocalKey() = 0;
  // True when a key waits in the keyboard buffer; the key stays.
  virtual bool LocalKeyWaiting() = 0;
  // True once the sysop's terminal has gone away (closed, hung up) or the
  // program was told to stop: a local call, which has no carrier to lose,
  // ends on it as a caller's call ends on carrier loss.
  virtual bool KeyboardGone() { return false; }
  // Where the sysop's keys come from, in the log's words: "console" (the
  // terminal KESTRA_CONSOLE names), "attached viewer", or "door's terminal"
  // (the door's own terminal, a local call's screen and keyboard).
  virtual std::string KeyboardName() const { return "door's terminal"; }
  // Empty when the sysop's shell may be opened from this keyboard; else why
  // not, in a few words for the status line and the log.
  virtual std::string ShellRefusal() const { return {}; }

  // --- the text screen ---
  virtual VideoBuffer& Video() = 0;
  // Puts the text into video memory from (row, column) on, each character with
  // the attribute; no clipping: a long text runs on into the next row, and
  // nothing is written past the end of the buffer. Cursor unmoved.
  virtual void WriteToVideo(std::string_view text, int row, int column, std::uint8_t attribute) = 0;
  // Clears all 25 rows; cursor to row 1, column 1.
  virtual void ConsoleClear() = 0;
  // Places the hardware cursor and switches it on or off.
  virtual void ConsoleCursor(int row, int column, bool visible) = 0;
  // Writes the text and a line end at the console cursor (through the video
  // buffer, scrolling the whole screen at the bottom).
  virtual void ConsolePrint(std::string_view text) = 0;

  // --- DOS services ---
  // Find-first with attribute mask 27h: true when a regular file matches the
  // name or the pattern (DOS wildcards ? and *, DOS or POSIX separators).
  virtual bool FileExists(const std::string& pattern) = 0;
  // Makes the directory current; false when it cannot.
  virtual bool ChangeDirectory(const std::string& path) = 0;
  // Runs the request's command line through the command shell ($COMSPEC,
  // else /bin/sh with -c) in a process group of its own, in the request's
  // working directory and with only its descriptors, and waits for it; an
  // empty line starts an interactive shell ($COMSPEC, else $SHELL, else
  // /bin/sh) with the sysop's terminal handed over and given back. While it
  // waits, the BBS's terminate signal ends the command and the wait at once,
  // and so does the caller's hang-up when the request says so.
  virtual CommandResult RunCommand(const CommandRequest& request) = 0;
  // The program's own file, told once when the program started (DOS hands a
  // program its path after the environment); empty when it cannot be told.
  virtual std::string ProgramPath() const { return {}; }
};

// The door library's text-to-number conversion: leading blanks skipped, an
// optional "-", then decimal digits up to the first other character; "&" and
// one letter (as in "&H1F") introduce hexadecimal digits. No digits give 0.
std::int32_t ParseNumber(std::string_view text);

}  // namespace kestra
