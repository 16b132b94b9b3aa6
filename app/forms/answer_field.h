// The one-line answer field of a question page: fill characters that typed
// characters replace from the left, Backspace, Enter, and Escape for
// "Really quit?".
#pragma once

#include <string>

#include "door/door.h"

namespace kestra {

// What the field returns when the caller confirms that they want to quit.
inline constexpr const char* kQuitAnswer = "/END";

// The questionnaire's answer field, which every other field the door shows a
// caller or the sysop takes too: dark grey text on cyan over blue dots, 55
// characters at column 18.
struct AnswerFieldLook {
  int textColour;
  int background;
  const char* fill;
  int fillColour;
};
inline constexpr AnswerFieldLook kAnswerFieldLook{8, 3, ".", 1};
inline constexpr int kAnswerFieldColumn = 18;
inline constexpr int kAnswerFieldLength = 55;

// Edits text (the questionnaire passes it empty) in a field of `length`
// characters at (row, column). On return text is the answer without leading
// and trailing blanks, or exactly kQuitAnswer. Keys come from GetKey, so the
// call may end inside it instead of returning.
void EditAnswerField(Door& door, std::string& text, int row, int column, int textColour,
                     int background, const std::string& fillCharacter, int fillColour, int length);

}  // namespace kestra
