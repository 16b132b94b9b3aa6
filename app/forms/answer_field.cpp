#include "app/forms/answer_field.h"

#include <cstddef>
#include <utility>

#include "platform/text/ascii_case.h"

namespace kestra {

namespace {
constexpr char kEnter = 13;
constexpr char kEscape = 27;
constexpr char kBackspace = 8;
// Many telnet clients send DEL for the Backspace key; stored as text it would
// put an invisible control byte into the application.
constexpr char kDelete = 127;
constexpr unsigned char kFirstTextCode = 15;
constexpr const char* kCursorLeft = "\x1b[1D";

constexpr int kQuitRow = 20;
constexpr int kQuitColumn = 60;
constexpr int kQuitForeground = 15;
constexpr int kQuitBackground = 3;
constexpr const char* kQuitQuestion = "Really quit?";

std::string UpperCase(std::string key) {
  return AsciiUpperCase(std::move(key));
}

// "Really quit?" at row 20; true for Y. Every key but Y and N is swallowed,
// also the rest of a caller's cursor sequence.
bool ConfirmQuit(Door& door) {
  DoorColour(door, kQuitForeground, kQuitBackground);
  DoorLocate(door, kQuitRow, kQuitColumn);
  DoorPrint(door, kQuitQuestion);
  for (;;) {
    const std::string key = UpperCase(GetKey(door));
    if (key == "Y") return true;
    if (key == "N") return false;
  }
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}
}  // namespace

void EditAnswerField(Door& door, std::string& text, int row, int column, int textColour,
                     int background, const std::string& fillCharacter, int fillColour, int length) {
  const std::size_t fieldLength = length > 0 ? static_cast<std::size_t>(length) : 0;
  DoorColour(door, fillColour, background);
  DoorLocate(door, row, column);
  std::string fill;
  for (std::size_t i = 0; i < fieldLength; ++i) fill += fillCharacter;
  DoorPrint(door, fill);
  DoorLocate(door, row, column);

  for (;;) {
    std::string typed = GetKey(door);
    if (typed.empty()) continue;
    if (typed.size() == 1 && typed[0] == kDelete) typed[0] = kBackspace;
    const char first = typed[0];
    // Enter, Backspace, Tab and the local extended keys (NUL first) are never
    // text; every code from 15 up is, Escape included.
    if (static_cast<unsigned char>(first) < kFirstTextCode) typed.clear();
    bool echo = !typed.empty();
    if (first == kEnter) break;
    if (first == kEscape) {
      if (ConfirmQuit(door)) {
        text = kQuitAnswer;
        return;
      }
      DoorLocate(door, kQuitRow, kQuitColumn);
      DoorColour(door, kQuitForeground, kQuitBackground);
      DoorPrint(door, std::string(12, ' '));
      typed.clear();
      DoorLocate(door, row, column + static_cast<int>(text.size()));
    }
    if (first == kBackspace && !text.empty()) {
      text.pop_back();
      DoorPrint(door, kCursorLeft);
      DoorColour(door, fillColour, background);
      DoorPrint(door, fillCharacter);
      DoorPrint(door, kCursorLeft);
      typed.clear();
      echo = false;
    }
    if (text.size() < fieldLength) {
      text += typed;
    } else {
      echo = false;
    }
    // After "Really quit?" was answered N the flag is still set, so the
    // text colour comes back although nothing is shown.
    if (echo) {
      DoorColour(door, textColour, background);
      DoorPrint(door, typed);
    }
  }

  if (text == kQuitAnswer) return;
  text = Trimmed(text);
  DoorLocate(door, row, column);
  std::string shown = text;
  if (shown.size() < fieldLength) shown.append(fieldLength - shown.size(), ' ');
  DoorPrint(door, shown);
}

}  // namespace kestra
