// The sysop's local screen: text, ANSI escape sequences and ANSI music, read
// byte by byte into the cells of the door's window. The AVATAR commands live
// in avatar.cpp; both work on the same LocalScreen record, so a sequence cut
// between two strings simply continues with the next one.
#include "door/local_screen.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "door/avatar.h"

namespace kestra {
namespace {

constexpr int kScreenColumns = VideoBuffer::kColumns;
constexpr std::uint8_t kBlank = ' ';

// ANSI colours 0-7 in the PC's order of colour numbers.
constexpr std::uint8_t kColourTable[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// ANSI music is swallowed, never played; a caller who never ends a music
// string must not make the buffer grow without end.
constexpr std::size_t kMusicLimit = 256;

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kMusicEnd = 14;

// The bytes that have a text rule of their own; every other byte is a glyph.
constexpr std::array<bool, 256> MakeTextControls() {
  std::array<bool, 256> controls{};
  for (std::uint8_t byte : {8, 9, 10, 12, 13, 22, 25, 27}) controls[byte] = true;
  return controls;
}
constexpr std::array<bool, 256> kTextControl = MakeTextControls();

VideoCell* CellAt(LocalScreen& screen, int row, int column) {
  return &screen.video->cells[static_cast<std::size_t>(row - 1) * kScreenColumns + (column - 1)];
}

void ScrollWindowUp(LocalScreen& screen) {
  const LocalWindow& window = screen.window;
  ScrollArea(screen, 1, window.firstRow, window.firstColumn, window.lastRow, window.lastColumn,
             true);
}

void ClearWindow(LocalScreen& screen) {
  const LocalWindow& window = screen.window;
  for (int row = window.firstRow; row <= window.lastRow; ++row) {
    BlankCells(screen, row, window.firstColumn, window.lastColumn,
               static_cast<std::uint8_t>(screen.attribute));
  }
  screen.row = window.firstRow;
  screen.column = window.firstColumn;
}

void LineFeed(LocalScreen& screen) {
  if (++screen.row > screen.window.lastRow) {
    screen.row = screen.window.lastRow;
    ScrollWindowUp(screen);
  }
}

void WriteCharacter(LocalScreen& screen, std::uint8_t character) {
  if (screen.insertMode && screen.column < screen.window.lastColumn) {
    // The rest of the row makes room; what stood in the last column is lost.
    VideoCell* cell = CellAt(screen, screen.row, screen.column);
    std::copy_backward(cell, cell + (screen.window.lastColumn - screen.column),
                       cell + (screen.window.lastColumn - screen.column) + 1);
  }
  PutGlyph(screen, character);
}

void TextByte(LocalScreen& screen, std::uint8_t byte) {
  const LocalWindow& window = screen.window;
  switch (byte) {
    case 22:
      if (screen.avatarSwitch) AvatarBeginCommand(screen);
      return;
    case 25:
      if (screen.avatarSwitch) AvatarBeginRepeatCharacter(screen);
      return;
    case 12:
      screen.attribute = 3;
      ClearWindow(screen);
      return;
    case kEsc:
      screen.parserState = 1;
      screen.avatarState = 0;
      return;
    case 13:
      screen.column = window.firstColumn;
      return;
    case 10:
      LineFeed(screen);
      return;
    case 8:
      if (screen.column > window.firstColumn) {
        --screen.column;
        *CellAt(screen, screen.row, screen.column) =
            VideoCell{kBlank, static_cast<std::uint8_t>(screen.attribute)};
      }
      return;
    case 9:
      screen.column = std::min(screen.column / 8 * 8 + 8, window.lastColumn);
      return;
    default:
      WriteCharacter(screen, byte);
  }
}

// The byte closes what came before it and goes to the text rules afresh.
void AsText(LocalScreen& screen, std::uint8_t byte) {
  screen.parserState = 0;
  TextByte(screen, byte);
}

void EscByte(LocalScreen& screen, std::uint8_t byte) {
  if (byte != '[') {
    AsText(screen, byte);
    return;
  }
  screen.parserState = 2;
  std::fill(std::begin(screen.parameters), std::end(screen.parameters), 1);
  screen.parameterCount = 0;
  screen.currentNumber = 0;
  screen.digitSeen = false;
}

// A parameter without digits is never stored: the ones after it move up.
void EndParameter(LocalScreen& screen) {
  if (screen.parameterCount < 10 && screen.digitSeen) {
    screen.parameters[screen.parameterCount++] = static_cast<std::int16_t>(screen.currentNumber);
  }
  screen.currentNumber = 0;
  screen.digitSeen = false;
}

int CountParameter(const LocalScreen& screen, int index) {
  return screen.parameters[index] == 0 ? 1 : screen.parameters[index];
}

void ApplyAttribute(LocalScreen& screen, int parameter) {
  int attribute = screen.attribute;
  if (parameter == 0) {
    attribute = 7;
  } else if (parameter == 1) {
    attribute |= 0x08;
  } else if (parameter == 5) {
    attribute |= 0x80;
  } else if (parameter == 7) {
    // Foreground and background change places; bright and blink stay put.
    attribute = (attribute & 0x88) | ((attribute & 0x07) << 4) | ((attribute >> 4) & 0x07);
  } else if (parameter >= 30 && parameter <= 37) {
    if (!screen.monochrome) attribute = (attribute & ~0x07) | kColourTable[parameter - 30];
  } else if (parameter >= 40 && parameter <= 47) {
    if (!screen.monochrome) attribute = (attribute & ~0x70) | (kColourTable[parameter - 40] << 4);
  }
  screen.attribute = attribute & 0xFF;
}

void SetAttributes(LocalScreen& screen) {
  if (screen.parameterCount == 0) {
    ApplyAttribute(screen, 0);
    return;
  }
  for (int index = 0; index < screen.parameterCount; ++index) {
    ApplyAttribute(screen, screen.parameters[index]);
  }
}

void SequenceByte(LocalScreen& screen, std::uint8_t byte) {
  const LocalWindow& window = screen.window;
  if (byte >= '0' && byte <= '9') {
    if (screen.currentNumber < 199) {
      screen.currentNumber = screen.currentNumber * 10 + (byte - '0');
      screen.digitSeen = true;
    } else {
      AsText(screen, byte);
    }
    return;
  }
  switch (byte) {
    case 'M':
      screen.musicState = 1;
      return;
    case ';':
      EndParameter(screen);
      return;
    case 'H':
    case 'f':
      EndParameter(screen);
      screen.row = std::min(CountParameter(screen, 0) + window.firstRow - 1, window.lastRow);
      screen.column =
          std::min(CountParameter(screen, 1) + window.firstColumn - 1, window.lastColumn);
      break;
    case 'A':
      EndParameter(screen);
      screen.row = std::max(screen.row - CountParameter(screen, 0), window.firstRow);
      break;
    case 'B':
      EndParameter(screen);
      screen.row = std::min(screen.row + CountParameter(screen, 0), window.lastRow);
      break;
    case 'C':
      EndParameter(screen);
      screen.column = std::min(screen.column + CountParameter(screen, 0), window.lastColumn);
      break;
    case 'D':
      EndParameter(screen);
      screen.column = std::max(screen.column - CountParameter(screen, 0), window.firstColumn);
      break;
    case 's':
      screen.savedColumn = screen.column;
      screen.savedRow = screen.row;
      break;
    case 'u':
      screen.column = screen.savedColumn;
      screen.row = screen.savedRow;
      break;
    case 'J':
      ClearWindow(screen);
      break;
    case 'K':
      BlankCells(screen, screen.row, screen.column, window.lastColumn,
                 static_cast<std::uint8_t>(screen.attribute));
      break;
    case 'm':
      EndParameter(screen);
      SetAttributes(screen);
      break;
    case 'n':
      break;
    default:
      AsText(screen, byte);
      return;
  }
  screen.parserState = 0;
}

void MusicByte(LocalScreen& screen, std::uint8_t byte) {
  if (screen.musicState == 1) {
    if (byte == 'F') {
      screen.musicBuffer.clear();
      screen.musicState = 2;
    } else {
      screen.musicState = 0;
      AsText(screen, byte);
    }
    return;
  }
  if (byte == kMusicEnd || byte == kEsc) {
    screen.musicBuffer.clear();
    screen.musicState = 0;
    screen.parserState = 0;
    if (byte == kEsc) TextByte(screen, byte);
    return;
  }
  if (screen.musicBuffer.size() < kMusicLimit)
    screen.musicBuffer.push_back(static_cast<char>(byte));
}

}  // namespace

void LocalStep(LocalScreen& screen, std::uint8_t byte) {
  switch (screen.parserState) {
    case 0:
      TextByte(screen, byte);
      return;
    case 1:
      EscByte(screen, byte);
      return;
    default:
      if (screen.musicState != 0) {
        MusicByte(screen, byte);
      } else if (screen.avatarState != 0) {
        AvatarByte(screen, byte);
      } else {
        SequenceByte(screen, byte);
      }
  }
}

void PutGlyph(LocalScreen& screen, std::uint8_t character) {
  *CellAt(screen, screen.row, screen.column) =
      VideoCell{character, static_cast<std::uint8_t>(screen.attribute)};
  // The wrap comes at once, right after the last column is written.
  if (++screen.column > screen.window.lastColumn) {
    screen.column = screen.window.firstColumn;
    LineFeed(screen);
  }
}

void BlankCells(LocalScreen& screen, int row, int firstColumn, int lastColumn,
                std::uint8_t attribute) {
  if (firstColumn > lastColumn) return;
  VideoCell* first = CellAt(screen, row, firstColumn);
  std::fill(first, first + (lastColumn - firstColumn + 1), VideoCell{kBlank, attribute});
}

void ScrollArea(LocalScreen& screen, int lines, int top, int left, int bottom, int right, bool up) {
  if (lines <= 0 || top > bottom || left > right) return;
  lines = std::min(lines, bottom - top + 1);
  const int width = right - left + 1;
  const auto attribute = static_cast<std::uint8_t>(screen.attribute);
  if (up) {
    for (int row = top; row + lines <= bottom; ++row) {
      std::copy_n(CellAt(screen, row + lines, left), width, CellAt(screen, row, left));
    }
    for (int row = bottom - lines + 1; row <= bottom; ++row) {
      BlankCells(screen, row, left, right, attribute);
    }
  } else {
    for (int row = bottom; row - lines >= top; --row) {
      std::copy_n(CellAt(screen, row - lines, left), width, CellAt(screen, row, left));
    }
    for (int row = top; row < top + lines; ++row) BlankCells(screen, row, left, right, attribute);
  }
}

void DeleteCharacter(LocalScreen& screen) {
  VideoCell* cell = CellAt(screen, screen.row, screen.column);
  const int moved = screen.window.lastColumn - screen.column;
  std::copy(cell + 1, cell + 1 + moved, cell);
  cell[moved] = VideoCell{kBlank, static_cast<std::uint8_t>(screen.attribute)};
}

void ResetLocalScreen(LocalScreen& screen) {
  screen.attribute = 7;
  screen.parserState = 0;
  std::fill(std::begin(screen.parameters), std::end(screen.parameters), 1);
  screen.parameterCount = 0;
  screen.currentNumber = 0;
  screen.digitSeen = false;
  screen.musicState = 0;
  screen.musicBuffer.clear();
  screen.avatarState = 0;
  screen.avatarCommand = 0;
  screen.collectBuffer.clear();
  screen.insertMode = false;
  screen.repeatPattern.clear();
  screen.repeatPatternLength = 0;
  screen.repeatStage = 0;
  screen.replayDepth = 0;
  screen.replayBudget = 0;
  // Room for the longest string each buffer may hold, taken once, so that
  // the bytes of a call never cost an allocation.
  screen.musicBuffer.reserve(kMusicLimit);
  screen.collectBuffer.reserve(8);
  screen.repeatPattern.reserve(255);
  for (std::string& pattern : screen.replayPatterns) {
    pattern.clear();
    pattern.reserve(255);
  }
  SetLocalWindow(screen, 1, 1, 80, 23);
}

void SetLocalWindow(LocalScreen& screen, int firstColumn, int firstRow, int lastColumn,
                    int lastRow) {
  // A window that would reach outside the screen becomes the whole screen.
  const bool fits = firstColumn >= 1 && firstColumn <= lastColumn &&
                    lastColumn <= VideoBuffer::kColumns && firstRow >= 1 && firstRow <= lastRow &&
                    lastRow <= VideoBuffer::kRows;
  screen.window = fits ? LocalWindow{firstColumn, firstRow, lastColumn, lastRow}
                       : LocalWindow{1, 1, VideoBuffer::kColumns, VideoBuffer::kRows};
  screen.column = screen.savedColumn = screen.window.firstColumn;
  screen.row = screen.savedRow = screen.window.firstRow;
}

void LocalShow(LocalScreen& screen, std::string_view text) {
  if (screen.video == nullptr) return;
  const auto* next = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto* const end = next + text.size();
  while (next < end) {
    if (screen.parserState == 0 && !kTextControl[*next] && !screen.insertMode) {
      // A run of glyphs on the cursor row is stored in one go; the wrap rule
      // is applied once, after the run.
      const LocalWindow& window = screen.window;
      const auto attribute = static_cast<std::uint8_t>(screen.attribute);
      VideoCell* cell = CellAt(screen, screen.row, screen.column);
      const auto* const stop =
          next + std::min<std::ptrdiff_t>(window.lastColumn - screen.column + 1, end - next);
      const auto* const start = next;
      do {
        *cell++ = VideoCell{*next++, attribute};
      } while (next < stop && !kTextControl[*next]);
      screen.column += static_cast<int>(next - start);
      if (screen.column > window.lastColumn) {
        screen.column = window.firstColumn;
        LineFeed(screen);
      }
      continue;
    }
    LocalStep(screen, *next++);
  }
  PlaceLocalCursor(screen);
}

void PlaceLocalCursor(LocalScreen& screen) {
  if (screen.video == nullptr) return;
  if (screen.machine != nullptr) {
    screen.machine->ConsoleCursor(screen.row, screen.column, screen.video->cursorVisible);
  } else {
    screen.video->cursorRow = screen.row;
    screen.video->cursorColumn = screen.column;
  }
}

}  // namespace kestra
