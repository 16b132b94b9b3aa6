// The pieces of the local screen emulation that the text and ANSI rules and
// the AVATAR rules share: the byte interpreter itself (a repeat pattern is fed
// back through it) and the operations on the window's cells.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/local_screen.h"

namespace kestra {

// --- the interpreter ---
// One byte through the rules for the parser state it arrives in.
void LocalStep(LocalScreen& screen, std::uint8_t byte);

// --- the AVATAR rules ---
// Byte 22 in text state: a command byte follows.
void AvatarBeginCommand(LocalScreen& screen);
// Byte 25 in text state: a character and a count follow.
void AvatarBeginRepeatCharacter(LocalScreen& screen);
// A byte in sequence state while the AVATAR state is not 0.
void AvatarByte(LocalScreen& screen, std::uint8_t byte);

// --- operations on the window, all with the rows and columns of the screen ---
// The cell shown at (row, column) of the window, wherever the ring of a
// scrolling window has it stored for the moment.
inline VideoCell* LocalCell(LocalScreen& screen, int row, int column) {
  int stored = row + screen.ringShift;
  if (stored > screen.window.lastRow) stored -= screen.window.lastRow - screen.window.firstRow + 1;
  return &screen.video
              ->cells[static_cast<std::size_t>(stored - 1) * VideoBuffer::kColumns + (column - 1)];
}
// Stores the glyph at the cursor and moves on, wrapping after the window's
// last column and scrolling after its last row.
void PutGlyph(LocalScreen& screen, std::uint8_t character);
// Count copies of the glyph from the cursor on, wrapping and scrolling as
// PutGlyph does.
void RepeatGlyph(LocalScreen& screen, std::uint8_t character, int count);
// Cells row, firstColumn..lastColumn become blanks in the attribute.
void BlankCells(LocalScreen& screen, int row, int firstColumn, int lastColumn,
                std::uint8_t attribute);
// The rectangle moves up (or down) by lines rows; the rows it leaves become
// blanks in the current attribute. Corners must lie inside the window.
void ScrollArea(LocalScreen& screen, int lines, int top, int left, int bottom, int right, bool up);
// Cells from the cursor to the window's last column shift left by one.
void DeleteCharacter(LocalScreen& screen);
inline int ClampInt(int value, int low, int high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace kestra
