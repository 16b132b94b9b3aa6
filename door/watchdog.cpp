// The call watchdog: the time limit with its two-minute warning, the carrier
// and the hang-up. Its messages go out without a clock tick, so the tick
// never runs inside itself.
#include <algorithm>
#include <cstdint>
#include <string>

#include "door/door.h"

namespace kestra {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBell = "\x07";

std::uint8_t StatusColour(const Door& door) {
  return static_cast<std::uint8_t>(door.options[kOptStatusColour] & 255);
}

}  // namespace

// The BIOS ticks about 18.2 times a second, so dividing by 18 makes a door second slightly shorter
// than a real one: a real hour counts as about 3641.
std::int32_t CurrentDoorSecond(Door& door) {
  return door.machine.TickCount() / 18;
}

void StartCallClock(Door& door) {
  // Fewer than none is none (the first tick ends the call); more than the
  // clock can count is the most it can.
  const std::int32_t minutes =
      std::clamp(ParseNumber(door.messages[kMsgMinutesLeft]), 0, kMostMinutesAllowed);
  door.clock.allowedSeconds = minutes * 60;
  door.clock.startSecond = CurrentDoorSecond(door) - 1;
  door.clock.warningGiven = false;
}

std::int32_t SecondsLeft(Door& door) {
  // In 64 bits: the sysop may have taken away nearly all the most a call can
  // have, and a day's seconds come on top after midnight.
  std::int64_t elapsed = std::int64_t{CurrentDoorSecond(door)} - door.clock.startSecond;
  if (elapsed < 0) elapsed += kDoorSecondsPerDay;  // the BIOS clock passed midnight
  const std::int64_t left = door.clock.allowedSeconds - elapsed;
  return static_cast<std::int32_t>(std::max<std::int64_t>(left, INT32_MIN));
}

void StatusTick(Door& door, int mode) {
  if (mode == 1) {
    DrawStatusLine(door);
    return;
  }
  const std::int32_t left = SecondsLeft(door);
  if (door.options[kOptStatusShown] != 0) DrawClockField(door, left);
  if (left <= 0) TimeExceeded(door);
  const int warningSeconds = door.options[kOptWarningSeconds];
  // The comparison is strict, so a setting of 120 warns first at 119 seconds left. The flag keeps
  // it to one warning per started clock, and a setting of 0 turns it off.
  if (warningSeconds > left && !door.clock.warningGiven && warningSeconds > 0) {
    SendBell(door);
    std::string warning(kLineEnd);
    warning += door.messages[kMsgTwoMinuteWarning];
    warning += kLineEnd;
    SendAndShow(door, warning);
    door.clock.warningGiven = true;
  }
}

void CarrierLost(Door& door) {
  DoorCallEnded(door, "hang-up", "call ended: carrier lost");
  StatusMessage(door, door.messages[kMsgNoCarrier]);
  door.machine.WaitTicks(door.options[kOptCarrierPauseTicks]);
  ReturnToBbs(door);
}

void TimeExceeded(Door& door) {
  DoorCallEnded(door, "time limit", "call ended: time limit reached");
  door.machine.WriteToVideo(door.messages[kMsgExceeded], door.options[kOptLastDoorRow] + 1, 70,
                            StatusColour(door));
  SendBell(door);
  SendAndShow(door, door.messages[kMsgTimeLimitExceeded]);
  HangUp(door);
  ReturnToBbs(door);
}

void HangUp(Door& door) {
  StatusMessage(door, door.messages[kMsgHangingUp]);
  if (door.local) return;
  // Lowering DTR tells a modem to hang up; it has to stay low for the configured ticks to be
  // noticed, and is raised again afterwards.
  door.line.SetDtr(false);
  door.machine.WaitTicks(door.options[kOptDtrLowTicks]);
  door.line.SetDtr(true);
}

void SendRaw(Door& door, std::string_view text) {
  door.line.Send(text);
}

void SendBell(Door& door) {
  SendRaw(door, kBell);
}

void SendAndShow(Door& door, std::string_view text) {
  SendRaw(door, text);
  // The caller's view is optional, while the door's own screen is always updated.
  if (door.callerView) LocalShow(door.callerView->screen, text);
  LocalShow(door.screen, text);
}

}  // namespace kestra
