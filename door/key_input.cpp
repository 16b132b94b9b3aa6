// Key input from the caller's line and the sysop's keyboard. While the door
// waits for a key it keeps the call under watch: carrier, sysop hot keys, the
// call clock and the caller's inactivity.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "door/door.h"

namespace kestra {
namespace {

// How long the caller has been idle decides a warning, then the hang-up.
void ApplyInactivityRules(Door& door, std::int32_t idleSeconds, bool& warned) {
  if (idleSeconds < 0) idleSeconds += kDoorSecondsPerDay;
  const int timeout = door.inactivityTimeout;
  if (idleSeconds > timeout - 30 && !warned) {
    SendBell(door);
    DoorPrintLine(door, door.messages[kMsgInactivityWarning]);
    warned = true;
  }
  if (idleSeconds > timeout) {
    DoorCallEnded(door, "inactivity",
                  "call ended: the caller was inactive for " + std::to_string(timeout) +
                      " seconds");
    DoorPrintLine(door, door.messages[kMsgInactivityHangUp]);
    door.machine.WaitTicks(54);
    HangUp(door);
    ReturnToBbs(door);
  }
}

// Door seconds from now until a watch next has something to do: the
// inactivity warning or hang-up, the end of the time limit, the two-minute
// warning, or the status line's next minute. Never more than a minute.
std::int32_t SecondsUntilDue(Door& door, std::int32_t idleSeconds, bool warned) {
  // In 64 bits: the seconds left may be anywhere in the clock's range.
  std::int64_t due = 60;
  const auto consider = [&due](std::int64_t seconds) {
    due = std::min(due, std::max<std::int64_t>(seconds, 1));
  };
  if (idleSeconds < 0) idleSeconds += kDoorSecondsPerDay;
  const int timeout = door.inactivityTimeout;
  if (!warned) consider(std::int64_t{timeout} - 29 - idleSeconds);
  consider(std::int64_t{timeout} + 1 - idleSeconds);
  const std::int64_t left = SecondsLeft(door);
  consider(left);
  consider((left % 60 + 60) % 60 + 1);
  const int warningSeconds = door.options[kOptWarningSeconds];
  if (warningSeconds > 0 && !door.clock.warningGiven) consider(left - warningSeconds + 1);
  return static_cast<std::int32_t>(due);
}

// The idle pass of a wait: sleeps until the next door second a watch needs,
// unless a key or room on the line comes first.
void IdleUntilDue(Door& door, std::int32_t waitStart, bool warned) {
  const std::int32_t tick = door.machine.TickCount();
  const std::int32_t second = tick / 18;
  const std::int32_t due = SecondsUntilDue(door, second - waitStart, warned);
  door.machine.IdleFor((second + due) * 18 - tick);
}

// An output wait stands for the caller's screen: it ends once the line has
// taken what the door printed, or the call ends.
struct OutputWaitFlag {
  explicit OutputWaitFlag(Door& d) : door(d) { door.outputWaiting = true; }
  ~OutputWaitFlag() { door.outputWaiting = false; }
  Door& door;
};

// A local key as a key value: its character, or NUL and the scan code for a
// key without one.
std::string LocalKeyValue(int code) {
  if (code > 0) return std::string(1, static_cast<char>(code));
  if (code < 0) return std::string{'\0', static_cast<char>(-code)};
  return {};
}

// A second of BIOS ticks, rounded up: the line's first second is over after it.
constexpr std::int32_t kEarlyKeyTicks = 19;

// True while what the caller's line delivers is no key for the door: before
// the door first waits for one, and within the line's first second (a BBS
// that passes its caller's Enter on late does so within about a third of a
// second). The terminal's answers to the line's own questions never get here.
bool CallerKeysAreEarly(Door& door) {
  Door::EarlyKeys& early = door.earlyKeys;
  if (early.over) return false;
  if (!early.waitBegun) return true;
  std::int32_t elapsed = door.machine.TickCount() - early.lineOpenedTick;
  if (elapsed < 0) elapsed += kTicksPerDay;  // midnight
  early.over = elapsed >= kEarlyKeyTicks;
  return !early.over;
}

// Whether the caller has a key for the door waiting; early keys are read
// from the line and dropped.
bool CallerKeyWaiting(Door& door) {
  if (door.local) return false;
  if (!CallerKeysAreEarly(door)) return door.line.InputWaiting();
  // Read through the line's own rules (telnet, cursor reports, UTF-8), so a
  // report the line is still putting together keeps its handling.
  while (door.line.InputWaiting()) door.line.ReadByte();
  return false;
}

}  // namespace

std::string GetKey(Door& door) {
  StatusTick(door, 0);
  for (;;) {
    WaitForKey(door);
    std::string key = ReadKeyNow(door);
    if (!key.empty()) return key;
  }
}

void WaitForOutput(Door& door) {
  if (door.local || door.outputWaiting || door.line.Flush() == 0) return;
  OutputWaitFlag flag(door);
  const std::int32_t waitStart = CurrentDoorSecond(door);
  bool warned = false;
  while (door.line.Flush() > 0) {
    if (door.options[kOptTimeSlices] == 1) IdleUntilDue(door, waitStart, warned);
    PollLocalKeys(door);
    const std::int32_t now = CurrentDoorSecond(door);
    StatusTick(door, 0);
    ApplyInactivityRules(door, now - waitStart, warned);
  }
}

void WaitForKey(Door& door) {
  // The screen the caller is to answer reaches the caller first.
  WaitForOutput(door);
  // What came before the door's first wait goes with it.
  if (!door.earlyKeys.waitBegun) {
    CallerKeyWaiting(door);
    door.earlyKeys.waitBegun = true;
  }
  std::int32_t waitStart = CurrentDoorSecond(door);
  bool warned = false;
  int sysopSessions = door.sysopSessions;
  for (;;) {
    if (KeyWaiting(door) != 0) return;
    if (door.options[kOptTimeSlices] == 1) IdleUntilDue(door, waitStart, warned);
    PollLocalKeys(door);
    const std::int32_t now = CurrentDoorSecond(door);
    if (door.sysopSessions != sysopSessions) {
      // The caller was busy with the sysop, in chat or waiting out a shell.
      sysopSessions = door.sysopSessions;
      waitStart = now;
      warned = false;
    }
    StatusTick(door, 0);
    ApplyInactivityRules(door, now - waitStart, warned);
  }
}

int KeyWaiting(Door& door) {
  PollLocalKeys(door);
  // In a local call there is no line to ask.
  const int callerWaiting = CallerKeyWaiting(door) ? 1 : 0;
  if (door.machine.LocalKeyWaiting()) return 1;
  return callerWaiting;
}

std::string ReadKeyNow(Door& door) {
  StatusTick(door, 0);
  // An Alt key that came after the last look for hot keys is still the
  // sysop's hot key, never a key of the program's.
  if (door.machine.AltHeld()) {
    if (door.shellActive) {
      door.machine.ReadLocalKey();
    } else {
      PollLocalKeys(door);
    }
    return {};
  }
  // The sysop's key wins when both sides have one waiting.
  std::string key = LocalKeyValue(door.machine.ReadLocalKey());
  if (!key.empty()) return key;
  if (CallerKeyWaiting(door)) {
    return std::string(1, static_cast<char>(door.line.ReadByte()));
  }
  return {};
}

void PollLocalKeys(Door& door) {
  // A local call has no line: the sysop's terminal going away is its hang-up.
  const bool carrierLost = door.local
                               ? door.machine.KeyboardGone()
                               : door.options[kOptWatchCarrier] == 1 && door.line.CarrierLost();
  if (!door.outputWaiting && !door.shellActive && !door.heldHotKeys.empty()) {
    std::vector<int> held;
    held.swap(door.heldHotKeys);
    for (int scanCode : held) DispatchHotKey(door, scanCode);
  }
  if (door.machine.AltHeld() && !door.shellActive) {
    // Taken from the keyboard whether or not it is a hot key: it never
    // reaches the door program. Hot keys have no character code.
    const int code = door.machine.ReadLocalKey();
    if (code < 0 && door.outputWaiting && HotKeyTakesScreen(-code)) {
      door.heldHotKeys.push_back(-code);
    } else if (code < 0) {
      DispatchHotKey(door, -code);
    }
  }
  if (carrierLost) CarrierLost(door);
}

void FlushInput(Door& door) {
  // A FOSSIL purge and the direct driver's flush come to the same on this
  // host: the line's receive buffer is emptied.
  if (door.lineMode >= 0) door.line.FlushInput();
  while (door.machine.LocalKeyWaiting()) door.machine.ReadLocalKey();
}

}  // namespace kestra
