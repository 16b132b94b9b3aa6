// The sysop's status rows below the door's text area: who is on, how, and for
// how much longer. Written straight into video memory, never sent to the
// caller, so the local screen emulation never scrolls them away.
#include <cstdint>
#include <string>

#include "door/door.h"

namespace kestra {
namespace {

constexpr int kLastRow = 25;
constexpr int kClockColumn = 72;
const std::string kBlankRow(80, ' ');

void WriteStatus(Door& door, std::string_view text, int row, int column) {
  door.machine.WriteToVideo(text, row, column,
                            static_cast<std::uint8_t>(door.options[kOptStatusColour] & 255));
}

}  // namespace

void DrawStatusLine(Door& door) {
  if (door.options[kOptStatusShown] == 0) return;
  ClearStatusRows(door);
  WriteStatus(door, door.messages[kMsgUserName], kLastRow, 2);
  WriteStatus(door, door.messages[door.local ? kMsgLocalMode : kMsgConnectText], kLastRow,
              door.options[kOptConnectColumn]);
  const int lastDoorRow = door.options[kOptLastDoorRow];
  if (lastDoorRow < 24) WriteStatus(door, door.messages[kMsgStatusTemplate], lastDoorRow + 1, 1);
  StatusTick(door, 0);
}

void ClearStatusRows(Door& door) {
  for (int row = door.options[kOptLastDoorRow] + 1; row <= kLastRow; ++row) {
    WriteStatus(door, kBlankRow, row, 1);
  }
}

void DrawClockField(Door& door, std::int32_t secondsLeft) {
  std::string field;
  if (door.options[kOptClockRuns] == 1) {
    const std::int32_t minutes = MinutesShown(secondsLeft);
    if (minutes >= 0) field += ' ';
    field += NumberText(minutes);
    field += door.messages[kMsgMinutesSuffix];
  } else {
    field = door.messages[kMsgPaused];
  }
  WriteStatus(door, field, kLastRow, kClockColumn);
}

std::int32_t MinutesShown(std::int32_t secondsLeft) {
  // Minutes started, not minutes completed: 3599 seconds show 60, 60 show 2.
  return secondsLeft / 60 + 1;
}

void StatusMessage(Door& door, std::string_view text) {
  WriteStatus(door, kBlankRow, kLastRow, 1);
  const int column = (80 - static_cast<int>(text.size())) / 2;
  WriteStatus(door, text, kLastRow, column);
}

}  // namespace kestra
