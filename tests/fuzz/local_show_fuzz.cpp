// Any byte stream through the local screen, cut into strings at arbitrary
// places: a caller's typed text is echoed through the same emulation. After
// every LocalShow call the cursor is inside the window, the hardware cursor
// stands on it, no cell outside the window has changed and no buffer holds
// more than its command can need. A second screen is given the same bytes
// one at a time, and must look the same after every string.
//
// Input: byte 0 chooses the AVATAR switch, the monochrome flag and whether
// bytes 1-4 give a window; the next byte seeds where the stream is cut.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "door/local_screen.h"
#include "platform/video_buffer.h"

namespace {

constexpr kestra::VideoCell kUntouched{0xFA, 0x5A};

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "local screen broke: %s\n", what);
    std::abort();
  }
}

bool Inside(const kestra::LocalWindow& window, int row, int column) {
  return row >= window.firstRow && row <= window.lastRow && column >= window.firstColumn &&
         column <= window.lastColumn;
}

void CheckScreen(const kestra::LocalScreen& screen, const kestra::VideoBuffer& video) {
  const kestra::LocalWindow& window = screen.window;
  Check(Inside(window, screen.row, screen.column), "cursor outside the window");
  Check(Inside(window, screen.savedRow, screen.savedColumn), "saved cursor outside the window");
  Check(video.cursorRow == screen.row && video.cursorColumn == screen.column,
        "hardware cursor not on the cursor");
  Check(screen.attribute >= 0 && screen.attribute <= 0xFF, "attribute out of a byte");
  Check(screen.replayDepth == 0, "replay left open");
  Check(screen.collectBuffer.size() <= 5, "collect buffer overgrown");
  Check(screen.argumentsLeft >= 0 && screen.argumentsLeft <= 255, "argument count out of range");
  Check(screen.repeatPattern.size() <= 255, "repeat pattern overgrown");
  Check(screen.musicBuffer.size() <= 256, "music buffer overgrown");
  for (int row = 1; row <= kestra::VideoBuffer::kRows; ++row) {
    for (int column = 1; column <= kestra::VideoBuffer::kColumns; ++column) {
      if (!Inside(window, row, column)) {
        Check(video.At(row, column) == kUntouched, "cell outside the window written");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  std::size_t next = 1;

  kestra::VideoBuffer video;
  kestra::VideoBuffer byteVideo;
  kestra::LocalScreen screen;
  kestra::LocalScreen byteScreen;
  for (kestra::VideoBuffer* buffer : {&video, &byteVideo}) buffer->Fill(kUntouched);
  screen.video = &video;
  byteScreen.video = &byteVideo;
  for (kestra::LocalScreen* each : {&screen, &byteScreen}) {
    each->avatarSwitch = (flags & 1) == 0;
    each->monochrome = (flags & 2) != 0;
    kestra::ResetLocalScreen(*each);
    if ((flags & 4) != 0 && size >= 6) {
      kestra::SetLocalWindow(*each, 1 + data[1] % 80, 1 + data[2] % 25, 1 + data[3] % 80,
                             1 + data[4] % 25);
      next = 5;
    }
  }
  std::uint32_t cuts = data[next++];

  const auto* text = reinterpret_cast<const char*>(data);
  while (next < size) {
    cuts = cuts * 1103515245u + 12345u;
    const std::size_t length = 1 + (cuts >> 16) % 97;
    const std::size_t take = length < size - next ? length : size - next;
    kestra::LocalShow(screen, std::string_view(text + next, take));
    for (std::size_t at = next; at < next + take; ++at) {
      kestra::LocalShow(byteScreen, std::string_view(text + at, 1));
    }
    next += take;
    CheckScreen(screen, video);
    Check(byteVideo.SameCells(video), "cells differ when shown byte by byte");
    Check(byteScreen.row == screen.row && byteScreen.column == screen.column,
          "cursor differs when shown byte by byte");
    Check(byteScreen.attribute == screen.attribute && byteScreen.state == screen.state &&
              byteScreen.insertMode == screen.insertMode,
          "state differs when shown byte by byte");
  }
  return 0;
}
