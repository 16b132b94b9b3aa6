// The sysop's text screen: 80 x 25 cells of CP437 character and attribute.
// The local screen emulation and the status line write only into it; the
// console renderer mirrors it onto the sysop's terminal.
#pragma once

#include <array>
#include <cstdint>

namespace kestra {

struct VideoCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;
  bool operator==(const VideoCell&) const = default;
};

struct VideoBuffer {
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  std::array<VideoCell, kRows * kColumns> cells{};
  // Hardware cursor, 1-based, and whether it is shown.
  int cursorRow = 1;
  int cursorColumn = 1;
  bool cursorVisible = true;

  // row 1..25, column 1..80; callers keep inside the screen.
  VideoCell& At(int row, int column) { return cells[(row - 1) * kColumns + (column - 1)]; }
  const VideoCell& At(int row, int column) const {
    return cells[(row - 1) * kColumns + (column - 1)];
  }
};

}  // namespace kestra
