// The review's keys as a caller's terminal sends them on a real line (ESC
// sequences, a lone Escape) and as the sysop's keyboard gives them (NUL and
// the PC scan code).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/review.h"
#include "tests/support/door_fixture.h"

namespace kestra {
namespace {

using testing::DoorFixture;

struct KeyCase {
  const char* name;
  std::string sent;  // by the caller
  ReviewKey key;
  char letter = 0;
};

TEST(ReviewKeys, FromTheCallersTerminal) {
  const KeyCase cases[] = {
      {"cursor up", "\x1b[A", ReviewKey::kUp},
      {"cursor down in application mode", "\x1bOB", ReviewKey::kDown},
      {"cursor right", "\x1b[C", ReviewKey::kRight},
      {"page up", "\x1b[5~", ReviewKey::kPageUp},
      {"page down", "\x1b[6~", ReviewKey::kPageDown},
      {"home", "\x1b[H", ReviewKey::kHome},
      {"end as a vt220 sends it", "\x1b[4~", ReviewKey::kEnd},
      {"a lone escape", "\x1b", ReviewKey::kEscape},
      {"an escape sequence the review has no use for", "\x1b[Z", ReviewKey::kOther},
      {"enter", "\r", ReviewKey::kEnter},
      {"the space bar turns a page", " ", ReviewKey::kPageDown},
      {"a letter in lower case", "d", ReviewKey::kLetter, 'D'},
      {"a letter in upper case", "Q", ReviewKey::kLetter, 'Q'},
      {"a digit", "7", ReviewKey::kOther},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    fixture.Start();
    // A key after it shows the sequence ended where it should.
    fixture.CallerSends(c.sent + "x");
    ReviewKeyboard keys(*fixture.door);
    ReviewKeyPress press;
    ReviewKeyPress next;
    // A key lost to the sequence would leave the door waiting until the call
    // ends.
    const auto ended = fixture.RunToEnd([&] {
      press = keys.Next();
      next = keys.Next();
    });
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(press.key, c.key);
    EXPECT_EQ(press.letter, c.letter);
    EXPECT_EQ(next.key, ReviewKey::kLetter);
    EXPECT_EQ(next.letter, 'X');
  }
}

TEST(ReviewKeys, FromTheSysopsKeyboard) {
  struct LocalCase {
    const char* name;
    int scanCode;
    ReviewKey key;
  };
  const LocalCase cases[] = {
      {"up", 'H', ReviewKey::kUp},
      {"down", 'P', ReviewKey::kDown},
      {"page up", 'I', ReviewKey::kPageUp},
      {"page down", 'Q', ReviewKey::kPageDown},
      {"home", 'G', ReviewKey::kHome},
      {"end", 'O', ReviewKey::kEnd},
      {"F1 does nothing", ';', ReviewKey::kOther},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    fixture.Start();
    fixture.machine.PushKey(-c.scanCode);
    EXPECT_EQ(ReviewKeyboard(*fixture.door).Next().key, c.key);
  }
  // The sysop's Esc, and the key typed just after it.
  DoorFixture fixture;
  fixture.Start();
  fixture.machine.PushKey(27);
  fixture.machine.PushKey('a');
  ReviewKeyboard keys(*fixture.door);
  EXPECT_EQ(keys.Next().key, ReviewKey::kEscape);
  EXPECT_EQ(keys.Next().letter, 'A');
}

}  // namespace
}  // namespace kestra
