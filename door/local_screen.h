// The sysop's local screen: every byte the door sends to the caller is
// interpreted here as text, ANSI and AVATAR, and drawn into the video buffer
// inside a window (rows 1 to 23), so the status rows below are never touched.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine_services.h"
#include "platform/video_buffer.h"

namespace kestra {

struct LocalWindow {
  int firstColumn = 1;
  int firstRow = 1;
  int lastColumn = 80;
  int lastRow = 23;
};

// What one whole escape sequence, as the bytes after ESC "[" spell it, does:
// screens repeat the same few colour changes and moves over and over, so
// LocalShow keeps the meaning of those it has read before.
struct SequenceMemo {
  std::uint64_t low = 0;       // the bytes up to and including the final byte,
  std::uint64_t high = 0;      // zero-padded to 16
  std::uint8_t finalByte = 0;  // 0: the entry is empty
  bool monochrome = false;     // colour changes were worked out for this adapter
  std::uint8_t keepBits = 0;   // "m": attribute := (attribute AND keepBits) OR setBits
  std::uint8_t setBits = 0;
  std::int16_t firstCount = 1;  // the first two parameters, 0 counted as 1
  std::int16_t secondCount = 1;
};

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

  // Parser state (text, after ESC, inside a sequence) and its collections.
  int parserState = 0;
  std::int16_t parameters[11] = {};
  int parameterCount = 0;
  int currentNumber = 0;
  bool digitSeen = false;
  int musicState = 0;
  std::string musicBuffer;
  int avatarState = 0;  // 0 none, -1 waiting for the command byte, n > 0 bytes to collect
  int avatarCommand = 0;
  std::string collectBuffer;
  bool insertMode = false;
  std::string repeatPattern;
  int repeatPatternLength = 0;  // the L of a repeat pattern being collected
  int repeatStage = 0;          // which part of a repeat pattern is being collected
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
  // While LocalShow runs, a full-width window scrolls by turning its rows
  // like a ring: logical row r of the window is stored ringShift rows further
  // down (wrapping to its first row). Back to 0 before LocalShow returns.
  int ringShift = 0;
  static constexpr int kSequenceMemoSize = 4096;
  std::array<SequenceMemo, kSequenceMemoSize> sequenceMemo;
};

// Attribute 7, parser idle, window 1..80 x 1..23, cursors at its corner.
void ResetLocalScreen(LocalScreen& screen);
void SetLocalWindow(LocalScreen& screen, int firstColumn, int firstRow, int lastColumn,
                    int lastRow);
// Interprets the bytes, then places the hardware cursor once.
void LocalShow(LocalScreen& screen, std::string_view text);
void PlaceLocalCursor(LocalScreen& screen);

}  // namespace kestra
