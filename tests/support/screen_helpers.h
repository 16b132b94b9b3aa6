// The sysop's local screen over a video buffer of its own, and the checks the
// screen tests share: text and attributes of cells, the cursor, and the
// status rows below the door's window.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "door/local_screen.h"
#include "platform/video_buffer.h"

namespace kestra {

struct TestScreen {
  VideoBuffer video;
  LocalScreen screen;

  explicit TestScreen(bool avatar = true);
  void Show(const std::string& bytes);
  std::string Text(int row, int column, int length) const;
  // Each cell of the rectangle has the attribute.
  bool AreaIn(int top, int left, int bottom, int right, int attribute) const;
};

// Text expected on the screen from (row, column) on, each cell in the
// attribute unless it is -1.
struct Cells {
  int row;
  int column;
  std::string text;
  int attribute = -1;
};

// Bytes shown on a fresh screen and what they leave.
struct ScreenCase {
  const char* name;
  std::string bytes;
  int row;  // cursor afterwards
  int column;
  int attribute;  // current attribute afterwards
  std::vector<Cells> cells;
};

void PrintTo(const ScreenCase& c, std::ostream* out);
std::string CaseName(const ::testing::TestParamInfo<ScreenCase>& info);

void ExpectCells(const TestScreen& screen, const std::vector<Cells>& cells);
// The door's cursor, the hardware cursor, the current attribute and the cells.
void ExpectShown(const TestScreen& screen, const ScreenCase& c);

inline const std::string kBlankRow(80, ' ');

// Rows 24 and 25 belong to the status line: filled before, checked after.
inline constexpr VideoCell kStatusCell{'S', 0x70};
void FillStatusRows(TestScreen& screen);
void ExpectStatusRowsUntouched(const TestScreen& screen);

// Every cell outside the window still holds the cell it was filled with.
void ExpectOutsideWindow(const TestScreen& screen, int firstColumn, int firstRow, int lastColumn,
                         int lastRow, VideoCell cell);

}  // namespace kestra
