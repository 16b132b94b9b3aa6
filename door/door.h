// The door library: one Door object holds everything the library owns for a
// call (its copies of the tables, the local screen, the call clock, the line),
// and every operation takes it by reference. No library state lives elsewhere,
// so a test can run a whole call with a virtual clock and a scripted caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_tables.h"
#include "door/local_screen.h"
#include "door/program_end.h"
#include "platform/machine_services.h"
#include "platform/serial_port.h"

namespace kestra {

// Time-limit state, in door seconds (BIOS ticks DIV 18).
struct CallClock {
  std::int32_t startSecond = 0;
  std::int32_t allowedSeconds = 0;
  bool warningGiven = false;
};

// Door seconds in a day of BIOS ticks: added to a negative difference.
inline constexpr std::int32_t kDoorSecondsPerDay = 87391;

// The most minutes a call can have: their seconds are the most the call
// clock's 32 bits hold. A drop file's minutes and the sysop's time keys stop
// there.
inline constexpr std::int32_t kMostMinutesAllowed = 35'791'394;
inline constexpr std::int32_t kMostSecondsAllowed = kMostMinutesAllowed * 60;

struct Door {
  Door(MachineServices& machineServices, SerialPort& callerLine)
      : machine(machineServices), line(callerLine) {}

  MachineServices& machine;
  SerialPort& line;

  DoorMessages messages;  // private copies, taken by DoorStart
  DoorOptions options;
  LocalScreen screen;
  CallClock clock;

  int portNumber = 0;
  bool local = true;
  int lineMode = -1;     // -1 local, 0 FOSSIL, 1 direct
  int graphicsMode = 0;  // 0 ASCII, 1 ANSI, 2+ AVATAR
  int multitasker = 0;
  bool multitaskerVideo = false;
  int inactivityTimeout = 120;
  bool shellActive = false;  // hot keys are not read while the sysop's shell runs
  // Chats and shells the sysop has run: a key wait counts the caller's
  // inactivity again from the end of one, not from before it.
  int sysopSessions = 0;
  // The door waits for room on the line for what it has printed; chat and
  // the shell, which would draw into a half-sent print, are held back until
  // the next key wait.
  bool outputWaiting = false;
  std::vector<int> heldHotKeys;
  // What the caller's line delivers before the door first waits for a key,
  // and within the line's first second, was typed for the BBS (the key that
  // chose the door, an Enter a BBS forwards late), never in answer to the
  // door's screens: it is dropped.
  struct EarlyKeys {
    std::int32_t lineOpenedTick = 0;
    bool waitBegun = false;  // the door has waited for a key
    bool over = false;       // and the line's first second has passed
  } earlyKeys;
  // While the sysop chats: the caller's screen as the caller has it, fed with
  // every print, since the chat's help line shows on the local screen only.
  struct CallerView {
    explicit CallerView(const LocalScreen& shown);
    VideoBuffer video;
    LocalScreen screen;
  };
  std::unique_ptr<CallerView> callerView;
  // Diagnostics for the sysop (one line on standard error when that is not the
  // caller's line); the program's main sets it, tests may capture it.
  std::function<void(const std::string&)> diagnostic;
  // Events of the call for the sysop's log (the call's start, each form
  // begun, each posting, how the call ended), one line of text each; the
  // program's main sets it, tests may capture it.
  std::function<void(const std::string&)> event;
  // Told once, before the log hears how the call ended, with the cause in a
  // word ("hang-up", "time limit", "inactivity", "sysop"): a form the caller
  // is in the middle of says first how far they got. Unset: nobody is.
  std::function<void(std::string_view cause)> callEnding;
};

// Hands one event of the call to the sysop's log, when the program keeps one.
inline void DoorEvent(Door& door, const std::string& text) {
  if (door.event) door.event(text);
}

// The call ends for the cause: whoever asked is told first, then the log.
inline void DoorCallEnded(Door& door, std::string_view cause, const std::string& text) {
  if (door.callEnding) {
    const auto told = std::move(door.callEnding);
    door.callEnding = nullptr;
    told(cause);
  }
  DoorEvent(door, text);
}

// --- start-up ---
void DoorStart(Door& door, const DoorMessages& messages, const DoorOptions& options, int& lineMode,
               int flowControl, int& driverStatus);

// --- output, colour and cursor ---
void DoorPrint(Door& door, std::string_view text);
void DoorPrintLine(Door& door, std::string_view text);
void DoorNewLine(Door& door, int n);
void DoorBackspace(Door& door, int n);
void DoorColour(Door& door, int foreground, int background);
void DoorLocate(Door& door, int row, int column);
void DoorClearScreen(Door& door);
std::string NumberText(std::int32_t n);
std::string ProperName(std::string& name);

// The door's rows as one screen shows them, to be put back after the sysop's
// chat or shell: the cells of the window row by row, the cursor, the cursor
// ESC "[s" stored and the current attribute (rows and columns inside the
// window).
struct ScreenPicture {
  int rows = 0;
  int columns = 0;
  std::vector<VideoCell> cells;
  int row = 1;
  int column = 1;
  int savedRow = 1;
  int savedColumn = 1;
  int attribute = 7;
};
ScreenPicture TakeScreenPicture(const LocalScreen& screen);
// The caller's picture and the local one; they differ only while the chat's
// help line, which is the sysop's alone, is on the local screen.
struct DoorScreenCopy {
  ScreenPicture caller;
  ScreenPicture local;
};
DoorScreenCopy CopyDoorScreen(const Door& door);
// What repaints the picture in the caller's emulation (ANSI or AVATAR) over
// a screen whose ESC "[s" cursor now stands at savedRow, savedColumn.
std::string RepaintBytes(const ScreenPicture& picture, int graphicsMode, int savedRow,
                         int savedColumn);
// Sends the caller's picture to the caller and the local one to the local
// screen, then ticks the clock as a print does; nothing for an ASCII caller,
// whose screen cannot be drawn on.
void DoorRepaint(Door& door, const DoorScreenCopy& copy);

// --- key input ---
std::string GetKey(Door& door);
void WaitForKey(Door& door);
int KeyWaiting(Door& door);
std::string ReadKeyNow(Door& door);
void PollLocalKeys(Door& door);
void FlushInput(Door& door);
// Waits until the line has taken everything printed, watching the call as a
// key wait does.
void WaitForOutput(Door& door);

// --- call watchdog ---
void StartCallClock(Door& door);
void StatusTick(Door& door, int mode);
[[noreturn]] void CarrierLost(Door& door);
[[noreturn]] void TimeExceeded(Door& door);
void HangUp(Door& door);
void SendRaw(Door& door, std::string_view text);
void SendBell(Door& door);
void SendAndShow(Door& door, std::string_view text);
std::int32_t CurrentDoorSecond(Door& door);
// Door seconds left of the call's time.
std::int32_t SecondsLeft(Door& door);

// --- status line ---
void DrawStatusLine(Door& door);
void ClearStatusRows(Door& door);
void DrawClockField(Door& door, std::int32_t secondsLeft);
// The minutes the clock field shows for the seconds left: minutes started.
std::int32_t MinutesShown(std::int32_t secondsLeft);
void StatusMessage(Door& door, std::string_view text);

// --- sysop functions ---
void DispatchHotKey(Door& door, int scanCode);
// Chat and the shell: the hot keys that take over the caller's screen.
bool HotKeyTakesScreen(int scanCode);
void SysopChat(Door& door);
void SysopShell(Door& door);

// --- return to the BBS ---
[[noreturn]] void ReturnToBbs(Door& door);

}  // namespace kestra
