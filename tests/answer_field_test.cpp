// The answer field, driven by a caller on a real line (ANSI) and by the
// sysop's scripted keyboard, checked on both screens.
#include "app/forms/answer_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/door_fixture.h"

namespace kestra {
namespace {

using testing::CallerTerminal;
using testing::CallSetup;
using testing::DoorFixture;

constexpr int kRow = 8;
// With a length of 55 the field ends at column 72. The escape sequences expected below spell out
// row 8 and columns 18 and 20, so they have to change along with these constants.
constexpr int kColumn = 18;
constexpr int kLength = 55;
const std::string kDots(kLength, '.');
const std::string kBlanks(kLength, ' ');

// The text must not be longer than the field: the subtraction is unsigned and would wrap to a huge
// count. "yes" gets 52 blanks.
std::string Padded(const std::string& text) {
  return text + std::string(kLength - text.size(), ' ');
}

struct FieldRun {
  std::string text;
  std::string sent;  // what reached the caller
};

// The questionnaire's field: text 8 on 3, fill "." in 1 on 3, 55 wide.
FieldRun Edit(DoorFixture& fixture) {
  FieldRun run;
  CallerTerminal terminal(fixture);
  EditAnswerField(*fixture.door, run.text, kRow, kColumn, 8, 3, ".", 1, kLength);
  run.sent = terminal.Stop();
  return run;
}

// All keys are sent before the field opens and none follow, so they have to end the edit
// themselves, with Enter or with Escape and y.
FieldRun CallerTypes(DoorFixture& fixture, const std::string& keys) {
  fixture.Start();
  fixture.CallerSends(keys);
  return Edit(fixture);
}

TEST(AnswerField, CallerKeys) {
  // The first 55 are 30 a's and 25 b's. The case that goes on with a backspace shows that the five
  // beyond the limit are not counted: it takes the 25th b, leaving 54, and z becomes the 55th.
  const std::string sixty = std::string(30, 'a') + std::string(30, 'b');
  struct Case {
    const char* name;
    std::string keys;
    std::string text;
    // Enter redraws the field with blanks after the text; quitting leaves the dots standing, so
    // "ab" is then followed by 53 of them.
    std::string field;  // row 8 from column 18 afterwards
  } cases[] = {
      {.name = "enter on an empty field", .keys = "\r", .text = "", .field = kBlanks},
      {.name = "60 characters keep the first 55",
       .keys = sixty + "\r",
       .text = sixty.substr(0, 55),
       .field = sixty.substr(0, 55)},
      {.name = "blanks trimmed", .keys = "  yes  \r", .text = "yes", .field = Padded("yes")},
      {.name = "backspace takes the last back",
       .keys = "abc\b\r",
       .text = "ab",
       .field = Padded("ab")},
      {.name = "DEL works as backspace", .keys = "abc\x7f\r", .text = "ab", .field = Padded("ab")},
      {.name = "backspace on empty does nothing",
       .keys = "\b\bok\r",
       .text = "ok",
       .field = Padded("ok")},
      {.name = "backspace after the limit",
       .keys = sixty + "\bz\r",
       .text = sixty.substr(0, 54) + "z",
       .field = sixty.substr(0, 54) + "z"},
      {.name = "escape then n goes on",
       .keys = "ab\x1bnc\r",
       .text = "abc",
       .field = Padded("abc")},
      {.name = "escape waits for y or n",
       .keys = "ab\x1bx1\rNc\r",
       .text = "abc",
       .field = Padded("abc")},
      {.name = "cursor key opens the question",
       .keys = "a\x1b[An\r",
       .text = "a",
       .field = Padded("a")},
      {.name = "escape then y quits",
       .keys = "ab\x1by",
       .text = "/END",
       .field = "ab" + kDots.substr(2)},
      {.name = "upper-case Y quits too", .keys = "\x1bY", .text = "/END", .field = kDots},
      {.name = "code 16 is text", .keys = "\x10\r", .text = "\x10", .field = Padded("\x10")},
      {.name = "text starts at code 15",
       .keys = "\x0e\x0f\r",
       .text = "\x0f",
       .field = Padded("\x0f")},
      {.name = "tab is not text", .keys = "\tx\r", .text = "x", .field = Padded("x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    const FieldRun run = CallerTypes(fixture, c.keys);
    EXPECT_EQ(run.text, c.text);
    EXPECT_EQ(fixture.RowAt(kRow, kColumn, kLength), c.field);
    // An edit that ended too early would leave keys behind, even where text and screen happen to
    // match.
    EXPECT_EQ(fixture.UnreadByDoor(), 0u);
  }
}

TEST(AnswerField, FieldAndBackspaceSequencesReachTheCaller) {
  DoorFixture fixture;
  const FieldRun run = CallerTypes(fixture, "ab\b\r");
  // Seven bytes long, so the last check compares the final 62 bytes sent and fails if anything
  // follows the redraw.
  const std::string at = "\x1b[8;18H";
  // Fill colour blue (1) on cyan (3), the dots, and back to the field's start.
  EXPECT_NE(run.sent.find("\x1b[34m\x1b[46m" + at + kDots + at), std::string::npos) << run.sent;
  // Back from the bright text colour: reset, blue, and cyan again.
  EXPECT_NE(run.sent.find("\x1b[1D\x1b[0m\x1b[34m\x1b[46m.\x1b[1D"), std::string::npos);
  // The final redraw: the text and blanks up to the length, no colour of its own.
  EXPECT_EQ(run.sent.substr(run.sent.size() - at.size() - kLength), at + Padded("a"));
}

// The whole output is compared with that of a plain Enter, so even a stray cursor movement would
// show.
TEST(AnswerField, BackspaceOrDelOnEmptySendsNothing) {
  DoorFixture plain, backspace, del;
  const FieldRun enter = CallerTypes(plain, "\r");
  EXPECT_EQ(CallerTypes(backspace, "\b\r").sent, enter.sent);
  EXPECT_EQ(CallerTypes(del, "\x7f\r").sent, enter.sent);
}

// After n the question's twelve cells are blank but keep its colour; after y the question is left
// standing.
TEST(AnswerField, QuitQuestionAtRowTwentyAndRemovedOnNo) {
  DoorFixture no;
  no.Start();
  no.CallerSends("ab\x1b");
  no.CallerSends("n");
  no.CallerSends("c\r");
  const FieldRun answered = Edit(no);
  EXPECT_NE(answered.sent.find("\x1b[20;60HReally quit?"), std::string::npos);
  EXPECT_EQ(no.RowAt(20, 60, 12), std::string(12, ' '));
  EXPECT_EQ(no.machine.Video().At(20, 60).attribute, 0x3F);  // 15 on 3
  // The cursor went back after "ab", so "c" follows it.
  EXPECT_NE(answered.sent.find("\x1b[8;20H"), std::string::npos);

  DoorFixture yes;
  CallerTypes(yes, "\x1by");
  EXPECT_EQ(yes.RowAt(20, 60, 12), "Really quit?");
  EXPECT_EQ(yes.machine.Video().At(20, 60).attribute, 0x3F);
}

TEST(AnswerField, FinalRedrawInTheColourLastSet) {
  struct Case {
    const char* name;
    std::string keys;
    int attribute;
  } cases[] = {
      {"after a typed character: text colour 8 on 3", "ab\r", 0x38},
      {"after a backspace: fill colour 1 on 3", "abc\b\r", 0x31},
      {"after escape and n: text colour again", "ab\b\x1bn\r", 0x38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    CallerTypes(fixture, c.keys);
    EXPECT_EQ(fixture.machine.Video().At(kRow, kColumn).attribute, c.attribute);
    // The last cell is never typed in. It starts as a dot in 0x31, so 0x38 there comes from the
    // final redraw. In the backspace case the first cell shows the redraw instead, as its "a" was
    // typed in 0x38.
    EXPECT_EQ(fixture.machine.Video().At(kRow, kColumn + kLength - 1).attribute, c.attribute);
  }
}

TEST(AnswerField, SysopKeyboardExtendedKeysAreIgnored) {
  DoorFixture fixture;
  CallSetup local;
  local.commPort = "0";
  fixture.Prepare(local);
  fixture.Start();
  // Codes below zero are keys without a character. Cut to a byte, -72 would turn into 184 and
  // could pass for text. The backspace takes the first k back, so the second one completes "ok".
  for (int code : {9, -59, -72, -83, int{'o'}, int{'k'}, 8, int{'k'}, 13})
    fixture.machine.PushKey(code);
  const FieldRun run = Edit(fixture);
  EXPECT_EQ(run.text, "ok");
  EXPECT_EQ(run.sent, "");  // a local call sends nothing down the line
  EXPECT_EQ(fixture.RowAt(kRow, kColumn, kLength), Padded("ok"));
}

}  // namespace
}  // namespace kestra
