// The AVATAR codes on the local screen: every command, insert mode, the
// repeat character, repeat patterns nested and hostile, and the switch.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "door/local_screen.h"
#include "platform/video_buffer.h"
#include "tests/support/screen_helpers.h"

namespace kestra {
namespace {

using namespace std::string_literals;

class AvatarTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(AvatarTest, ScreenCursorAndAttribute) {
  TestScreen screen;
  screen.Show(GetParam().bytes);
  ExpectShown(screen, GetParam());
}

const std::string kRows = "\x1b[1;1Hr1\x1b[2;1Hr2\x1b[3;1Hr3\x1b[4;1Hr4\x1b[5;1Hr5\x1b[1;3H";
const std::string kBlock = "xxxxxx\r\nxxxxxx\r\nxxxxxx\r\nxxxxxx\x1b[2;2H";

const ScreenCase kCommandCases[] = {
    {"SetAttribute", "\x16\x01\x1eX", 1, 2, 0x1E, {{1, 1, "X", 0x1E}}},
    {"SetAttributeTakesAnyByte", "\x16\x01\x16", 1, 1, 0x16, {}},
    {"BlinkOn", "\x16\x02", 1, 1, 0x87, {}},
    {"CursorUp", "\x1b[5;5H\x16\x03", 4, 5, 7, {}},
    {"CursorUpStopsAtFirstRow", "\x16\x03", 1, 1, 7, {}},
    {"CursorDown", "\x16\x04", 2, 1, 7, {}},
    {"CursorDownStopsAtLastRow", "\x1b[23;5H\x16\x04", 23, 5, 7, {}},
    {"CursorLeft", "\x1b[1;5H\x16\x05", 1, 4, 7, {}},
    {"CursorLeftStopsAtFirstColumn", "\x16\x05", 1, 1, 7, {}},
    {"CursorRight", "\x16\x06", 1, 2, 7, {}},
    {"CursorRightStopsAtLastColumn", "\x1b[1;80H\x16\x06", 1, 80, 7, {}},
    {"ClearToEndOfLine",
     "abcdef\x1b[1;3H\x16\x01\x1f\x16\x07",
     1,
     3,
     0x1F,
     {{1, 1, "ab", 7}, {1, 3, std::string(78, ' '), 0x1F}}},
    {"GoTo", "\x16\x08\x05\x0a", 5, 10, 7, {}},
    {"GoToLimitedBelow", "\x1b[5;5H\x16\x08\x00\x00"s, 1, 1, 7, {}},
    {"GoToLimitedAbove", "\x16\x08\x1e\x5a", 23, 80, 7, {}},
    {"GoToArgumentsTakeAnyByte", "\x16\x08\x1b\x0d", 23, 13, 7, {}},
    {"InsertModeShiftsTheRow", "ABC\r\x16\x09X", 1, 2, 7, {{1, 1, "XABC "}}},
    {"InsertModeLosesTheLastColumn",
     "\x1b[1;79HYZ\x1b[1;1H\x16\x09X",
     1,
     2,
     7,
     {{1, 1, "X "}, {1, 78, "  Y"}}},
    {"InsertModeOffByCursorUp",
     "\x1b[2;1HABC\r\x16\x09\x16\x03\x16\x04X",
     2,
     2,
     7,
     {{2, 1, "XBC "}}},
    {"DeleteCharacter", "ABCDE\x1b[1;2H\x16\x0e", 1, 2, 7, {{1, 1, "ACDE  "}}},
    {"DeleteCharacterBlanksLastColumn",
     "\x1b[1;79HYZ\x1b[1;79H\x16\x01\x1f\x16\x0e",
     1,
     79,
     0x1F,
     {{1, 79, "Z ", -1}, {1, 80, " ", 0x1F}}},
    {"ScrollAreaUp",
     kRows + "\x16\x01\x1f\x16\x0a\x01\x02\x01\x04\x50",
     1,
     3,
     0x1F,
     {{1, 1, "r1"}, {2, 1, "r3"}, {3, 1, "r4"}, {4, 1, std::string(80, ' '), 0x1F}, {5, 1, "r5"}}},
    {"ScrollAreaDown",
     kRows + "\x16\x01\x1f\x16\x0b\x01\x02\x01\x04\x50",
     1,
     3,
     0x1F,
     {{1, 1, "r1"}, {2, 1, std::string(80, ' '), 0x1F}, {3, 1, "r2"}, {4, 1, "r3"}, {5, 1, "r5"}}},
    {"ScrollAreaOfSomeColumns",
     "abcd\x1b[2;1Hefgh\x16\x0a\x01\x01\x02\x02\x03",
     2,
     5,
     7,
     {{1, 1, "afgd"}, {2, 1, "e  h"}}},
    {"ScrollAreaByMoreThanItsHeight",
     kRows + "\x16\x0a\x09\x02\x01\x03\x50",
     1,
     3,
     7,
     {{1, 1, "r1"}, {2, 1, "  "}, {3, 1, "  "}, {4, 1, "r4"}}},
    {"ScrollAreaOfZeroLinesBlanksIt",
     kRows + "\x16\x0a\x00\x01\x01\x17\x50"s,
     1,
     3,
     7,
     {{1, 1, "  "}, {5, 1, "  "}}},
    {"ScrollAreaCornersLimitedToWindow",
     kRows + "\x16\x0a\x01\x00\x00\xff\xff"s,
     1,
     3,
     7,
     {{1, 1, "r2"}, {4, 1, "r5"}, {5, 1, "  "}}},
    {"ClearArea",
     kBlock + "\x16\x0c\x1f\x02\x03",
     2,
     2,
     0x1F,
     {{1, 1, "xxxxxx", 7},
      {2, 1, "x", 7},
      {2, 2, "   ", 0x1F},
      {2, 5, "xx", 7},
      {3, 2, "   ", 0x1F},
      {3, 5, "xx"},
      {4, 1, "xxxxxx"}}},
    {"ClearAreaCutAtTheWindow",
     "\x1b[23;77Hxy\x16\x0c\x1f\x05\x05",
     23,
     79,
     0x1F,
     {{23, 77, "xy", 7}, {23, 79, "  ", 0x1F}}},
    {"FillArea",
     kBlock + "\x16\x0d\x4e\xb1\x02\x03",
     2,
     2,
     0x4E,
     {{1, 2, "xxx", 7},
      {2, 1, "x\xb1\xb1\xb1x", -1},
      {2, 2, "\xb1\xb1\xb1", 0x4E},
      {3, 2, "\xb1\xb1\xb1", 0x4E},
      {4, 2, "xxx", 7}}},
    {"FillAreaOfZeroLines",
     kBlock + "\x16\x0d\x4e\xb1\x00\x03"s,
     2,
     2,
     0x4E,
     {{2, 1, "xxxxxx", 7}}},
    {"FillAreaCutAtTheWindow",
     "\x1b[22;79H\x16\x0d\x4e#\xff\xff",
     22,
     79,
     0x4E,
     {{22, 79, "##", 0x4E}, {23, 79, "##", 0x4E}, {22, 78, " ", 7}}},
    {"UnknownCommandShownAsText", "\x16\x14", 1, 2, 7, {{1, 1, "\x14", 7}}},
    {"UnknownCommandEscapeStartsSequence", "\x16\x1b[1mZ", 1, 2, 0x0F, {{1, 1, "Z", 0x0F}}},
};
INSTANTIATE_TEST_SUITE_P(Commands, AvatarTest, testing::ValuesIn(kCommandCases), CaseName);

const ScreenCase kRepeatCases[] = {
    {"RowOfHyphens", "\x19-\x50", 2, 1, 7, {{1, 1, std::string(80, '-'), 7}}},
    {"CountZeroWritesNothing", "\x19-\x00"s, 1, 1, 7, {{1, 1, " "}}},
    {"ControlCodeAsGlyph", "\x19\x0a\x03", 1, 4, 7, {{1, 1, "\x0a\x0a\x0a "}}},
    {"WrapsAndScrolls", "\x1b[23;79H\x19*\x04", 23, 3, 7, {{22, 79, "**"}, {23, 1, "** "}}},
    {"InsertModeDoesNotApply", "ABC\r\x16\x09\x19-\x02X", 1, 4, 7, {{1, 1, "--XC "}}},
    {"Pattern",
     "\x16\x19\x02"
     "ab\x03",
     1,
     7,
     7,
     {{1, 1, "ababab "}}},
    {"PatternInsidePattern",
     "\x16\x19\x06"
     "x\x16\x19\x01y\x02\x02",
     1,
     7,
     7,
     {{1, 1, "xyyxyy "}}},
    {"PatternWithCommand",
     "\x16\x19\x05\x16\x01\x1f"
     "ab\x02",
     1,
     5,
     0x1F,
     {{1, 1, "abab", 0x1F}}},
    {"PatternWithSequenceAndLineEnds",
     "\x16\x19\x07\x1b[1mZ\r\n\x03",
     4,
     1,
     0x0F,
     {{1, 1, "Z", 0x0F}, {2, 1, "Z", 0x0F}, {3, 1, "Z", 0x0F}}},
    {"EmptyPattern", "\x16\x19\x00\x05Q"s, 1, 2, 7, {{1, 1, "Q "}}},
    {"PatternLeavesInsertModeOn", "ABC\r\x16\x09\x16\x19\x01X\x01", 1, 2, 7, {{1, 1, "XABC "}}},
    {"PatternOfTheLongestKindIsShownWhole",
     "\x16\x19\xff" + std::string(254, 'a') + "b\xff",
     23,
     66,
     7,
     {{23, 65, "b "}}},
};
INSTANTIATE_TEST_SUITE_P(Repeats, AvatarTest, testing::ValuesIn(kRepeatCases), CaseName);

// Each command that switches insert mode off, with its bytes, runs between
// insert on (at row 5) and a character written into row 10.
struct InsertCase {
  const char* name;
  std::string command;
  bool insertAfter;
};

void PrintTo(const InsertCase& c, std::ostream* out) {
  *out << c.name;
}

class InsertModeTest : public testing::TestWithParam<InsertCase> {};

TEST_P(InsertModeTest, CommandSwitchesItOffOrNot) {
  TestScreen screen;
  screen.Show("\x1b[10;1HPQR\x1b[5;1H\x16\x09" + GetParam().command + "\x1b[10;1HX");
  EXPECT_EQ(screen.screen.insertMode, GetParam().insertAfter);
  EXPECT_EQ(screen.Text(10, 1, 5), GetParam().insertAfter ? "XPQR " : "XQR  ");
}

const InsertCase kInsertCases[] = {
    {"SetAttribute", "\x16\x01\x07", false},
    {"BlinkOn", "\x16\x02", false},
    {"CursorUp", "\x16\x03", false},
    {"CursorDown", "\x16\x04", false},
    {"CursorLeft", "\x16\x05", false},
    {"CursorRight", "\x16\x06", false},
    {"ClearToEndOfLine", "\x16\x07", false},
    {"GoTo", "\x16\x08\x03\x03", false},
    {"ScrollAreaUp", "\x16\x0a\x01\x01\x01\x02\x50", false},
    {"ScrollAreaDown", "\x16\x0b\x01\x01\x01\x02\x50", false},
    {"ClearArea", "\x16\x0c\x07\x01\x01", false},
    {"FillArea", "\x16\x0d\x07#\x01\x01", false},
    {"DeleteCharacter", "\x16\x0e", false},
    {"InsertModeAgain", "\x16\x09", true},
    {"RepeatPattern", "\x16\x19\x01-\x01", true},
    {"RepeatCharacter", "\x19-\x01", true},
    {"UnknownCommand", "\x16\x14", true},
    {"EscapeSequence", "\x1b[1m", true},
};
INSTANTIATE_TEST_SUITE_P(Commands, InsertModeTest, testing::ValuesIn(kInsertCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AvatarSwitchTest, OffShowsTheBytesAfter22And25) {
  TestScreen screen(false);
  screen.Show(
      "\x16\x01\x1e"
      "a\x19z\x03");
  EXPECT_EQ(screen.Text(1, 1, 6),
            "\x01\x1e"
            "az\x03 ");
  EXPECT_EQ(screen.screen.attribute, 7);
  EXPECT_TRUE(screen.AreaIn(1, 1, 1, 5, 7));
}

TEST(AvatarTest, CommandsContinueAcrossCalls) {
  TestScreen screen;
  for (const char* piece : {"\x16", "\x08\x05", "\x0a", "\x16\x19",
                            "\x02"
                            "a",
                            "b", "\x02"}) {
    screen.Show(piece);
  }
  EXPECT_EQ(screen.Text(5, 10, 5), "abab ");
  EXPECT_EQ(screen.screen.column, 14);
  screen.Show("\x19");
  screen.Show("=");
  screen.Show("\x03");
  EXPECT_EQ(screen.Text(5, 14, 4), "=== ");
}

// Repeat patterns nested far deeper than any screen would, each repeated 255
// times: the screen stays usable and nothing is written outside the window.
TEST(AvatarTest, NestedPatternBombStaysHarmless) {
  std::string bomb = "z\r\n";
  for (int level = 0; level < 40; ++level) {
    bomb = "\x16\x19" + std::string(1, static_cast<char>(bomb.size())) + bomb + "\xff";
  }
  TestScreen screen;
  FillStatusRows(screen);
  screen.Show(bomb);
  screen.Show(bomb.substr(0, bomb.size() / 2));
  screen.Show(bomb.substr(bomb.size() / 2));
  EXPECT_GE(screen.screen.row, 1);
  EXPECT_LE(screen.screen.row, 23);
  ExpectStatusRowsUntouched(screen);
  screen.Show("\x1b[1;1HOK");
  EXPECT_EQ(screen.Text(1, 1, 2), "OK");
  EXPECT_EQ(screen.screen.column, 3);
}

}  // namespace
}  // namespace kestra
