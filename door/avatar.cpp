// The AVATAR codes on the local screen: commands after the byte 22, the
// repeat character 25, insert mode and repeat patterns, which are fed back
// through the same interpreter as if they had arrived on the line.
#include "door/avatar.h"

#include <algorithm>
#include <string>

namespace kestra {
namespace {

enum AvatarCommand : int {
  kSetAttribute = 1,
  kBlinkOn = 2,
  kCursorUp = 3,
  kCursorDown = 4,
  kCursorLeft = 5,
  kCursorRight = 6,
  kClearToEndOfLine = 7,
  kGoTo = 8,
  kInsertModeOn = 9,
  kScrollAreaUp = 10,
  kScrollAreaDown = 11,
  kClearArea = 12,
  kFillArea = 13,
  kDeleteCharacter = 14,
  kRepeatPattern = 25,
  // Not a command byte: the repeat character that 25 starts in text state.
  kRepeatCharacter = 256,
};

// The three parts of a repeat pattern, collected one after another.
enum RepeatStage : int { kPatternLength = 0, kPatternBytes = 1, kPatternCount = 2 };

void Collect(LocalScreen& screen, int bytes) {
  screen.avatarState = bytes;
  screen.collectBuffer.clear();
}

void Finish(LocalScreen& screen) {
  screen.avatarState = 0;
  screen.avatarCommand = 0;
  screen.parserState = 0;
}

// An area with its top-left corner at the cursor, cut at the window's edges.
void FillArea(LocalScreen& screen, std::uint8_t character, std::uint8_t attribute, int lines,
              int columns) {
  const LocalWindow& window = screen.window;
  const int lastRow = std::min(screen.row + lines - 1, window.lastRow);
  const int lastColumn = std::min(screen.column + columns - 1, window.lastColumn);
  if (lastColumn < screen.column) return;
  for (int row = screen.row; row <= lastRow; ++row) {
    VideoCell* first = LocalCell(screen, row, screen.column);
    std::fill(first, first + (lastColumn - screen.column + 1), VideoCell{character, attribute});
  }
}

void ScrollAreaCommand(LocalScreen& screen, const std::string& bytes, bool up) {
  const LocalWindow& window = screen.window;
  auto byte = [&bytes](int index) { return static_cast<std::uint8_t>(bytes[index]); };
  const int lines = byte(0) == 0 ? screen.lastDoorRow : byte(0);
  ScrollArea(screen, lines, ClampInt(byte(1), window.firstRow, window.lastRow),
             ClampInt(byte(2), window.firstColumn, window.lastColumn),
             ClampInt(byte(3), window.firstRow, window.lastRow),
             ClampInt(byte(4), window.firstColumn, window.lastColumn), up);
}

// The pattern is moved to its nesting level's buffer before the replay, so a
// pattern met inside it is collected afresh. Nesting stops at a fixed depth,
// and an outermost replay feeds back a bounded number of bytes.
void ReplayPattern(LocalScreen& screen, int count) {
  if (screen.replayDepth >= LocalScreen::kMaxReplayDepth) {
    screen.repeatPattern.clear();
    return;
  }
  if (screen.replayDepth == 0) screen.replayBudget = LocalScreen::kReplayBudget;
  std::string& pattern = screen.replayPatterns[screen.replayDepth];
  pattern.swap(screen.repeatPattern);
  screen.repeatPattern.clear();
  ++screen.replayDepth;
  for (int round = 0; round < count && screen.replayBudget > 0; ++round) {
    for (char byte : pattern) {
      if (screen.replayBudget <= 0) break;
      --screen.replayBudget;
      LocalStep(screen, static_cast<std::uint8_t>(byte));
    }
  }
  --screen.replayDepth;
  pattern.clear();
  if (screen.replayDepth == 0 && screen.replayBudget <= 0) {
    // Cut short: whatever command the cut left half collected is dropped, so
    // the bytes after the pattern are read afresh.
    screen.parserState = 0;
    screen.musicState = 0;
    screen.avatarState = 0;
    screen.avatarCommand = 0;
    screen.repeatStage = kPatternLength;
    screen.repeatPattern.clear();
  }
}

void CommandByte(LocalScreen& screen, std::uint8_t byte) {
  const LocalWindow& window = screen.window;
  screen.avatarState = 0;
  screen.avatarCommand = byte;
  if ((byte >= kSetAttribute && byte <= kGoTo) ||
      (byte >= kScrollAreaUp && byte <= kDeleteCharacter)) {
    screen.insertMode = false;
  }
  switch (byte) {
    case kSetAttribute:
      Collect(screen, 1);
      return;
    case kGoTo:
      Collect(screen, 2);
      return;
    case kScrollAreaUp:
    case kScrollAreaDown:
      Collect(screen, 5);
      return;
    case kClearArea:
      Collect(screen, 3);
      return;
    case kFillArea:
      Collect(screen, 4);
      return;
    case kRepeatPattern:
      screen.repeatStage = kPatternLength;
      screen.repeatPattern.clear();
      Collect(screen, 1);
      return;
    case kBlinkOn:
      screen.attribute |= 0x80;
      break;
    case kCursorUp:
      screen.row = std::max(screen.row - 1, window.firstRow);
      break;
    case kCursorDown:
      screen.row = std::min(screen.row + 1, window.lastRow);
      break;
    case kCursorLeft:
      screen.column = std::max(screen.column - 1, window.firstColumn);
      break;
    case kCursorRight:
      screen.column = std::min(screen.column + 1, window.lastColumn);
      break;
    case kClearToEndOfLine:
      BlankCells(screen, screen.row, screen.column, window.lastColumn,
                 static_cast<std::uint8_t>(screen.attribute));
      break;
    case kInsertModeOn:
      screen.insertMode = true;
      break;
    case kDeleteCharacter:
      DeleteCharacter(screen);
      break;
    default:
      // Not a command: the byte is shown as text.
      Finish(screen);
      LocalStep(screen, byte);
      return;
  }
  Finish(screen);
}

// The repeat pattern's length and pattern are only steps on the way to its
// count; every other command is carried out once its bytes are in.
void RepeatPatternPart(LocalScreen& screen) {
  switch (screen.repeatStage) {
    case kPatternLength:
      screen.repeatPatternLength = static_cast<std::uint8_t>(screen.collectBuffer[0]);
      if (screen.repeatPatternLength > 0) {
        screen.repeatStage = kPatternBytes;
        Collect(screen, screen.repeatPatternLength);
      } else {
        screen.repeatStage = kPatternCount;
        Collect(screen, 1);
      }
      return;
    case kPatternBytes:
      screen.repeatStage = kPatternCount;
      Collect(screen, 1);
      return;
    default: {
      const int count = static_cast<std::uint8_t>(screen.collectBuffer[0]);
      screen.repeatStage = kPatternLength;
      Finish(screen);
      ReplayPattern(screen, count);
    }
  }
}

void CarryOut(LocalScreen& screen) {
  const LocalWindow& window = screen.window;
  const std::string& bytes = screen.collectBuffer;
  auto byte = [&bytes](int index) { return static_cast<std::uint8_t>(bytes[index]); };
  const int command = screen.avatarCommand;
  if (command == kRepeatPattern) {
    RepeatPatternPart(screen);
    return;
  }
  Finish(screen);
  switch (command) {
    case kRepeatCharacter:
      // Glyphs even for control codes, never inserted.
      RepeatGlyph(screen, byte(0), byte(1));
      break;
    case kSetAttribute:
      screen.attribute = byte(0);
      break;
    case kGoTo:
      screen.row = ClampInt(byte(0), window.firstRow, window.lastRow);
      screen.column = ClampInt(byte(1), window.firstColumn, window.lastColumn);
      break;
    case kScrollAreaUp:
    case kScrollAreaDown:
      ScrollAreaCommand(screen, bytes, command == kScrollAreaUp);
      break;
    case kClearArea:
      screen.attribute = byte(0);
      FillArea(screen, ' ', byte(0), byte(1), byte(2));
      break;
    case kFillArea:
      screen.attribute = byte(0);
      FillArea(screen, byte(1), byte(0), byte(2), byte(3));
      break;
    default:
      break;
  }
}

}  // namespace

void AvatarBeginCommand(LocalScreen& screen) {
  screen.avatarState = -1;
  screen.collectBuffer.clear();
  screen.parserState = 2;
}

void AvatarBeginRepeatCharacter(LocalScreen& screen) {
  screen.avatarCommand = kRepeatCharacter;
  Collect(screen, 2);
  screen.parserState = 2;
}

void AvatarByte(LocalScreen& screen, std::uint8_t byte) {
  if (screen.avatarState < 0) {
    CommandByte(screen, byte);
    return;
  }
  if (screen.avatarCommand == kRepeatPattern && screen.repeatStage == kPatternBytes) {
    screen.repeatPattern.push_back(static_cast<char>(byte));
  } else {
    screen.collectBuffer.push_back(static_cast<char>(byte));
  }
  if (--screen.avatarState == 0) CarryOut(screen);
}

}  // namespace kestra
