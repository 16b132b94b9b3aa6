// The AVATAR codes on the local screen: commands after the byte 22, the
// repeat character 25, insert mode and repeat patterns, which are fed back
// through the same interpreter as if they had arrived on the line. The
// commands are one table of rows; a command's action is a short operation on
// the cells of screen_cells.h.
#include "door/avatar.h"

#include <algorithm>
#include <string>

#include "door/screen_cells.h"

namespace kestra {
namespace {

// AVATAR input that is not a command byte after 22: the repeat character
// that 25 starts in text state, and the later parts of a repeat pattern,
// which are collected one after another.
constexpr int kRepeatCharacter = 256;
constexpr int kPatternBytes = 257;
constexpr int kPatternCount = 258;

// What a command is given: its argument bytes, as collected, and the
// interpreter's step, through which a repeat pattern is replayed.
struct Arguments {
  const std::string& bytes;
  LocalStepFunction step;
};

std::uint8_t Byte(const Arguments& arguments, int index) {
  return static_cast<std::uint8_t>(arguments.bytes[static_cast<std::size_t>(index)]);
}

void Collect(LocalScreen& screen, int command, int bytes) {
  screen.state = LocalState::kAvatarArgument;
  screen.avatarCommand = command;
  screen.argumentsLeft = bytes;
  screen.collectBuffer.clear();
}

void SetAttribute(LocalScreen& screen, const Arguments& arguments) {
  screen.attribute = Byte(arguments, 0);
}

void BlinkOn(LocalScreen& screen, const Arguments&) {
  screen.attribute |= 0x80;
}

void CursorUp(LocalScreen& screen, const Arguments&) {
  MoveCursor(screen, screen.row - 1, screen.column);
}

void CursorDown(LocalScreen& screen, const Arguments&) {
  MoveCursor(screen, screen.row + 1, screen.column);
}

void CursorLeft(LocalScreen& screen, const Arguments&) {
  MoveCursor(screen, screen.row, screen.column - 1);
}

void CursorRight(LocalScreen& screen, const Arguments&) {
  MoveCursor(screen, screen.row, screen.column + 1);
}

void ClearToEndOfLine(LocalScreen& screen, const Arguments&) {
  BlankCells(screen, screen.row, screen.column, screen.window.lastColumn);
}

void GoTo(LocalScreen& screen, const Arguments& arguments) {
  MoveCursor(screen, Byte(arguments, 0), Byte(arguments, 1));
}

void InsertModeOn(LocalScreen& screen, const Arguments&) {
  screen.insertMode = true;
}

// Lines, then the corners, each limited to the window; 0 lines stands for
// door option 6, which blanks the whole area.
void ScrollAreaCommand(LocalScreen& screen, const Arguments& arguments, bool up) {
  const LocalWindow& window = screen.window;
  const int lines = Byte(arguments, 0) == 0 ? screen.lastDoorRow : Byte(arguments, 0);
  ScrollArea(screen, lines, std::clamp<int>(Byte(arguments, 1), window.firstRow, window.lastRow),
             std::clamp<int>(Byte(arguments, 2), window.firstColumn, window.lastColumn),
             std::clamp<int>(Byte(arguments, 3), window.firstRow, window.lastRow),
             std::clamp<int>(Byte(arguments, 4), window.firstColumn, window.lastColumn), up);
}

void ScrollAreaUp(LocalScreen& screen, const Arguments& arguments) {
  ScrollAreaCommand(screen, arguments, true);
}

void ScrollAreaDown(LocalScreen& screen, const Arguments& arguments) {
  ScrollAreaCommand(screen, arguments, false);
}

// Clear and fill: the area's top-left corner is the cursor, it is cut at the
// window's edges, its attribute becomes the current one and the cursor stays.
void FillFromCursor(LocalScreen& screen, std::uint8_t character, std::uint8_t attribute, int lines,
                    int columns) {
  const LocalWindow& window = screen.window;
  screen.attribute = attribute;
  FillArea(screen, screen.row, screen.column, std::min(screen.row + lines - 1, window.lastRow),
           std::min(screen.column + columns - 1, window.lastColumn),
           VideoCell{character, attribute});
}

void ClearArea(LocalScreen& screen, const Arguments& arguments) {
  FillFromCursor(screen, kBlank, Byte(arguments, 0), Byte(arguments, 1), Byte(arguments, 2));
}

void FillAreaCommand(LocalScreen& screen, const Arguments& arguments) {
  FillFromCursor(screen, Byte(arguments, 1), Byte(arguments, 0), Byte(arguments, 2),
                 Byte(arguments, 3));
}

void DeleteCharacterCommand(LocalScreen& screen, const Arguments&) {
  DeleteCharacter(screen);
}

// Glyphs even for control codes, never inserted.
void RepeatCharacter(LocalScreen& screen, const Arguments& arguments) {
  RepeatGlyph(screen, Byte(arguments, 0), Byte(arguments, 1));
}

void PatternLength(LocalScreen& screen, const Arguments& arguments) {
  screen.repeatPatternLength = Byte(arguments, 0);
  screen.repeatPattern.clear();
  if (screen.repeatPatternLength > 0) {
    Collect(screen, kPatternBytes, screen.repeatPatternLength);
  } else {
    Collect(screen, kPatternCount, 1);
  }
}

void PatternBytes(LocalScreen& screen, const Arguments&) {
  Collect(screen, kPatternCount, 1);
}

// The pattern is moved to its nesting level's buffer before the replay, so a
// pattern met inside it is collected afresh. Nesting stops at a fixed depth,
// and an outermost replay feeds back a bounded number of bytes.
void ReplayPattern(LocalScreen& screen, const Arguments& arguments) {
  const int count = Byte(arguments, 0);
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
      arguments.step(screen, static_cast<std::uint8_t>(byte));
    }
  }
  --screen.replayDepth;
  pattern.clear();
  if (screen.replayDepth == 0 && screen.replayBudget <= 0) {
    // Cut short: whatever command the cut left half collected is dropped, so
    // the bytes after the pattern are read afresh.
    screen.state = LocalState::kText;
    screen.avatarCommand = 0;
    screen.argumentsLeft = 0;
    screen.repeatPattern.clear();
  }
}

