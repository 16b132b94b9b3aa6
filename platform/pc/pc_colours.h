// The PC's eight colours and a terminal's: the same colours, numbered blue 1,
// green 2, red 4 on the PC and red 1, green 2, blue 4 on the terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kestra {

// The terminal's number for a PC colour; swapping red and blue back, the same
// table gives the PC's number for a terminal's colour.
constexpr std::array<std::uint8_t, 8> kPcAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

// The terminal's SGR sequence for a PC attribute: "ESC[0;fg;bg[;5]m", a bright
// foreground as 90-97, blink as 5.
std::string AttributeSgr(std::uint8_t attribute);

}  // namespace kestra
