// DoorStart: takes the door library's own copies of the tables, prepares the
// local screen, opens the caller's line, starts the call clock, draws the
// status rows and clears both screens.
#include <cstdint>
#include <string>

#include "door/door.h"

namespace kestra {
namespace {

constexpr int kLineLocal = -1;
constexpr int kLineFossil = 0;
constexpr int kLineDirect = 1;

// Before the first screen, the line learns the caller's emulation and, where
// the sysop's settings say so, asks the caller's terminal what it shows, so
// that every screen goes out to suit it. What it asks goes to the line only,
// never to the sysop's screen; what the terminal told goes to the log.
void MeetCallerTerminal(Door& door) {
  const std::string told = door.line.MeetCallerTerminal(door.graphicsMode);
  if (!told.empty()) DoorEvent(door, told);
}

}  // namespace

void DoorStart(Door& door, const DoorMessages& messages, const DoorOptions& options, int& lineMode,
               int flowControl, int& driverStatus) {
  MachineServices& machine = door.machine;
  machine.ConsoleClear();

  // Later changes to the program's tables are not seen.
  door.messages = messages;
  door.options = options;
  door.screen.lastDoorRow = door.options[kOptLastDoorRow];

  door.multitasker = machine.DetectMultitasker();

  // The host's video buffer stands for the adapter's memory; no multitasker
  // here hands out a buffer of its own, and the screen is always in colour.
  door.screen.video = &machine.Video();
  door.screen.machine = &machine;
  door.multitaskerVideo = false;
  door.screen.monochrome = false;
  ResetLocalScreen(door.screen);

  door.inactivityTimeout = door.options[kOptInactivitySeconds];
  door.portNumber = static_cast<std::int16_t>(ParseNumber(door.messages[kMsgCommPort]));
  door.graphicsMode = static_cast<std::int16_t>(ParseNumber(door.messages[kMsgGraphicsCode]));
  door.screen.avatarSwitch = door.options[kOptAvatarSwitch] != 0;

  if (door.portNumber == 0) {
    door.local = true;
    lineMode = kLineLocal;
  } else {
    door.local = false;
  }

  if (lineMode == kLineFossil) {
    // There is no FOSSIL driver on this host: the probe never answers, so the
    // line is driven directly. The probe's screen clear is kept, as a driver
    // banner would have been wiped by it.
    machine.ConsoleClear();
    lineMode = kLineDirect;
  }

  if (lineMode == kLineDirect) {
    door.line.Open(door.portNumber, flowControl);
    door.earlyKeys = {.lineOpenedTick = machine.TickCount()};
    door.line.SetCarrierMode(1);
    MeetCallerTerminal(door);
  } else {
    door.line.Open(0, flowControl);
  }
  driverStatus = 0;
  door.lineMode = lineMode;

  StartCallClock(door);
  DrawStatusLine(door);
  PollLocalKeys(door);
  DoorClearScreen(door);
}

}  // namespace kestra
