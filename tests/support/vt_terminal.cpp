#include "tests/support/vt_terminal.h"

#include <vterm.h>

#include "platform/codec/cp437.h"

namespace kestra::testing {
namespace {

// ANSI colour digit to PC colour number (the same swap both ways).
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsBlankGlyph(std::uint8_t character) {
  return character == ' ' || character == 0 || character == 255;
}

}  // namespace

VtTerminal::VtTerminal(int rows, int columns)
    : rows_(rows), columns_(columns), terminal_(vterm_new(rows, columns)) {
  vterm_set_utf8(terminal_, 1);
  screen_ = vterm_obtain_screen(terminal_);
  state_ = vterm_obtain_state(terminal_);
  vterm_screen_reset(screen_, 1);
}

VtTerminal::~VtTerminal() {
  vterm_free(terminal_);
}

void VtTerminal::Feed(std::string_view utf8) {
  vterm_input_write(terminal_, utf8.data(), utf8.size());
}

VideoCell VtTerminal::Cell(int row, int column) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  VideoCell shown;
  if (cell.chars[0] == 0) {
    shown.character = ' ';
  } else {
    const int code = Utf8ToCp437(cell.chars[0]);
    shown.character = static_cast<std::uint8_t>(code < 0 ? '?' : code);
  }
  int foreground = 7;
  if (VTERM_COLOR_IS_INDEXED(&cell.fg)) {
    const int index = cell.fg.indexed.idx;
    foreground = kPcColour[index & 7] | (index >= 8 ? 8 : 0);
  }
  if (cell.attrs.bold) foreground |= 8;
  int background = 0;
  if (VTERM_COLOR_IS_INDEXED(&cell.bg)) background = kPcColour[cell.bg.indexed.idx & 7];
  if (cell.attrs.reverse) {
    const int swapped = (foreground & 8) | background;
    background = foreground & 7;
    foreground = swapped;
  }
  shown.attribute =
      static_cast<std::uint8_t>(background * 16 + foreground + (cell.attrs.blink ? 128 : 0));
  return shown;
}

std::string VtTerminal::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    text += static_cast<char>(Cell(row, column).character);
  }
  return text;
}

int VtTerminal::CursorRow() const {
  VTermPos position;
  vterm_state_get_cursorpos(state_, &position);
  return position.row + 1;
}

int VtTerminal::CursorColumn() const {
  VTermPos position;
  vterm_state_get_cursorpos(state_, &position);
  return position.col + 1;
}

bool LooksTheSame(const VideoCell& a, const VideoCell& b) {
  if (IsBlankGlyph(a.character) && IsBlankGlyph(b.character)) {
    return (a.attribute & 0x70) == (b.attribute & 0x70);
  }
  return a == b;
}

}  // namespace kestra::testing
