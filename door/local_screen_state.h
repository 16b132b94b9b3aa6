// The sysop's local screen as one record: the window, the cursor, the
// current attribute and the interpreter's state between two bytes. The cells'
// operations (screen_cells.h), the AVATAR rules (avatar.h) and the interpreter
// (local_screen.h) all work on it; it knows none of them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/machine_services.h"
#include "platform/video_buffer.h"

namespace kestra {

struct LocalWindow {
  int firstColumn = 1;
  int firstRow = 1;
  int lastColumn = 80;
  int lastRow = 23;
};

// Where the interpreter stands between two bytes. Each state has its own
// table of what each byte does (local_screen.cpp).
enum class LocalState : std::uint8_t {
  kText,            // text rules
  kEscape,          // after ESC
  kSequence,        // inside ESC "[": digits, ";" and a final byte
  kMusicStart,      // after ESC "[" ... "M": ANSI music may follow
  kMusic,           // inside a music string, up to byte 14
  kAvatarCommand,   // after 22: the AVATAR command byte
  kAvatarArgument,  // collecting the argument bytes of an AVATAR command
};
inline constexpr int kLocalStates = 7;

struct LocalScreen {
  VideoBuffer* video = nullptr;        // where cells are written
  MachineServices* machine = nullptr;  // for the hardware cursor; may be null
  LocalWindow window;
  int column = 1;  // cursor, always inside the window
  int row = 1;
  int savedColumn = 1;
  int savedRow = 1;
  int attribute = 7;         // current attribute: bits 0-3 foreground, 4-6 background, 7 blink
  bool avatarSwitch = true;  // decode the AVATAR codes 22 and 25
  bool monochrome = false;

  LocalState state = LocalState::kText;
  // The escape sequence being read.
  std::int16_t parameters[11] = {};
  int parameterCount = 0;
  int currentNumber = 0;
  bool digitSeen = false;
  std::string musicBuffer;
  // The AVATAR command being collected.
  int avatarCommand = 0;
  int argumentsLeft = 0;  // bytes still to collect
  std::string collectBuffer;
  bool insertMode = false;
  std::string repeatPattern;
  int repeatPatternLength = 0;  // the L of a repeat pattern being collected
  int replayDepth = 0;          // nesting of repeat-pattern replays

  // Door option 6: the line count an AVATAR area scroll of 0 lines stands for.
  int lastDoorRow = 23;
  // Patterns being replayed, one per nesting level, so a pattern inside a
  // pattern can be collected while the outer one is still being replayed.
  static constexpr int kMaxReplayDepth = 8;
  std::array<std::string, kMaxReplayDepth> replayPatterns;
  // Bytes an outermost replay may still feed back; a hostile nest of patterns
  // stops showing anything once it is spent.
  static constexpr long kReplayBudget = 1L << 16;
  long replayBudget = 0;
};

}  // namespace kestra
