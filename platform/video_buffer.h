// The sysop's text screen: 80 x 25 cells of CP437 character and attribute.
// The local screen emulation and the status line write only into it; the
// console renderer mirrors it onto the sysop's terminal.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace kestra {

struct VideoCell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;
  bool operator==(const VideoCell&) const = default;
};

// The screen's rows are kept as st keeps its lines: each row's cells lie
// together, and a table says where each screen row is kept, so a scroll
// moves table entries, not cells. Every reader and writer goes through Row or
// At, which look the row up.
class VideoBuffer {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  // Hardware cursor, 1-based, and whether it is shown.
  int cursorRow = 1;
  int cursorColumn = 1;
  bool cursorVisible = true;

  // row 1..25: its 80 cells, column 1 first. Callers keep inside the screen.
  VideoCell* Row(int row) { return storage_[rowAt_[static_cast<std::size_t>(row - 1)]].data(); }
  const VideoCell* Row(int row) const {
    return storage_[rowAt_[static_cast<std::size_t>(row - 1)]].data();
  }
  // row 1..25, column 1..80.
  VideoCell& At(int row, int column) { return Row(row)[column - 1]; }
  const VideoCell& At(int row, int column) const { return Row(row)[column - 1]; }

  // Rows top..bottom turn by lines rows: up, the top lines rows come in at
  // the bottom; down, the bottom ones at the top. Their cells are as they
  // were: the caller blanks the rows that came in. 0 < lines <= the rows.
  void TurnRows(int top, int bottom, int lines, bool up) {
    auto* const first = rowAt_.begin() + (top - 1);
    auto* const last = rowAt_.begin() + bottom;
    std::rotate(first, up ? first + lines : last - lines, last);
  }

  // Every cell becomes the cell.
  void Fill(VideoCell cell) {
    for (auto& row : storage_) row.fill(cell);
  }

  // The same characters and attributes at every row and column, wherever
  // each keeps its rows.
  bool SameCells(const VideoBuffer& other) const {
    for (int row = 1; row <= kRows; ++row) {
      if (!std::equal(Row(row), Row(row) + kColumns, other.Row(row))) return false;
    }
    return true;
  }

 private:
  static constexpr std::array<std::uint8_t, kRows> InOrder() {
    std::array<std::uint8_t, kRows> rows{};
    for (int row = 0; row < kRows; ++row) rows[static_cast<std::size_t>(row)] = static_cast<std::uint8_t>(row);
    return rows;
  }

  std::array<std::array<VideoCell, kColumns>, kRows> storage_{};
  std::array<std::uint8_t, kRows> rowAt_ = InOrder();
};

}  // namespace kestra
