// A VT100-rule terminal that nobody on the team wrote: libvterm's screen, fed
// what a caller's UTF-8 terminal receives. Its cells are read back as the PC
// would show them, so a test can hold them beside the door's own screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/local_screen.h"
#include "platform/video_buffer.h"

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace kestra::testing {

class VtTerminal {
 public:
  // utf8 false: a terminal that takes every byte as one character, as a
  // CP437 terminal does (its glyphs are not read back then).
  explicit VtTerminal(int rows = 24, int columns = 80, bool utf8 = true);
  ~VtTerminal();
  VtTerminal(const VtTerminal&) = delete;
  VtTerminal& operator=(const VtTerminal&) = delete;

  void Feed(std::string_view utf8);
  // What the terminal has answered (cursor-position reports, say) since the
  // last call, to be sent back on the line.
  std::string TakeAnswers();
  // The window resized, as a terminal emulator does it (the program on the
  // terminal is told by SIGWINCH).
  void Resize(int rows, int columns);

  // Row and column from 1. The character in CP437 ('?' when it has no code
  // there, a blank for an empty cell); the attribute as PC colours: default
  // colours are light grey on black, bold is the bright bit.
  VideoCell Cell(int row, int column) const;
  std::string RowText(int row) const;
  int CursorRow() const;
  int CursorColumn() const;
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

 private:
  int rows_;
  int columns_;
  VTerm* terminal_;
  VTermScreen* screen_;
  VTermState* state_;
  std::string answers_;
};

// What a caller sees of a cell: its glyph and background, and its foreground
// only where a glyph shows it.
bool LooksTheSame(const VideoCell& a, const VideoCell& b);

// What one terminal shows at a moment: its cells row by row, the cursor and,
// for the local screen's kind, the current attribute (-1: none to compare).
struct ScreenShot {
  std::vector<VideoCell> cells;
  int row = 0;
  int column = 0;
  int attribute = -1;
};
ScreenShot TakeScreenShot(const VtTerminal& vt);
// The first rows of the buffer, with the screen's cursor and attribute.
ScreenShot TakeScreenShot(const VideoBuffer& video, const LocalScreen& screen, int rows);
// Characters of a row of the shot from column on.
std::string ShotText(const ScreenShot& shot, int row, int column, int length);

// The first difference between the terminal's top-left 80x25 and the video
// buffer, cell for cell and the cursor; "" when they agree.
std::string DifferenceFromVideo(const VtTerminal& vt, const VideoBuffer& video);
// True when no cell from (firstRow, firstColumn) to (lastRow, lastColumn)
// shows a glyph.
bool ShowsNothing(const VtTerminal& vt, int firstRow, int firstColumn, int lastRow, int lastColumn);

// The first exactRows rows cell for cell, the rest by what shows; cursor and
// attribute alike. Each difference is a test failure.
void ExpectSameScreen(const ScreenShot& now, const ScreenShot& before, int exactRows);

}  // namespace kestra::testing
