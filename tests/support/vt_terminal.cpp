/*
 * Runs a caller's terminal in libvterm and reads its screen back in the PC's terms, a CP437
 * character and an attribute byte, so that it can be compared with a video buffer. Bytes go in
 * through Feed, and what the terminal replies gathers until TakeAnswers. Cell does the translation
 * that screen shots and comparisons of the terminal rest on. Rows and columns count from 1 here
 * and from 0 in libvterm.
 */
#include "tests/support/vt_terminal.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <utility>

#include "platform/text/cp437.h"

namespace kestra::testing {
namespace {

// ANSI colour digit to PC colour number (the same swap both ways).
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// CP437 draws 0 and 255 as empty cells, just like a space.
bool IsBlankGlyph(std::uint8_t character) {
  return character == ' ' || character == 0 || character == 255;
}

}  // namespace

VtTerminal::VtTerminal(int rows, int columns, bool utf8)
    : rows_(rows), columns_(columns), terminal_(vterm_new(rows, columns)) {
  vterm_set_utf8(terminal_, utf8 ? 1 : 0);
  // libvterm keeps this object's address for the callback, so the object must stay where it was
  // built.
  vterm_output_set_callback(
      terminal_,
      [](const char* bytes, std::size_t length, void* self) {
        static_cast<VtTerminal*>(self)->answers_.append(bytes, length);
      },
      this);
  screen_ = vterm_obtain_screen(terminal_);
  state_ = vterm_obtain_state(terminal_);
  vterm_screen_reset(screen_, 1);
}

VtTerminal::~VtTerminal() {
  // Frees screen_ and state_ as well; both belong to the terminal.
  vterm_free(terminal_);
}

void VtTerminal::Feed(std::string_view utf8) {
  vterm_input_write(terminal_, utf8.data(), utf8.size());
}

std::string VtTerminal::TakeAnswers() {
  return std::exchange(answers_, {});
}

void VtTerminal::Resize(int rows, int columns) {
  vterm_set_size(terminal_, rows, columns);
  rows_ = rows;
  columns_ = columns;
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
  // Colours that are not indexed, such as the terminal's defaults, stay light grey on black: 7 on
  // 0.
  int foreground = 7;
  if (VTERM_COLOR_IS_INDEXED(&cell.fg)) {
    const int index = cell.fg.indexed.idx;
    // ANSI red, index 1, becomes PC colour 4; its bright form, index 9, becomes 12.
    foreground = kPcColour[index & 7] | (index >= 8 ? 8 : 0);
  }
  if (cell.attrs.bold) foreground |= 8;
  int background = 0;
  if (VTERM_COLOR_IS_INDEXED(&cell.bg)) background = kPcColour[cell.bg.indexed.idx & 7];
  // Reverse swaps only the three colour bits; the bright bit stays with the foreground. So 15 on 1
  // becomes 9 on 7, attribute 0x79.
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

// Between two blanks only the background shows, so a space in 0x07 matches a 0 in 0x0F but not a
// space in 0x17. Other cells must be equal in full.
bool LooksTheSame(const VideoCell& a, const VideoCell& b) {
  if (IsBlankGlyph(a.character) && IsBlankGlyph(b.character)) {
    return (a.attribute & 0x70) == (b.attribute & 0x70);
  }
  return a == b;
}

// Leaves shot.attribute unset, unlike the shot of a local screen.
ScreenShot TakeScreenShot(const VtTerminal& vt) {
  ScreenShot shot;
  for (int row = 1; row <= vt.Rows(); ++row) {
    for (int column = 1; column <= vt.Columns(); ++column) {
      shot.cells.push_back(vt.Cell(row, column));
    }
  }
  shot.row = vt.CursorRow();
  shot.column = vt.CursorColumn();
  return shot;
}

ScreenShot TakeScreenShot(const VideoBuffer& video, const LocalScreen& screen, int rows) {
  ScreenShot shot;
  for (int row = 1; row <= rows; ++row) {
    shot.cells.insert(shot.cells.end(), video.Row(row), video.Row(row) + VideoBuffer::kColumns);
  }
  shot.row = screen.row;
  shot.column = screen.column;
  shot.attribute = screen.attribute;
  return shot;
}

std::string ShotText(const ScreenShot& shot, int row, int column, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    // Cells lie row after row, kColumns to a row, so the shot must be that wide and hold the whole
    // range asked for.
    const auto at = static_cast<std::size_t>((row - 1) * VideoBuffer::kColumns + column - 1 + i);
    text += static_cast<char>(shot.cells[at].character);
  }
  return text;
}

void ExpectSameScreen(const ScreenShot& now, const ScreenShot& before, int exactRows) {
  // A size mismatch returns at once, which keeps the loop's index valid in both shots.
  ASSERT_EQ(now.cells.size(), before.cells.size());
  // The first exactRows rows must match exactly; below them LooksTheSame decides.
  const auto exactCells = static_cast<std::size_t>(exactRows * VideoBuffer::kColumns);
  int differences = 0;
  // Stops after five differing cells, so a wholly wrong screen does not flood the test's output.
  for (std::size_t i = 0; i < now.cells.size() && differences < 5; ++i) {
    const VideoCell& a = now.cells[i];
    const VideoCell& b = before.cells[i];
    if (i < exactCells ? a == b : LooksTheSame(a, b)) continue;
    ++differences;
    ADD_FAILURE() << "row " << i / VideoBuffer::kColumns + 1 << " column "
                  << i % VideoBuffer::kColumns + 1 << " shows " << int{a.character} << "/"
                  << int{a.attribute} << " where it showed " << int{b.character} << "/"
                  << int{b.attribute};
  }
  EXPECT_EQ(now.row, before.row) << "cursor row";
  EXPECT_EQ(now.column, before.column) << "cursor column";
  EXPECT_EQ(now.attribute, before.attribute) << "current attribute";
}

// Returns the first difference found, or an empty string when all match. The cursor is compared
// only once every cell agrees.
std::string DifferenceFromVideo(const VtTerminal& vt, const VideoBuffer& video) {
  for (int row = 1; row <= VideoBuffer::kRows; ++row) {
    for (int column = 1; column <= VideoBuffer::kColumns; ++column) {
      const VideoCell& want = video.At(row, column);
      const VideoCell got = vt.Cell(row, column);
      // Cell reports an unwritten cell as a space, so a 0 in the video buffer is expected as one
      // too.
      const int character = want.character == 0 ? ' ' : want.character;
      if (got.character != character || got.attribute != want.attribute) {
        return "row " + std::to_string(row) + " column " + std::to_string(column) + ": " +
               std::to_string(got.character) + "/" + std::to_string(got.attribute) +
               " instead of " + std::to_string(character) + "/" + std::to_string(want.attribute);
      }
    }
  }
  if (vt.CursorRow() != video.cursorRow || vt.CursorColumn() != video.cursorColumn) {
    return "cursor at " + std::to_string(vt.CursorRow()) + "," + std::to_string(vt.CursorColumn()) +
           " instead of " + std::to_string(video.cursorRow) + "," +
           std::to_string(video.cursorColumn);
  }
  return "";
}

// Both corners are included. Only characters count, so a blank on a coloured background still
// shows nothing.
bool ShowsNothing(const VtTerminal& vt, int firstRow, int firstColumn, int lastRow,
                  int lastColumn) {
  for (int row = firstRow; row <= lastRow; ++row) {
    for (int column = firstColumn; column <= lastColumn; ++column) {
      if (!IsBlankGlyph(vt.Cell(row, column).character)) return false;
    }
  }
  return true;
}

}  // namespace kestra::testing
