// The local screen's window as a grid of cells, and the few things the text,
// ANSI and AVATAR rules do to it. Rows and columns are the screen's, counted
// from 1; every operation stays inside the window and uses the current
// attribute unless it is given one.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "door/local_screen_state.h"
#include "platform/video_buffer.h"

namespace kestra {

inline constexpr std::uint8_t kBlank = ' ';

inline VideoCell* CellAt(LocalScreen& screen, int row, int column) {
  return screen.video->Row(row) + (column - 1);
}

inline VideoCell BlankCell(const LocalScreen& screen) {
  return VideoCell{kBlank, static_cast<std::uint8_t>(screen.attribute)};
}

// The one way the cursor moves: limited to the window on every side.
void MoveCursor(LocalScreen& screen, int row, int column);
// Row + 1; past the window's last row the window scrolls up instead.
void LineFeed(LocalScreen& screen);
// Past the window's last column the cursor goes to the next row's first:
// the wrap comes at once, right after the last column is written.
void WrapAfterLastColumn(LocalScreen& screen);
// Which bytes are glyphs in text state.
using GlyphBytes = std::array<bool, 256>;
// The piece of a glyph run that fits on the cursor's row (next is a glyph:
// the callers have looked) is stored from the cursor on, the cursor moving
// past each glyph; it stops at the first byte that is not one, or past the
// window's last column. Returns where it stops.
inline const std::uint8_t* StoreRowPiece(LocalScreen& screen, const std::uint8_t* next,
                                         const std::uint8_t* end, const GlyphBytes& glyph) {
  // The screen's fields are read into locals before cells are stored: a
  // store to a cell could otherwise be taken for a store to them.
  const auto attribute = static_cast<std::uint8_t>(screen.attribute);
  const int column = screen.column;
  VideoCell* const first = CellAt(screen, screen.row, column);
  const std::uint8_t* const rowEnd =
      next + std::min<std::ptrdiff_t>(screen.window.lastColumn - column + 1, end - next);
  // Each byte is read once: a store to a cell could be taken for a store to
  // the bytes being read.
  VideoCell* cell = first;
  std::uint8_t byte = *next;
  do {
    *cell++ = VideoCell{byte, attribute};
  } while (++next < rowEnd && glyph[byte = *next]);
  screen.column = column + static_cast<int>(cell - first);
  return next;
}

// A run whose piece has filled the window's last column: the cursor wraps
// at once, and the rest of the run goes on from the next row's first column.
const std::uint8_t* WrapAndStoreGlyphs(LocalScreen& screen, const std::uint8_t* next,
                                       const std::uint8_t* end, const GlyphBytes& glyph);

// The glyphs from next on, up to the first byte that is not one, are stored
// from the cursor on, wrapping at once after the window's last column.
// Returns where the glyphs end. Defined here so the compiler may inline it
// where runs are read: most runs in art are one to three glyphs and end on
// the row they start on.
inline const std::uint8_t* StoreGlyphs(LocalScreen& screen, const std::uint8_t* next,
                                       const std::uint8_t* end, const GlyphBytes& glyph) {
  const int lastColumn = screen.window.lastColumn;
  next = StoreRowPiece(screen, next, end, glyph);
  if (screen.column <= lastColumn) return next;
  return WrapAndStoreGlyphs(screen, next, end, glyph);
}

// In insert mode the rest of the row makes room for each glyph (what is
// pushed past the last column is lost) before it is stored as any other.
const std::uint8_t* InsertGlyphs(LocalScreen& screen, const std::uint8_t* next,
                                 const std::uint8_t* end, const GlyphBytes& glyph);

// The glyphs from next on, stored or inserted as the mode says.
inline const std::uint8_t* PutGlyphs(LocalScreen& screen, const std::uint8_t* next,
                                     const std::uint8_t* end, const GlyphBytes& glyph) {
  if (screen.insertMode) return InsertGlyphs(screen, next, end, glyph);
  return StoreGlyphs(screen, next, end, glyph);
}

// Count copies of the glyph, stored and wrapped as PutGlyphs does, but
// never inserted.
void RepeatGlyph(LocalScreen& screen, std::uint8_t glyph, int count);
// The rectangle's cells become the cell; it must lie inside the window.
void FillArea(LocalScreen& screen, int top, int left, int bottom, int right, VideoCell cell);
// Cells row, firstColumn..lastColumn become blanks.
void BlankCells(LocalScreen& screen, int row, int firstColumn, int lastColumn);
// The window becomes blanks; the cursor goes to its first column and row.
void ClearWindow(LocalScreen& screen);
// The rectangle moves up (or down) by lines rows; the rows it leaves become
// blanks. Corners must lie inside the window.
void ScrollArea(LocalScreen& screen, int lines, int top, int left, int bottom, int right, bool up);
// Cells right of the cursor shift left by one; the last column becomes blank.
void DeleteCharacter(LocalScreen& screen);

}  // namespace kestra
