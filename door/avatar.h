// The AVATAR rules of the local screen, and the interpreter they share with
// the text and ANSI rules: a repeat pattern is fed back through it.
#pragma once

#include <cstdint>

#include "door/local_screen.h"

namespace kestra {

// The text-state bytes that start AVATAR input when the AVATAR switch is on.
inline constexpr std::uint8_t kAvatarCommandCode = 22;
inline constexpr std::uint8_t kAvatarRepeatCode = 25;

// One byte through the table of the state it arrives in.
void LocalStep(LocalScreen& screen, std::uint8_t byte);

// Byte 22 in text state: a command byte follows.
void AvatarBeginCommand(LocalScreen& screen);
// Byte 25 in text state: a character and a count follow.
void AvatarBeginRepeatCharacter(LocalScreen& screen);
// A byte in the AVATAR states: the command byte, then its arguments.
void AvatarCommandByte(LocalScreen& screen, std::uint8_t byte);
void AvatarArgumentByte(LocalScreen& screen, std::uint8_t byte);

}  // namespace kestra
