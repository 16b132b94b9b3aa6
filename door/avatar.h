// The AVATAR rules of the local screen. A repeat pattern, and a byte after 22
// that is no command, go back through the interpreter that read them, which
// hands itself in (it sits above these rules and is not known to them).
#pragma once

#include <cstdint>

#include "door/local_screen_state.h"

namespace kestra {

// The text-state bytes that start AVATAR input when the AVATAR switch is on.
inline constexpr std::uint8_t kAvatarCommandCode = 22;
inline constexpr std::uint8_t kAvatarRepeatCode = 25;

// The interpreter's step: one byte through the table of the state it
// arrives in.
using LocalStepFunction = void (*)(LocalScreen& screen, std::uint8_t byte);

// Byte 22 in text state: a command byte follows.
void AvatarBeginCommand(LocalScreen& screen);
// Byte 25 in text state: a character and a count follow.
void AvatarBeginRepeatCharacter(LocalScreen& screen);
// A byte in the AVATAR states: the command byte, then its arguments. step
// reads again what the rules give back as text or replay.
void AvatarCommandByte(LocalScreen& screen, std::uint8_t byte, LocalStepFunction step);
void AvatarArgumentByte(LocalScreen& screen, std::uint8_t byte, LocalStepFunction step);

}  // namespace kestra