struct AvatarCommand {
  int code;
  int arguments;   // bytes collected before the command is carried out
  bool insertOff;  // the command byte switches insert mode off
  void (*run)(LocalScreen&, const Arguments&);
};

// A byte after 22 without a row ends the command and is shown as text.
constexpr AvatarCommand kAvatarCommands[] = {
    {.code = 1, .arguments = 1, .insertOff = true, .run = SetAttribute},
    {.code = 2, .arguments = 0, .insertOff = true, .run = BlinkOn},
    {.code = 3, .arguments = 0, .insertOff = true, .run = CursorUp},
    {.code = 4, .arguments = 0, .insertOff = true, .run = CursorDown},
    {.code = 5, .arguments = 0, .insertOff = true, .run = CursorLeft},
    {.code = 6, .arguments = 0, .insertOff = true, .run = CursorRight},
    {.code = 7, .arguments = 0, .insertOff = true, .run = ClearToEndOfLine},
    {.code = 8, .arguments = 2, .insertOff = true, .run = GoTo},
    {.code = 9, .arguments = 0, .insertOff = false, .run = InsertModeOn},
    {.code = 10, .arguments = 5, .insertOff = true, .run = ScrollAreaUp},
    {.code = 11, .arguments = 5, .insertOff = true, .run = ScrollAreaDown},
    {.code = 12, .arguments = 3, .insertOff = true, .run = ClearArea},
    {.code = 13, .arguments = 4, .insertOff = true, .run = FillAreaCommand},
    {.code = 14, .arguments = 0, .insertOff = true, .run = DeleteCharacterCommand},
    // Repeat pattern: the length L, then L bytes of pattern, then the count.
    {.code = 25, .arguments = 1, .insertOff = false, .run = PatternLength},
    {.code = kPatternBytes, .arguments = 0, .insertOff = false, .run = PatternBytes},
    {.code = kPatternCount, .arguments = 1, .insertOff = false, .run = ReplayPattern},
    {.code = kRepeatCharacter, .arguments = 2, .insertOff = false, .run = RepeatCharacter},
};

const AvatarCommand* FindCommand(int code) {
  const auto* found = std::find_if(std::begin(kAvatarCommands), std::end(kAvatarCommands),
                                   [code](const AvatarCommand& row) { return row.code == code; });
  return found == std::end(kAvatarCommands) ? nullptr : found;
}

}  // namespace

void AvatarBeginCommand(LocalScreen& screen) {
  screen.state = LocalState::kAvatarCommand;
  screen.collectBuffer.clear();
}

void AvatarBeginRepeatCharacter(LocalScreen& screen) {
  Collect(screen, kRepeatCharacter, 2);
}

// The command byte: carried out at once, or its arguments collected first.
void AvatarCommandByte(LocalScreen& screen, std::uint8_t byte, LocalStepFunction step) {
  const AvatarCommand* const command = FindCommand(byte);
  if (command == nullptr) {
    step(screen, byte);  // already back in text state
    return;
  }
  if (command->insertOff) screen.insertMode = false;
  if (command->arguments == 0) {
    command->run(screen, Arguments{screen.collectBuffer, step});
  } else {
    Collect(screen, command->code, command->arguments);
  }
}

// Each argument byte is collected whatever its value; the last one carries
// the command out, back in text state unless the command collects more.
void AvatarArgumentByte(LocalScreen& screen, std::uint8_t byte, LocalStepFunction step) {
  if (screen.avatarCommand == kPatternBytes) {
    screen.repeatPattern.push_back(static_cast<char>(byte));
  } else {
    screen.collectBuffer.push_back(static_cast<char>(byte));
  }
  if (--screen.argumentsLeft > 0) return;
  const AvatarCommand* const command = FindCommand(screen.avatarCommand);
  screen.state = LocalState::kText;
  screen.avatarCommand = 0;
  if (command != nullptr) command->run(screen, Arguments{screen.collectBuffer, step});
}

}  // namespace kestra
