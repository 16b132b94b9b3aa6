// What --check calls a screen larger than the door's 80 x 23 area: showing it
// on the local screen would scroll the window.
#include "app/door_check.h"

#include <gtest/gtest.h>

#include <string>

namespace kestra {
namespace {

std::string Rows(int count) {
  std::string text;
  for (int row = 1; row <= count; ++row) text += "row " + std::to_string(row) + "\r\n";
  return text;
}

TEST(ScreenFitsWindow, ScrollingIsWhatDoesNotFit) {
  const struct {
    const char* name;
    std::string bytes;
    bool fits;
  } cases[] = {
      {"23 rows, the last without a line end", Rows(22) + "row 23", true},
      {"23 rows each with a line end", Rows(23), false},
      {"a line end on the last row after a cursor move", "\x1b[23;1Hend\r\n", false},
      {"a move far below the window is held at its last row", "\x1b[40;1Hend", true},
      {"79 columns on the last row", "\x1b[23;1H" + std::string(79, 'x'), true},
      {"the 80th column of the last row wraps and scrolls", "\x1b[23;1H" + std::string(80, 'x'),
       false},
      {"an empty screen", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ScreenFitsWindow(c.bytes), c.fits) << c.name;
}

}  // namespace
}  // namespace kestra
