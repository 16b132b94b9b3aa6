// A reference terminal for tests: libvterm, which nobody on the team wrote,
// fed what a sysop's or caller's terminal receives, and read back as PC cells
// (CP437 codes and attribute bytes) to compare with the door's video buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/video_buffer.h"

struct VTerm;
struct VTermScreen;

namespace kestra::testing {

class VtermScreen {
 public:
  struct Cell {
    int code = ' ';      // CP437 code of the glyph shown; ' ' for an empty cell
    int attribute = -1;  // PC attribute; -1 when the terminal's own colours show
    bool operator==(const Cell&) const = default;
  };

  VtermScreen(int rows, int columns);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Feed(std::string_view bytes);
  // A window resized as a terminal emulator resizes it (the program is told
  // by SIGWINCH, which the pseudo-terminal sends).
  void Resize(int rows, int columns);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // 1-based, as the door counts.
  Cell At(int row, int column) const;
  int CursorRow() const;
  int CursorColumn() const;
  // Row `row` as CP437 text, from `column` on for `length` cells (the rest of
  // the row when length is -1), trailing blanks kept.
  std::string Text(int row, int column = 1, int length = -1) const;
  // True when no cell in the rectangle shows a glyph.
  bool Blank(int firstRow, int firstColumn, int lastRow, int lastColumn) const;

  // The first difference between the top-left 80x25 of this screen and the
  // video buffer (cells and cursor), or "" when they agree.
  std::string DifferenceFrom(const VideoBuffer& video) const;

 private:
  VTerm* terminal_;
  VTermScreen* screen_;
  int rows_;
  int columns_;
};

}  // namespace kestra::testing
