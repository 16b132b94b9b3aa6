/*
 * Puts text into a video buffer in two ways: one writes from a given position, leaves the cursor
 * alone and drops what passes the last row; the other prints at the buffer's own cursor and
 * scrolls.
 */
#include "platform/pc/video_ops.h"

#include <algorithm>

namespace kestra {

void VideoWrite(VideoBuffer& video, std::string_view text, int row, int column,
                std::uint8_t attribute) {
  if (row < 1 || column < 1 || column > VideoBuffer::kColumns) return;
  // Past the last column the text goes on at the next row's first.
  for (char c : text) {
    if (row > VideoBuffer::kRows) break;
    video.At(row, column) = VideoCell{static_cast<std::uint8_t>(c), attribute};
    if (++column > VideoBuffer::kColumns) {
      column = 1;
      ++row;
    }
  }
}

void VideoClearAll(VideoBuffer& video) {
  video.Fill(VideoCell{' ', 7});
  video.cursorRow = 1;
  video.cursorColumn = 1;
}

namespace {
void ScrollWholeScreen(VideoBuffer& video) {
  video.TurnRows(1, VideoBuffer::kRows, 1, /*up=*/true);
  // Blanked only after the rows have moved up; earlier, it would wipe the last line printed.
  VideoCell* const last = video.Row(VideoBuffer::kRows);
  std::fill(last, last + VideoBuffer::kColumns, VideoCell{' ', 7});
}

void NewLine(VideoBuffer& video) {
  video.cursorColumn = 1;
  if (++video.cursorRow > VideoBuffer::kRows) {
    video.cursorRow = VideoBuffer::kRows;
    ScrollWholeScreen(video);
  }
}
}  // namespace

void VideoPrintLine(VideoBuffer& video, std::string_view text) {
  // The cursor may have been left out of range, so it is clamped before a cell is addressed.
  video.cursorRow = std::clamp(video.cursorRow, 1, VideoBuffer::kRows);
  video.cursorColumn = std::clamp(video.cursorColumn, 1, VideoBuffer::kColumns);
  for (char c : text) {
    if (c == '\r') {
      video.cursorColumn = 1;
      continue;
    }
    if (c == '\n') {
      NewLine(video);
      continue;
    }
    video.At(video.cursorRow, video.cursorColumn) = VideoCell{static_cast<std::uint8_t>(c), 7};
    // Text that exactly fills the row breaks here and again after the loop, leaving an empty row.
    if (++video.cursorColumn > VideoBuffer::kColumns) NewLine(video);
  }
  NewLine(video);
}

}  // namespace kestra
