// Plain operations on the video buffer, shared by every MachineServices
// implementation.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/video_buffer.h"

namespace kestra {

// Write to video: from (row, column) on, running on into the following rows,
// stopping at the end of the buffer.
void VideoWrite(VideoBuffer& video, std::string_view text, int row, int column,
                std::uint8_t attribute);
// Console clear: all 25 rows blank in attribute 7, cursor to 1,1.
void VideoClearAll(VideoBuffer& video);
// Console print: the text at the cursor, then a line end; the whole screen
// scrolls when the cursor passes row 25.
void VideoPrintLine(VideoBuffer& video, std::string_view text);

}  // namespace kestra
