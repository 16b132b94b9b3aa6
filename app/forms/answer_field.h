// The one-line answer field of a question page: fill characters that typed
// characters replace from the left, Backspace, Enter, and Escape for
// "Really quit?".
#pragma once

#include <string>

#include "door/door.h"

namespace kestra {

// What the field returns when the caller confirms that they want to quit.
inline constexpr const char* kQuitAnswer = "/END";

// Edits text (the questionnaire passes it empty) in a field of `length`
// characters at (row, column). On return text is the answer without leading
// and trailing blanks, or exactly kQuitAnswer. Keys come from GetKey, so the
// call may end inside it instead of returning.
void EditAnswerField(Door& door, std::string& text, int row, int column, int textColour,
                     int background, const std::string& fillCharacter, int fillColour, int length);

}  // namespace kestra
