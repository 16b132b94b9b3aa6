// The sysop's review of the applications in the register: a list, one
// application page by page, and the keys that decide it. Drawn through the
// door library, so it looks and answers the same on the sysop's own terminal
// and on a caller's line.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/application_book.h"
#include "door/door.h"

namespace kestra {

// Runs the review until Esc leaves the list; `reviewer` is who the history
// names for each decision and note.
void RunReview(Door& door, ApplicationBook& book, const std::string& reviewer);

// The keys of the review, from the caller's terminal (ESC "[" "A") or the
// sysop's keyboard (NUL "H") alike.
enum class ReviewKey {
  kOther,
  kUp,
  kDown,
  kLeft,
  kRight,
  kPageUp,
  kPageDown,
  kHome,
  kEnd,
  kEnter,
  kEscape,
  kLetter,
};
struct ReviewKeyPress {
  ReviewKey key = ReviewKey::kOther;
  char letter = 0;  // upper case, for kLetter
};
// The review's keys, read with GetKey. A caller's Escape is told from the
// start of a cursor key by waiting a moment for what follows it; a key that
// follows and is no part of one is the next key read.
class ReviewKeyboard {
 public:
  explicit ReviewKeyboard(Door& door) : door_(door) {}
  ReviewKeyPress Next();

 private:
  Door& door_;
  std::string held_;
};

// A time as the screens show it: "2027-01-04 20:11", local time.
std::string ShownTime(std::time_t time);
// The text in lines of at most `width` characters, broken at blanks where
// there is one.
std::vector<std::string> WrappedLines(const std::string& text, std::size_t width);

}  // namespace kestra
