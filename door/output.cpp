// Output to the caller and the local screen: text, colour, cursor and clear
// screen in the caller's emulation. Every print also ticks the call clock, so
// a door that only prints still notices the end of the time limit.
#include <string>
#include <string_view>

#include "door/door.h"

namespace kestra {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Printed bytes the line may hold queued before the door waits for it.
constexpr std::size_t kOutputBacklog = 32 * 1024;
constexpr std::string_view kDestructiveBackspace = "\b \b";
constexpr std::string_view kFormFeed = "\f";
constexpr std::string_view kAnsiReset = "\x1b[0m";
constexpr std::string_view kAnsiBright = "\x1b[1m";
// The cursor home after the clear: an ANSI-BBS terminal homes on ESC "[2J",
// a VT100-rule terminal (most callers' today) leaves the cursor where it was.
constexpr std::string_view kAnsiClearScreen = "\x1b[0m\x1b[2J\x1b[H";

// Indexed by PC colour number: ANSI counts red before blue and brown before
// cyan, the PC the other way round.
constexpr std::string_view kAnsiForeground[8] = {"\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m",
                                                 "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[37m"};
constexpr std::string_view kAnsiBackground[8] = {"\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m",
                                                 "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m"};

constexpr char kAvatarCommand = 22;
constexpr char kAvatarSetAttribute = 1;
constexpr char kAvatarGoTo = 8;

bool IsAvatar(const Door& door) {
  return door.graphicsMode > 1;
}
bool IsAnsi(const Door& door) {
  return door.graphicsMode == 1;
}

}  // namespace

void DoorPrint(Door& door, std::string_view text) {
  door.line.Send(text);
  if (door.callerView) LocalShow(door.callerView->screen, text);
  LocalShow(door.screen, text);
  StatusTick(door, 0);
  // What is printed goes out at the next wait in one piece; a long screen
  // is waited out on its way, with the call watched meanwhile.
  if (door.line.OutputQueued() >= kOutputBacklog) WaitForOutput(door);
}

void DoorPrintLine(Door& door, std::string_view text) {
  std::string line(text);
  line += kLineEnd;
  DoorPrint(door, line);
}

void DoorNewLine(Door& door, int n) {
  for (int i = 0; i < n; ++i) DoorPrint(door, kLineEnd);
}

void DoorBackspace(Door& door, int n) {
  for (int i = 0; i < n; ++i) DoorPrint(door, kDestructiveBackspace);
}

void DoorColour(Door& door, int foreground, int background) {
  if (IsAvatar(door)) {
    const int attribute = background * 16 + foreground;
    if (attribute == door.screen.attribute) return;
    const char command[] = {kAvatarCommand, kAvatarSetAttribute,
                            static_cast<char>(attribute & 255)};
    DoorPrint(door, std::string_view(command, sizeof command));
    return;
  }
  if (!IsAnsi(door)) return;

  // Compared against what the local screen really shows: the codes sent pass
  // through the local emulation, which keeps its attribute in step.
  const int currentForeground = door.screen.attribute % 16;
  if (currentForeground != foreground) {
    if (currentForeground <= 7 && foreground >= 8) {
      DoorPrint(door, kAnsiBright);
    } else if (currentForeground >= 8 && foreground <= 7) {
      DoorPrint(door, kAnsiReset);
    }
    DoorPrint(door, kAnsiForeground[foreground & 7]);
  }
  // Read again: a reset above has made the local background black.
  const int currentBackground = door.screen.attribute / 16;
  if (currentBackground != background) DoorPrint(door, kAnsiBackground[background & 7]);
}

void DoorLocate(Door& door, int row, int column) {
  if (IsAvatar(door)) {
    const char command[] = {kAvatarCommand, kAvatarGoTo, static_cast<char>(row & 255),
                            static_cast<char>(column & 255)};
    DoorPrint(door, std::string_view(command, sizeof command));
    return;
  }
  if (IsAnsi(door)) {
    DoorPrint(door, "\x1b[" + NumberText(row) + ";" + NumberText(column) + "H");
    return;
  }
  // A plain-text screen cannot be addressed: push the cursor forward with
  // line ends and blanks; it never moves back.
  DoorNewLine(door, row - door.screen.row);
  const int blanks = column - door.screen.column;
  if (blanks > 0) DoorPrint(door, std::string(static_cast<std::size_t>(blanks), ' '));
}

void DoorClearScreen(Door& door) {
  DoorPrint(door, IsAnsi(door) ? kAnsiClearScreen : kFormFeed);
  StatusTick(door, 0);
  DrawStatusLine(door);
}

}  // namespace kestra
