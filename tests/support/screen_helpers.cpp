/*
 * Lets a test write bytes to a local screen that draws into a buffer of its own and then compares
 * the outcome cell by cell. ExpectShown checks cursor, attribute and text together; the status row
 * helpers work as a pair, FillStatusRows before the bytes are shown and ExpectStatusRowsUntouched
 * after. Rows and columns count from 1, and ranges include their last row and column.
 */
#include "tests/support/screen_helpers.h"

namespace kestra {

// The screen keeps the address of this object's own buffer, so the object must stay where it was
// built while the screen is in use.
TestScreen::TestScreen(bool avatar) {
  screen.video = &video;
  screen.avatarSwitch = avatar;
  ResetLocalScreen(screen);
}

void TestScreen::Show(const std::string& bytes) {
  LocalShow(screen, bytes);
}

std::string TestScreen::Text(int row, int column, int length) const {
  std::string text;
  for (int at = column; at < column + length; ++at) {
    text += static_cast<char>(video.At(row, at).character);
  }
  return text;
}

// An empty rectangle, with bottom above top or right before left, gives true.
bool TestScreen::AreaIn(int top, int left, int bottom, int right, int attribute) const {
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      if (video.At(row, column).attribute != attribute) return false;
    }
  }
  return true;
}

void PrintTo(const ScreenCase& c, std::ostream* out) {
  *out << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<ScreenCase>& info) {
  return info.param.name;
}

void ExpectCells(const TestScreen& screen, const std::vector<Cells>& cells) {
  for (const Cells& expected : cells) {
    // One byte of expected text stands for one cell, so the text is in the screen's 8-bit codes,
    // not UTF-8.
    const int length = static_cast<int>(expected.text.size());
    EXPECT_EQ(screen.Text(expected.row, expected.column, length), expected.text)
        << "row " << expected.row << " from column " << expected.column;
    if (expected.attribute < 0) continue;
    for (int at = expected.column; at < expected.column + length; ++at) {
      EXPECT_EQ(screen.video.At(expected.row, at).attribute, expected.attribute)
          << "row " << expected.row << " column " << at;
    }
  }
}

void ExpectShown(const TestScreen& screen, const ScreenCase& c) {
  EXPECT_EQ(screen.screen.row, c.row);
  EXPECT_EQ(screen.screen.column, c.column);
  EXPECT_EQ(screen.video.cursorRow, c.row);
  EXPECT_EQ(screen.video.cursorColumn, c.column);
  EXPECT_EQ(screen.screen.attribute, c.attribute);
  ExpectCells(screen, c.cells);
}

void FillStatusRows(TestScreen& screen) {
  for (int row = 24; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) screen.video.At(row, column) = kStatusCell;
  }
}

void ExpectStatusRowsUntouched(const TestScreen& screen) {
  for (int row = 24; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // ASSERT leaves this helper at the first wrong cell, so a spoiled row gives one message
      // instead of up to 160; the calling test runs on.
      ASSERT_EQ(screen.video.At(row, column), kStatusCell) << "row " << row << " column " << column;
    }
  }
}

// The window's corners come column first, unlike AreaIn, which takes rows first.
void ExpectOutsideWindow(const TestScreen& screen, int firstColumn, int firstRow, int lastColumn,
                         int lastRow, VideoCell cell) {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      if (row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn) {
        continue;
      }
      ASSERT_EQ(screen.video.At(row, column), cell) << "row " << row << " column " << column;
    }
  }
}

}  // namespace kestra
