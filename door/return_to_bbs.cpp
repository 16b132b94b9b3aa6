// ReturnToBbs: the one way out of the door, whatever ends the call. The line
// is handed back up (DTR is not lowered here), so after a normal exit the BBS
// carries on with the caller.
#include <string_view>

#include "door/door.h"

namespace kestra {

void ReturnToBbs(Door& door) {
  constexpr std::string_view kAnsiReset = "\x1b[0m";
  if (door.graphicsMode != 0) {
    SendRaw(door, kAnsiReset);
    LocalShow(door.screen, kAnsiReset);
  }
  // A multitasker's video buffer would be released here; this host has none.
  if (door.local) {
    // The sysop's prompt comes back on an empty screen.
    door.machine.ConsoleCursor(1, 1, true);
    door.machine.ConsoleClear();
  } else {
    StatusMessage(door, door.messages[kMsgReturningToBbs]);
    door.line.Close();
  }
  throw ProgramEnd{0};
}

}  // namespace kestra
