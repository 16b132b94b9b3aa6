/*
 * Feeds bytes to libvterm and reads its screen back as CP437 codes and PC attributes, one cell at
 * a time through At. Text, Blank and DifferenceFrom are loops over At, so its conversion holds for
 * them as well. At does not fill in light grey on black for default colours but reports -1 where
 * the colours cannot be given as a PC attribute.
 */
#include "tests/support/vterm_screen.h"

#include <vterm.h>

#include <algorithm>

#include "platform/codec/cp437.h"

namespace kestra::testing {

namespace {

// The terminal's colour numbers (red 1, blue 4) in the PC's order (blue 1, red 4).
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Gives -1 for an RGB colour or an index past 15. Example: index 12 is 8 | kAnsiToPc[4] = 9.
int PcColour(const VTermColor& colour) {
  if (!VTERM_COLOR_IS_INDEXED(&colour)) return -1;
  const int index = colour.indexed.idx;
  if (index > 15) return -1;
  return (index & 8) | kAnsiToPc[index & 7];
}

}  // namespace

VtermScreen::VtermScreen(int rows, int columns)
    : terminal_(vterm_new(rows, columns)), rows_(rows), columns_(columns) {
  vterm_set_utf8(terminal_, 1);
  screen_ = vterm_obtain_screen(terminal_);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() {
  vterm_free(terminal_);
}

void VtermScreen::Feed(std::string_view bytes) {
  vterm_input_write(terminal_, bytes.data(), bytes.size());
}

void VtermScreen::Resize(int rows, int columns) {
  vterm_set_size(terminal_, rows, columns);
  rows_ = rows;
  columns_ = columns;
}

VtermScreen::Cell VtermScreen::At(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  Cell result;
  if (cell.chars[0] != 0) {
    const int code = Utf8ToCp437(static_cast<char32_t>(cell.chars[0]));
    result.code = code < 0 ? '?' : code;
  }
  const bool defaults = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
  const int foreground = PcColour(cell.fg);
  const int background = PcColour(cell.bg);
  // Both colours must be among the sixteen, and the background among the first eight, because bit
  // 7 of the attribute is blink. Foreground index 3 on background index 4 gives 6 | 1 << 4 = 0x16.
  // Bold and reverse are not taken into account here.
  if (!defaults && foreground >= 0 && background >= 0 && background < 8) {
    result.attribute = foreground | background << 4 | (cell.attrs.blink ? 0x80 : 0);
  }
  return result;
}

int VtermScreen::CursorRow() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &position);
  return position.row + 1;
}

int VtermScreen::CursorColumn() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &position);
  return position.col + 1;
}

std::string VtermScreen::Text(int row, int column, int length) const {
  // A length that runs past the edge is cut: column 75 and length 10 on 80 columns stop at 80,
  // giving six cells.
  const int last = length < 0 ? columns_ : std::min(columns_, column + length - 1);
  std::string text;
  for (int c = column; c <= last; ++c) text.push_back(static_cast<char>(At(row, c).code));
  return text;
}

bool VtermScreen::Blank(int firstRow, int firstColumn, int lastRow, int lastColumn) const {
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = firstColumn; c <= lastColumn; ++c) {
      // Any code but 32 counts as a glyph here, whatever its colours.
      if (At(r, c).code != ' ') return false;
    }
  }
  return true;
}

std::string VtermScreen::DifferenceFrom(const VideoBuffer& video) const {
  for (int r = 1; r <= VideoBuffer::kRows; ++r) {
    for (int c = 1; c <= VideoBuffer::kColumns; ++c) {
      const VideoCell& want = video.At(r, c);
      const Cell got = At(r, c);
      const int character = want.character == 0 ? ' ' : want.character;
      // An attribute of -1 matches no byte in the buffer, so a cell left in the terminal's own
      // colours is reported as a difference, blank or not.
      if (got.code != character || got.attribute != want.attribute) {
        return "row " + std::to_string(r) + " column " + std::to_string(c) + ": " +
               std::to_string(got.code) + "/" + std::to_string(got.attribute) + " instead of " +
               std::to_string(character) + "/" + std::to_string(want.attribute);
      }
    }
  }
  if (CursorRow() != video.cursorRow || CursorColumn() != video.cursorColumn) {
    return "cursor at " + std::to_string(CursorRow()) + "," + std::to_string(CursorColumn()) +
           " instead of " + std::to_string(video.cursorRow) + "," +
           std::to_string(video.cursorColumn);
  }
  return "";
}

}  // namespace kestra::testing
