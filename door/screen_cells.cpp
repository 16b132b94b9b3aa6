// The operations on the local screen's cells, each one short: glyphs, blanks,
// scrolls and the cursor's limits. The rules in local_screen.cpp and
// avatar.cpp say when; these say what happens to the cells.
#include "door/screen_cells.h"

#include <algorithm>

namespace kestra {
namespace {

// Rows top..bottom - lines move up (or down) by lines rows, left..right of
// each; the rows they leave keep what they held, for the caller to blank.
// Rows as wide as the screen move by the video buffer's row table, not cell
// by cell: a line feed at the window's foot is the commonest scroll there is.
void MoveRows(LocalScreen& screen, int lines, int top, int left, int bottom, int right, bool up) {
  const int width = right - left + 1;
  if (width == VideoBuffer::kColumns) {
    screen.video->TurnRows(top, bottom, lines, up);
    return;
  }
  const int rows = bottom - top + 1 - lines;
  const int from = up ? top + lines : top;
  const int to = up ? top : top + lines;
  for (int row = 0; row < rows; ++row) {
    // Moving down, the lowest row goes first so no row is overwritten early.
    const int at = up ? row : rows - 1 - row;
    std::copy_n(CellAt(screen, from + at, left), width, CellAt(screen, to + at, left));
  }
}

}  // namespace

void WrapAfterLastColumn(LocalScreen& screen) {
  if (screen.column <= screen.window.lastColumn) return;
  screen.column = screen.window.firstColumn;
  LineFeed(screen);
}

void MoveCursor(LocalScreen& screen, int row, int column) {
  const LocalWindow& window = screen.window;
  screen.row = std::clamp(row, window.firstRow, window.lastRow);
  screen.column = std::clamp(column, window.firstColumn, window.lastColumn);
}

void LineFeed(LocalScreen& screen) {
  const LocalWindow& window = screen.window;
  if (screen.row < window.lastRow) {
    ++screen.row;
  } else {
    ScrollArea(screen, 1, window.firstRow, window.firstColumn, window.lastRow, window.lastColumn,
               true);
  }
}

const std::uint8_t* WrapAndStoreGlyphs(LocalScreen& screen, const std::uint8_t* next,
                                       const std::uint8_t* end, const GlyphBytes& glyph) {
  while (screen.column > screen.window.lastColumn) {
    WrapAfterLastColumn(screen);
    if (next == end || !glyph[*next]) break;
    next = StoreRowPiece(screen, next, end, glyph);
  }
  return next;
}

const std::uint8_t* InsertGlyphs(LocalScreen& screen, const std::uint8_t* next,
                                 const std::uint8_t* end, const GlyphBytes& glyph) {
  do {
    // The rest of the row makes room; what stood in the last column is lost.
    VideoCell* const cell = CellAt(screen, screen.row, screen.column);
    VideoCell* const last = CellAt(screen, screen.row, screen.window.lastColumn);
    std::copy_backward(cell, last, last + 1);
    next = StoreGlyphs(screen, next, next + 1, glyph);
  } while (next < end && glyph[*next]);
  return next;
}

void RepeatGlyph(LocalScreen& screen, std::uint8_t glyph, int count) {
  const VideoCell value{glyph, static_cast<std::uint8_t>(screen.attribute)};
  while (count > 0) {
    const int cells = std::min(count, screen.window.lastColumn - screen.column + 1);
    std::fill_n(CellAt(screen, screen.row, screen.column), cells, value);
    count -= cells;
    screen.column += cells;
    WrapAfterLastColumn(screen);
  }
}

// The first row is filled from its first cell by copies that double what is
// filled (a blank row after each scroll costs a few block copies, not one
// store per cell) and copied to the others, which is what makes clearing
// the window cheap.
void FillArea(LocalScreen& screen, int top, int left, int bottom, int right, VideoCell cell) {
  if (left > right || top > bottom) return;
  const int width = right - left + 1;
  VideoCell* const first = CellAt(screen, top, left);
  first[0] = cell;
  for (int filled = 1; filled < width; filled *= 2)
    std::copy_n(first, std::min(filled, width - filled), first + filled);
  for (int row = top + 1; row <= bottom; ++row)
    std::copy_n(first, width, CellAt(screen, row, left));
}

void BlankCells(LocalScreen& screen, int row, int firstColumn, int lastColumn) {
  FillArea(screen, row, firstColumn, row, lastColumn, BlankCell(screen));
}

void ClearWindow(LocalScreen& screen) {
  const LocalWindow& window = screen.window;
  FillArea(screen, window.firstRow, window.firstColumn, window.lastRow, window.lastColumn,
           BlankCell(screen));
  MoveCursor(screen, window.firstRow, window.firstColumn);
}

void ScrollArea(LocalScreen& screen, int lines, int top, int left, int bottom, int right, bool up) {
  if (lines <= 0 || top > bottom || left > right) return;
  lines = std::min(lines, bottom - top + 1);
  MoveRows(screen, lines, top, left, bottom, right, up);
  const int blankTop = up ? bottom - lines + 1 : top;
  FillArea(screen, blankTop, left, blankTop + lines - 1, right, BlankCell(screen));
}

void DeleteCharacter(LocalScreen& screen) {
  VideoCell* const cell = CellAt(screen, screen.row, screen.column);
  const int moved = screen.window.lastColumn - screen.column;
  std::copy(cell + 1, cell + 1 + moved, cell);
  cell[moved] = BlankCell(screen);
}

}  // namespace kestra
