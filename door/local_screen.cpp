// The sysop's local screen: text, ANSI escape sequences and ANSI music, read
// byte by byte into the cells of the door's window. The AVATAR commands live
// in avatar.cpp; both work on the same LocalScreen record, so a sequence cut
// between two strings simply continues with the next one.
//
// The rules below take one byte at a time. LocalShow hands them every byte
// except in the common cases of real screens (runs of glyphs, whole escape
// sequences, the AVATAR colour change and repeat character), which it does
// itself the same way, many bytes at a time.
#include "door/local_screen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "door/avatar.h"
#include "platform/codec/pc_colours.h"

namespace kestra {
namespace {

constexpr int kScreenColumns = VideoBuffer::kColumns;
constexpr std::size_t kScreenCells = VideoBuffer::kRows * VideoBuffer::kColumns;
constexpr std::uint8_t kBlank = ' ';

// ANSI colours 0-7 in the PC's order of colour numbers.
constexpr const auto& kColourTable = kPcAnsiColour;

// ANSI music is swallowed, never played; a caller who never ends a music
// string must not make the buffer grow without end.
constexpr std::size_t kMusicLimit = 256;

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kMusicEnd = 14;
constexpr std::uint8_t kAvatarCommand = 22;
constexpr std::uint8_t kAvatarRepeat = 25;
constexpr std::uint8_t kAvatarSetAttribute = 1;

// The bytes that have a text rule of their own; every other byte is a glyph.
constexpr std::array<bool, 256> MakeTextControls() {
  std::array<bool, 256> controls{};
  for (std::uint8_t byte : {8, 9, 10, 12, 13, 22, 25, 27}) controls[byte] = true;
  return controls;
}
constexpr std::array<bool, 256> kTextControl = MakeTextControls();

// Count cells from first on become the one cell, eight bytes at a time: a
// cleared window or a long repeat is most of what some screens cost.
void FillCells(VideoCell* first, std::size_t count, VideoCell value) {
  static_assert(sizeof(VideoCell) == 2, "a cell is its character and attribute bytes");
  std::uint8_t pattern[8];
  for (int cell = 0; cell < 4; ++cell) std::memcpy(pattern + 2 * cell, &value, sizeof value);
  VideoCell* const last = first + count;
  for (; last - first >= 4; first += 4) std::memcpy(first, pattern, sizeof pattern);
  for (; first < last; ++first) *first = value;
}

std::uint8_t CurrentAttribute(const LocalScreen& screen) {
  return static_cast<std::uint8_t>(screen.attribute);
}

// --- the window ---

// A window as wide as the screen scrolls by turning the ring of its rows, so
// a line feed at the bottom costs one row of blanks instead of moving them all.
void ScrollWindowUp(LocalScreen& screen) {
  const LocalWindow& window = screen.window;
  if (window.firstColumn == 1 && window.lastColumn == kScreenColumns) {
    if (++screen.ringShift > window.lastRow - window.firstRow) screen.ringShift = 0;
    BlankCells(screen, window.lastRow, 1, kScreenColumns, CurrentAttribute(screen));
    return;
  }
  ScrollArea(screen, 1, window.firstRow, window.firstColumn, window.lastRow, window.lastColumn,
             true);
}

// Puts the window's rows back in their places on the screen.
void SettleRing(LocalScreen& screen) {
  if (screen.ringShift == 0) return;
  const LocalWindow& window = screen.window;
  VideoCell* const cells = screen.video->cells.data();
  VideoCell* const first = cells + static_cast<std::size_t>(window.firstRow - 1) * kScreenColumns;
  VideoCell* const last = cells + static_cast<std::size_t>(window.lastRow) * kScreenColumns;
  // The rows above the turn are set aside while the rest moves up.
  const std::size_t turned = static_cast<std::size_t>(screen.ringShift) * kScreenColumns;
  std::uint8_t aside[kScreenCells * sizeof(VideoCell)];
  std::memcpy(aside, first, turned * sizeof(VideoCell));
  std::memmove(first, first + turned,
               static_cast<std::size_t>(last - first - turned) * sizeof(VideoCell));
  std::memcpy(last - turned, aside, turned * sizeof(VideoCell));
  screen.ringShift = 0;
}

void ClearWindow(LocalScreen& screen) {
  const LocalWindow& window = screen.window;
  if (window.firstColumn == 1 && window.lastColumn == kScreenColumns) {
    // The rows lie one after another, and once all are blank the turn of the
    // ring no longer matters.
    screen.ringShift = 0;
    FillCells(
        screen.video->cells.data() + static_cast<std::size_t>(window.firstRow - 1) * kScreenColumns,
        static_cast<std::size_t>(window.lastRow - window.firstRow + 1) * kScreenColumns,
        VideoCell{kBlank, CurrentAttribute(screen)});
    screen.row = window.firstRow;
    screen.column = window.firstColumn;
    return;
  }
  for (int row = window.firstRow; row <= window.lastRow; ++row) {
    BlankCells(screen, row, window.firstColumn, window.lastColumn, CurrentAttribute(screen));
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
    VideoCell* cell = LocalCell(screen, screen.row, screen.column);
    const int moved = screen.window.lastColumn - screen.column;
    std::copy_backward(cell, cell + moved, cell + moved + 1);
  }
  PutGlyph(screen, character);
}

// --- text rules ---

void TextByte(LocalScreen& screen, std::uint8_t byte) {
  const LocalWindow& window = screen.window;
  switch (byte) {
    case kAvatarCommand:
      if (screen.avatarSwitch) AvatarBeginCommand(screen);
      return;
    case kAvatarRepeat:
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
        *LocalCell(screen, screen.row, screen.column) = VideoCell{kBlank, CurrentAttribute(screen)};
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

// --- ESC rule and escape-sequence rules ---

constexpr std::int16_t kFreshParameters[11] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

void BeginSequence(LocalScreen& screen) {
  screen.parserState = 2;
  std::memcpy(screen.parameters, kFreshParameters, sizeof screen.parameters);
  screen.parameterCount = 0;
  screen.currentNumber = 0;
  screen.digitSeen = false;
}

void EscByte(LocalScreen& screen, std::uint8_t byte) {
  if (byte == '[') {
    BeginSequence(screen);
  } else {
    AsText(screen, byte);
  }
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

// What one "m" parameter does, as bits kept and bits set; reverse alone is
// not of that kind.
struct AttributeStep {
  std::uint8_t keep = 0xFF;
  std::uint8_t set = 0;
};
constexpr int kReverse = 7;
constexpr int kStepParameters = 48;

constexpr std::array<AttributeStep, kStepParameters> MakeAttributeSteps(bool monochrome) {
  std::array<AttributeStep, kStepParameters> steps{};
  steps[0] = {0x00, 0x07};
  steps[1] = {0xFF, 0x08};
  steps[5] = {0xFF, 0x80};
  if (!monochrome) {
    for (int colour = 0; colour < 8; ++colour) {
      steps[30 + colour] = {static_cast<std::uint8_t>(~0x07), kColourTable[colour]};
      steps[40 + colour] = {static_cast<std::uint8_t>(~0x70),
                            static_cast<std::uint8_t>(kColourTable[colour] << 4)};
    }
  }
  return steps;
}
constexpr std::array<AttributeStep, kStepParameters> kColourSteps = MakeAttributeSteps(false);
constexpr std::array<AttributeStep, kStepParameters> kMonochromeSteps = MakeAttributeSteps(true);

AttributeStep StepOf(const LocalScreen& screen, int parameter) {
  if (parameter < 0 || parameter >= kStepParameters) return AttributeStep{};
  return (screen.monochrome ? kMonochromeSteps : kColourSteps)[parameter];
}

// Without parameters, "m" works as with the one parameter 0.
int AttributesAfter(const LocalScreen& screen, int attribute) {
  if (screen.parameterCount == 0) return 7;
  for (int index = 0; index < screen.parameterCount; ++index) {
    const int parameter = screen.parameters[index];
    if (parameter == kReverse) {
      // Foreground and background change places; bright and blink stay put.
      attribute = (attribute & 0x88) | ((attribute & 0x07) << 4) | ((attribute >> 4) & 0x07);
    } else {
      const AttributeStep step = StepOf(screen, parameter);
      attribute = (attribute & step.keep) | step.set;
    }
  }
  return attribute & 0xFF;
}

// The whole "m" as one step, or false when it holds a reverse.
bool AttributesAsStep(const LocalScreen& screen, AttributeStep& whole) {
  whole = screen.parameterCount == 0 ? StepOf(screen, 0) : AttributeStep{};
  for (int index = 0; index < screen.parameterCount; ++index) {
    if (screen.parameters[index] == kReverse) return false;
    const AttributeStep step = StepOf(screen, screen.parameters[index]);
    whole.keep &= step.keep;
    whole.set = static_cast<std::uint8_t>((whole.set & step.keep) | step.set);
  }
  return true;
}

// What a final byte other than "m" does, given the sequence's first two
// parameters (0 counted as 1). False for a byte without a rule of its own.
bool SequenceAction(LocalScreen& screen, std::uint8_t finalByte, int first, int second) {
  const LocalWindow& window = screen.window;
  switch (finalByte) {
    case 'H':
    case 'f':
      screen.row = std::min(first + window.firstRow - 1, window.lastRow);
      screen.column = std::min(second + window.firstColumn - 1, window.lastColumn);
      break;
    case 'A':
      screen.row = std::max(screen.row - first, window.firstRow);
      break;
    case 'B':
      screen.row = std::min(screen.row + first, window.lastRow);
      break;
    case 'C':
      screen.column = std::min(screen.column + first, window.lastColumn);
      break;
    case 'D':
      screen.column = std::max(screen.column - first, window.firstColumn);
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
      BlankCells(screen, screen.row, screen.column, window.lastColumn, CurrentAttribute(screen));
      break;
    case 'n':
      break;
    default:
      return false;
  }
  return true;
}

bool EndsParameter(std::uint8_t finalByte) {
  switch (finalByte) {
    case 'H':
    case 'f':
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'm':
      return true;
    default:
      return false;
  }
}

void SequenceByte(LocalScreen& screen, std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    if (screen.currentNumber < 199) {
      screen.currentNumber = screen.currentNumber * 10 + (byte - '0');
      screen.digitSeen = true;
    } else {
      AsText(screen, byte);
    }
    return;
  }
  if (byte == 'M') {
    screen.musicState = 1;
    return;
  }
  if (byte == ';') {
    EndParameter(screen);
    return;
  }
  if (EndsParameter(byte)) EndParameter(screen);
  if (byte == 'm') {
    screen.attribute = AttributesAfter(screen, screen.attribute);
  } else if (!SequenceAction(screen, byte, CountParameter(screen, 0), CountParameter(screen, 1))) {
    AsText(screen, byte);
    return;
  }
  screen.parserState = 0;
}

// --- music rules ---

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

// --- many bytes at a time ---

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = kOnes * 0x80;
// The word-at-a-time paths read cells and bytes as little-endian words.
constexpr bool kWordPaths = std::endian::native == std::endian::little;

std::uint64_t LoadWord(const void* from) {
  std::uint64_t word;
  std::memcpy(&word, from, sizeof word);
  return word;
}

void StoreWord(void* to, std::uint64_t word) {
  std::memcpy(to, &word, sizeof word);
}

// Bit 7 set in the first byte below 32 (where all the text rules' control
// bytes are) and perhaps in later ones; exact for the first.
std::uint64_t BelowSpace(std::uint64_t bytes) {
  return (bytes - kOnes * 32) & ~bytes & kHighBits;
}

// Bit 7 set in each byte that is neither a digit nor ";".
std::uint64_t NotParameterBytes(std::uint64_t bytes) {
  const std::uint64_t offset = bytes ^ (kOnes * 0x30);  // "0".."?" become 0..15
  const std::uint64_t low7 = offset & ~kHighBits;
  const std::uint64_t aboveSemicolon = ((low7 | kHighBits) - kOnes * 0x0C) & kHighBits;
  const std::uint64_t notColon = ((((low7 ^ (kOnes * 0x0A)) | kHighBits) - kOnes) & kHighBits);
  return (offset & kHighBits) | aboveSemicolon | (~notColon & kHighBits);
}

// Which byte holds the first flag; 8 when none does.
int FirstFlagged(std::uint64_t flags) {
  return std::countr_zero(flags) / 8;
}

// The first n bytes of a word, for n 0 to 8.
constexpr std::uint64_t kFirstBytes[9] = {0,
                                          0xFF,
                                          0xFFFF,
                                          0xFFFFFF,
                                          0xFFFFFFFF,
                                          0xFFFFFFFFFF,
                                          0xFFFFFFFFFFFF,
                                          0xFFFFFFFFFFFFFF,
                                          ~std::uint64_t{0}};

// The first n of four cells of a word, for n 0 to 4.
constexpr std::uint64_t kTakeCells[5] = {0, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFF, ~std::uint64_t{0}};

// Four characters as four cells of the attribute.
std::uint64_t FourCells(std::uint32_t characters, std::uint64_t attributeBytes) {
  std::uint64_t cells = characters;
  cells = (cells | cells << 16) & 0x0000FFFF0000FFFFu;
  cells = (cells | cells << 8) & 0x00FF00FF00FF00FFu;
  return cells | attributeBytes;
}

// The first count bytes of the two words, the rest zero; count 1 to 16.
void KeepFirstBytes(std::uint64_t& low, std::uint64_t& high, int count) {
  low &= kFirstBytes[std::min(count, 8)];
  high &= kFirstBytes[std::max(count - 8, 0)];
}

// The digits and semicolons of a sequence, then its final byte by the
// sequence rules. Returns where the bytes not taken start.
const std::uint8_t* SequenceRun(LocalScreen& screen, const std::uint8_t* next,
                                const std::uint8_t* end) {
  int number = screen.currentNumber;
  bool digitSeen = screen.digitSeen;
  for (; next < end; ++next) {
    const unsigned digit = *next - static_cast<unsigned>('0');
    if (digit < 10) {
      if (number >= 199) break;  // the rules abandon the sequence
      number = number * 10 + static_cast<int>(digit);
      digitSeen = true;
    } else if (*next == ';') {
      if (screen.parameterCount < 10 && digitSeen) {
        screen.parameters[screen.parameterCount++] = static_cast<std::int16_t>(number);
      }
      number = 0;
      digitSeen = false;
    } else {
      break;
    }
  }
  screen.currentNumber = number;
  screen.digitSeen = digitSeen;
  if (next < end) SequenceByte(screen, *next++);
  return next;
}

// Positions are left out: a screen seldom goes to the same place twice, and
// they would crowd the colour changes out of the memo.
bool Memorable(std::uint8_t finalByte) {
  switch (finalByte) {
    case 'm':
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 's':
    case 'u':
    case 'J':
    case 'K':
    case 'n':
      return true;
    default:
      return false;
  }
}

// The memo keeps its entries in pairs, so two sequences a screen uses over
// and over that fall on the same place do not keep pushing each other out.
std::size_t MemoPair(std::uint64_t keyLow, std::uint64_t keyHigh) {
  static_assert(LocalScreen::kSequenceMemoSize == 4096, "the memo holds 2048 pairs");
  return (((keyLow * 0x9E3779B97F4A7C15u) ^ (keyHigh * 0xC2B2AE3D27D4EB4Fu)) >> 53) * 2;
}

bool HoldsKey(const SequenceMemo& memo, std::uint64_t keyLow, std::uint64_t keyHigh) {
  return memo.low == keyLow && memo.high == keyHigh && memo.finalByte != 0;
}

// The memo of the sequence whose first keyLength bytes (1 to 16) are in the
// two words, or null when it holds none for this adapter.
const SequenceMemo* FindMemo(const LocalScreen& screen, std::uint64_t low, std::uint64_t high,
                             int keyLength) {
  KeepFirstBytes(low, high, keyLength);
  const SequenceMemo* const pair = &screen.sequenceMemo[MemoPair(low, high)];
  for (int entry = 0; entry < 2; ++entry) {
    if (HoldsKey(pair[entry], low, high) && pair[entry].monochrome == screen.monochrome) {
      return &pair[entry];
    }
  }
  return nullptr;
}

// Where a new memo for the key goes: an empty entry of its pair or the one
// with the same key; else the first, the older one moving to the second.
SequenceMemo& MemoEntryFor(LocalScreen& screen, std::uint64_t keyLow, std::uint64_t keyHigh) {
  SequenceMemo* const pair = &screen.sequenceMemo[MemoPair(keyLow, keyHigh)];
  for (int entry = 0; entry < 2; ++entry) {
    if (pair[entry].finalByte == 0 || HoldsKey(pair[entry], keyLow, keyHigh)) return pair[entry];
  }
  pair[1] = pair[0];
  return pair[0];
}

// A whole escape sequence, from the byte after ESC "[" on. One met before is
// carried out from the memo of what it did; a new one goes by the rules and is
// remembered once it has ended normally. Returns where the bytes not taken
// start.
const std::uint8_t* WholeSequence(LocalScreen& screen, const std::uint8_t* next,
                                  const std::uint8_t* end) {
  std::uint64_t low;
  std::uint64_t high;
  int available = 16;
  if (end - next >= 16) {
    low = LoadWord(next);
    high = LoadWord(next + 8);
  } else {
    std::uint8_t bytes[16] = {};
    available = static_cast<int>(end - next);
    std::memcpy(bytes, next, static_cast<std::size_t>(available));
    low = LoadWord(bytes);
    high = LoadWord(bytes + 8);
  }
  int length = FirstFlagged(NotParameterBytes(low));
  if (length == 8) length += FirstFlagged(NotParameterBytes(high));
  if (length >= available) {
    // The sequence goes on past these bytes (or past 16 of them).
    BeginSequence(screen);
    return SequenceRun(screen, next, end);
  }

  const int keyLength = length + 1;
  if (const SequenceMemo* const known = FindMemo(screen, low, high, keyLength)) {
    if (known->finalByte == 'm') {
      screen.attribute = (screen.attribute & known->keepBits) | known->setBits;
    } else {
      SequenceAction(screen, known->finalByte, known->firstCount, known->secondCount);
    }
    screen.parserState = 0;
    return next + keyLength;
  }
  std::uint64_t keyLow = low;
  std::uint64_t keyHigh = high;
  KeepFirstBytes(keyLow, keyHigh, keyLength);

  BeginSequence(screen);
  const std::uint8_t* taken = SequenceRun(screen, next, end);
  const std::uint8_t finalByte = next[length];
  if (taken != next + keyLength || screen.parserState != 0 || !Memorable(finalByte)) return taken;
  AttributeStep whole;
  if (finalByte == 'm' && !AttributesAsStep(screen, whole)) return taken;
  MemoEntryFor(screen, keyLow, keyHigh) =
      SequenceMemo{keyLow,
                   keyHigh,
                   finalByte,
                   screen.monochrome,
                   whole.keep,
                   whole.set,
                   static_cast<std::int16_t>(CountParameter(screen, 0)),
                   static_cast<std::int16_t>(CountParameter(screen, 1))};
  return taken;
}

// Sixteen characters as sixteen cells of the attribute.
void SixteenCells(VideoCell* cell, const std::uint8_t* characters, std::uint8_t attribute) {
  std::uint8_t bytes[32];
  for (int index = 0; index < 16; ++index) {
    bytes[2 * index] = characters[index];
    bytes[2 * index + 1] = attribute;
  }
  std::memcpy(cell, bytes, sizeof bytes);
}

// Eight cells from cell on: the first glyphs (0 to 8) of them from the word,
// the others as they were.
void MergeCells(VideoCell* cell, std::uint64_t word, std::uint64_t attributeBytes, int glyphs) {
  const std::uint64_t cellsLow = FourCells(static_cast<std::uint32_t>(word), attributeBytes);
  const std::uint64_t cellsHigh = FourCells(static_cast<std::uint32_t>(word >> 32), attributeBytes);
  const std::uint64_t takeLow = kTakeCells[std::min(glyphs, 4)];
  const std::uint64_t takeHigh = kTakeCells[std::max(glyphs - 4, 0)];
  StoreWord(cell, (cellsLow & takeLow) | (LoadWord(cell) & ~takeLow));
  StoreWord(cell + 4, (cellsHigh & takeHigh) | (LoadWord(cell + 4) & ~takeHigh));
}

// The glyphs of bytes from 32 up, from cell on up to the first byte below 32
// or stop, eight or sixteen at a time. Bytes up to end may be read and cells
// up to cellsEnd rewritten as they are. Returns how many.
int StoreWordGlyphs(VideoCell* cell, const std::uint8_t* next, const std::uint8_t* stop,
                    std::uint8_t attribute, const std::uint8_t* end, const VideoCell* cellsEnd) {
  const std::uint8_t* const start = next;
  // Eight bytes at a time: the glyphs before the first byte below 32 are
  // merged into the eight cells, the other cells keep what they hold.
  const std::uint64_t attributeBytes = kOnes * attribute & 0xFF00FF00FF00FF00u;
  if (stop - next >= 8) {
    std::uint64_t word = LoadWord(next);
    int glyphs = FirstFlagged(BelowSpace(word));
    MergeCells(cell, word, attributeBytes, glyphs);
    if (glyphs < 8) return glyphs;
    cell += 8;
    next += 8;
    // Long runs of block glyphs and frames go sixteen at a time.
    while (stop - next >= 16 &&
           (BelowSpace(LoadWord(next)) | BelowSpace(LoadWord(next + 8))) == 0) {
      SixteenCells(cell, next, attribute);
      cell += 16;
      next += 16;
    }
    if (stop - next >= 8) {
      word = LoadWord(next);
      glyphs = FirstFlagged(BelowSpace(word));
      MergeCells(cell, word, attributeBytes, glyphs);
      if (glyphs < 8) return static_cast<int>(next - start) + glyphs;
      cell += 8;
      next += 8;
    }
  }
  // Fewer than eight left before the end of the row: the cells after it are
  // rewritten as they are, where there are eight bytes to read.
  if (next < stop && end - next >= 8 && cellsEnd - cell >= 8) {
    const std::uint64_t word = LoadWord(next);
    const int glyphs = std::min(FirstFlagged(BelowSpace(word)), static_cast<int>(stop - next));
    MergeCells(cell, word, attributeBytes, glyphs);
    next += glyphs;
  }
  return static_cast<int>(next - start);
}

// Glyphs from cell on up to the first byte with a rule of its own or stop,
// stored without going back to the rules for each. Bytes up to end may be
// read and cells up to cellsEnd rewritten as they are. Returns how many.
int StoreGlyphs(VideoCell* cell, const std::uint8_t* next, const std::uint8_t* stop,
                std::uint8_t attribute, const std::uint8_t* end, const VideoCell* cellsEnd) {
  const std::uint8_t* const start = next;
  if constexpr (kWordPaths) {
    const int glyphs = StoreWordGlyphs(cell, next, stop, attribute, end, cellsEnd);
    cell += glyphs;
    next += glyphs;
  }
  while (next < stop && !kTextControl[*next]) *cell++ = VideoCell{*next++, attribute};
  return static_cast<int>(next - start);
}

// Bit 7 set in each byte that is not a digit.
std::uint64_t NotDigitBytes(std::uint64_t bytes) {
  const std::uint64_t offset = bytes ^ (kOnes * 0x30);  // "0".."9" become 0..9
  return (((offset & ~kHighBits) + kOnes * 0x76) | offset) & kHighBits;
}

// The number spelt by the first count (0 to 3) bytes of the word, all digits.
int ShortNumber(std::uint64_t bytes, int count) {
  static constexpr std::uint8_t kWeights[4][3] = {{0, 0, 0}, {1, 0, 0}, {10, 1, 0}, {100, 10, 1}};
  const std::uint8_t* const weights = kWeights[count];
  return (static_cast<int>(bytes & 0xFF) - '0') * weights[0] +
         (static_cast<int>(bytes >> 8 & 0xFF) - '0') * weights[1] +
         (static_cast<int>(bytes >> 16 & 0xFF) - '0') * weights[2];
}

// The first two parameters, 0 counted as 1, of a position whose length bytes
// are at most one semicolon and numbers of up to three digits, which the
// rules take without abandoning the sequence. False for any other spelling.
bool ShortPosition(std::uint64_t bytes, int length, int& first, int& second) {
  if (length > 7) return false;
  const int firstDigits = FirstFlagged(NotDigitBytes(bytes));
  if (firstDigits > 3) return false;
  int numbers[2] = {1, 1};
  int stored = 0;
  if (firstDigits > 0) numbers[stored++] = ShortNumber(bytes, firstDigits);
  if (firstDigits < length) {
    // The byte after the first number is the semicolon.
    const std::uint64_t rest = bytes >> (8 * (firstDigits + 1));
    const int secondDigits = FirstFlagged(NotDigitBytes(rest));
    if (secondDigits > 3 || firstDigits + 1 + secondDigits != length) return false;
    if (secondDigits > 0) numbers[stored] = ShortNumber(rest, secondDigits);
  }
  first = numbers[0] == 0 ? 1 : numbers[0];
  second = numbers[1] == 0 ? 1 : numbers[1];
  return true;
}

// The final bytes of the cursor moves.
constexpr std::array<bool, 256> MakeMoves() {
  std::array<bool, 256> moves{};
  for (std::uint8_t byte : {'A', 'B', 'C', 'D', 'H', 'f'}) moves[byte] = true;
  return moves;
}
constexpr std::array<bool, 256> kMove = MakeMoves();

// What is read in text state, with the cursor, the attribute and the row
// being written kept at hand: glyph runs, line ends, whole escape sequences
// and the AVATAR colour change and repeat character. Stops at the end, at a
// byte left to the rules, or once the parser has left text state or insert
// mode is on. Returns where the bytes not taken start.
const std::uint8_t* TextRun(LocalScreen& screen, const std::uint8_t* next,
                            const std::uint8_t* end) {
  const LocalWindow window = screen.window;
  VideoCell* const cells = screen.video->cells.data();
  const VideoCell* const cellsEnd = cells + kScreenCells;
  const bool avatarSwitch = screen.avatarSwitch;
  int row = screen.row;
  int column = screen.column;
  std::uint8_t attribute = CurrentAttribute(screen);
  int ringShift = screen.ringShift;
  auto rowCells = [&] {
    int stored = row + ringShift;
    if (stored > window.lastRow) stored -= window.lastRow - window.firstRow + 1;
    return cells + static_cast<std::size_t>(stored - 1) * kScreenColumns;
  };
  VideoCell* rowStart = rowCells();  // the cell in the first column of the cursor's row
  auto store = [&] {
    screen.row = row;
    screen.column = column;
    screen.attribute = attribute;
  };
  auto load = [&] {
    row = screen.row;
    column = screen.column;
    attribute = CurrentAttribute(screen);
    ringShift = screen.ringShift;
    rowStart = rowCells();
  };
  auto lineFeed = [&] {
    if (++row > window.lastRow) {
      row = window.lastRow;
      screen.attribute = attribute;
      ScrollWindowUp(screen);
      ringShift = screen.ringShift;
    }
    rowStart = rowCells();
  };
  // Hands the sequence starting at sequence to the general rules.
  auto generalSequence = [&](const std::uint8_t* sequence) {
    store();
    next = WholeSequence(screen, sequence, end);
    load();
  };

  while (next < end) {
    const std::uint8_t byte = *next;
    if (!kTextControl[byte]) {
      const auto* const stop =
          next + std::min<std::ptrdiff_t>(window.lastColumn - column + 1, end - next);
      const int glyphs = StoreGlyphs(rowStart + (column - 1), next, stop, attribute, end, cellsEnd);
      next += glyphs;
      column += glyphs;
      if (column > window.lastColumn) {
        column = window.firstColumn;
        lineFeed();
      }
      continue;
    }
    if (byte == kEsc) {
      if (end - next < 2 || next[1] != '[') break;
      screen.avatarState = 0;
      const std::uint8_t* const sequence = next + 2;
      if (end - sequence < 16 || !kWordPaths) {
        generalSequence(sequence);
        if (screen.parserState != 0) break;
        continue;
      }
      const std::uint64_t low = LoadWord(sequence);
      const std::uint64_t high = LoadWord(sequence + 8);
      int length = FirstFlagged(NotParameterBytes(low));
      if (length == 8) length += FirstFlagged(NotParameterBytes(high));
      if (length >= 16) {
        generalSequence(sequence);
        if (screen.parserState != 0) break;
        continue;
      }
      const std::uint8_t finalByte = sequence[length];
      int first;
      int second;
      if (kMove[finalByte] && ShortPosition(low, length, first, second)) {
        next = sequence + length + 1;
        switch (finalByte) {
          case 'A':
            row = std::max(row - first, window.firstRow);
            break;
          case 'B':
            row = std::min(row + first, window.lastRow);
            break;
          case 'C':
            column = std::min(column + first, window.lastColumn);
            continue;
          case 'D':
            column = std::max(column - first, window.firstColumn);
            continue;
          default:
            row = std::min(first + window.firstRow - 1, window.lastRow);
            column = std::min(second + window.firstColumn - 1, window.lastColumn);
        }
        rowStart = rowCells();
        continue;
      }
      const SequenceMemo* const memo = FindMemo(screen, low, high, length + 1);
      if (memo == nullptr) {
        generalSequence(sequence);
        if (screen.parserState != 0) break;
        continue;
      }
      next = sequence + length + 1;
      switch (memo->finalByte) {
        case 'm':
          attribute = static_cast<std::uint8_t>((attribute & memo->keepBits) | memo->setBits);
          break;
        case 'A':
          row = std::max(row - memo->firstCount, window.firstRow);
          rowStart = rowCells();
          break;
        case 'B':
          row = std::min(row + memo->firstCount, window.lastRow);
          rowStart = rowCells();
          break;
        case 'C':
          column = std::min(column + memo->firstCount, window.lastColumn);
          break;
        case 'D':
          column = std::max(column - memo->firstCount, window.firstColumn);
          break;
        default:
          store();
          SequenceAction(screen, memo->finalByte, memo->firstCount, memo->secondCount);
          load();
      }
      continue;
    }
    if (byte == '\r') {
      column = window.firstColumn;
      ++next;
      continue;
    }
    if (byte == '\n') {
      lineFeed();
      ++next;
      continue;
    }
    if (!avatarSwitch || end - next < 3) break;
    if (byte == kAvatarCommand && next[1] == kAvatarSetAttribute) {
      attribute = next[2];
      next += 3;
      continue;
    }
    if (byte != kAvatarRepeat) break;
    store();
    RepeatGlyph(screen, next[1], next[2]);
    load();
    next += 3;
  }
  store();
  return next;
}

}  // namespace

// --- shared with the AVATAR rules ---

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
  *LocalCell(screen, screen.row, screen.column) = VideoCell{character, CurrentAttribute(screen)};
  // The wrap comes at once, right after the last column is written.
  if (++screen.column > screen.window.lastColumn) {
    screen.column = screen.window.firstColumn;
    LineFeed(screen);
  }
}

void RepeatGlyph(LocalScreen& screen, std::uint8_t character, int count) {
  const LocalWindow& window = screen.window;
  while (count > 0) {
    const int copies = std::min(count, window.lastColumn - screen.column + 1);
    VideoCell* cell = LocalCell(screen, screen.row, screen.column);
    FillCells(cell, static_cast<std::size_t>(copies),
              VideoCell{character, CurrentAttribute(screen)});
    count -= copies;
    screen.column += copies;
    if (screen.column > window.lastColumn) {
      screen.column = window.firstColumn;
      LineFeed(screen);
    }
  }
}

void BlankCells(LocalScreen& screen, int row, int firstColumn, int lastColumn,
                std::uint8_t attribute) {
  if (firstColumn > lastColumn) return;
  VideoCell* first = LocalCell(screen, row, firstColumn);
  FillCells(first, static_cast<std::size_t>(lastColumn - firstColumn + 1),
            VideoCell{kBlank, attribute});
}

void ScrollArea(LocalScreen& screen, int lines, int top, int left, int bottom, int right, bool up) {
  if (lines <= 0 || top > bottom || left > right) return;
  lines = std::min(lines, bottom - top + 1);
  const int width = right - left + 1;
  const std::uint8_t attribute = CurrentAttribute(screen);
  if (up) {
    for (int row = top; row + lines <= bottom; ++row) {
      std::copy_n(LocalCell(screen, row + lines, left), width, LocalCell(screen, row, left));
    }
    for (int row = bottom - lines + 1; row <= bottom; ++row) {
      BlankCells(screen, row, left, right, attribute);
    }
  } else {
    for (int row = bottom; row - lines >= top; --row) {
      std::copy_n(LocalCell(screen, row - lines, left), width, LocalCell(screen, row, left));
    }
    for (int row = top; row < top + lines; ++row) BlankCells(screen, row, left, right, attribute);
  }
}

void DeleteCharacter(LocalScreen& screen) {
  VideoCell* cell = LocalCell(screen, screen.row, screen.column);
  const int moved = screen.window.lastColumn - screen.column;
  std::copy(cell + 1, cell + 1 + moved, cell);
  cell[moved] = VideoCell{kBlank, CurrentAttribute(screen)};
}

// --- the operations ---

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
  screen.sequenceMemo.fill(SequenceMemo{});
  SetLocalWindow(screen, 1, 1, 80, 23);
}

void SetLocalWindow(LocalScreen& screen, int firstColumn, int firstRow, int lastColumn,
                    int lastRow) {
  if (screen.video != nullptr) SettleRing(screen);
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
    if (screen.parserState == 0) {
      const std::uint8_t byte = *next;
      if (!screen.insertMode) {
        next = TextRun(screen, next, end);
        if (next == end || screen.parserState != 0 || screen.insertMode) continue;
        LocalStep(screen, *next++);
        continue;
      }
      // Insert mode: glyphs go one by one to the rules, which make room.
      if (byte == '\r') {
        screen.column = screen.window.firstColumn;
        ++next;
        continue;
      }
      if (byte == '\n') {
        LineFeed(screen);
        ++next;
        continue;
      }
      if (byte == kEsc && end - next >= 2 && next[1] == '[') {
        screen.avatarState = 0;
        next = WholeSequence(screen, next + 2, end);
        continue;
      }
      if (screen.avatarSwitch && end - next >= 3) {
        if (byte == kAvatarCommand && next[1] == kAvatarSetAttribute) {
          screen.insertMode = false;
          screen.attribute = next[2];
          next += 3;
          continue;
        }
        if (byte == kAvatarRepeat) {
          RepeatGlyph(screen, next[1], next[2]);
          next += 3;
          continue;
        }
      }
    } else if (screen.parserState == 2 && screen.musicState == 0 && screen.avatarState == 0) {
      next = SequenceRun(screen, next, end);
      continue;
    }
    LocalStep(screen, *next++);
  }
  SettleRing(screen);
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
