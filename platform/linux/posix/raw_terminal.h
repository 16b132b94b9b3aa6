// A terminal in raw mode for as long as its guard says: the settings found on
// entering come back when the guard leaves, goes, or is unwound past.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>

namespace kestra {

// Runs action (a change to a terminal's settings) with the
// terminal stop signal held off, for a process group the terminal does not
// have in front (after a shell that left it so); returns what action returns.
int WithoutTerminalStop(const std::function<int()>& action);


class RawTerminal {
 public:
  struct Rules {
    // Turns the settings found into the raw ones.
    std::function<void(termios&)> makeRaw;
    // When each change takes effect (TCSANOW, TCSADRAIN).
    int enterWhen = TCSANOW;
    int leaveWhen = TCSANOW;
    // Changes made through WithoutTerminalStop.
    bool holdStopSignal = false;
  };

  RawTerminal() = default;
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal() { Leave(); }

  // Leaves any terminal entered before, saves fd's settings and applies the
  // raw ones. False, with nothing to restore, when fd is not a terminal or
  // takes none of them.
  bool Enter(int fd, Rules rules);
  // Puts the saved settings back; nothing when not raw.
  void Leave();
  // Raw again after Leave, from the same saved settings.
  void Reenter();
  bool Raw() const { return raw_; }
  // The settings that Leave puts back, for a last change to them.
  termios& Saved() { return saved_; }

 private:
  int Apply(int when, const termios& settings) const;

  int fd_ = -1;
  bool raw_ = false;
  termios saved_{};
  Rules rules_;
};

}  // namespace kestra
