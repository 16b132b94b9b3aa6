// The sysop's local screen: every byte the door sends to the caller is
// interpreted here as text, ANSI and AVATAR, and drawn into the video buffer
// inside a window (rows 1 to 23), so the status rows below are never touched.
#pragma once

#include <string_view>

#include "door/local_screen_state.h"

namespace kestra {

// Attribute 7, parser idle, window 1..80 x 1..23, cursors at its corner.
void ResetLocalScreen(LocalScreen& screen);
void SetLocalWindow(LocalScreen& screen, int firstColumn, int firstRow, int lastColumn,
                    int lastRow);
// Interprets the bytes, then places the hardware cursor once.
void LocalShow(LocalScreen& screen, std::string_view text);
void PlaceLocalCursor(LocalScreen& screen);

}  // namespace kestra
