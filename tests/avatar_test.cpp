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

// Both case tables, Commands and Repeats, run through this one suite. A case is only data: the
// bytes to show and the cursor, attribute and cells they must leave.
class AvatarTest : public testing::TestWithParam<ScreenCase> {};

// Each case gets a new screen, so no cursor position, attribute or insert mode carries over from
// one case to the next. AVATAR is on by default here; AvatarSwitchTest passes false to turn it
// off.
TEST_P(AvatarTest, ScreenCursorAndAttribute) {
  TestScreen screen;
  screen.Show(GetParam().bytes);
  ExpectShown(screen, GetParam());
}

// Labels rows 1 to 5, then parks the cursor at row 1, column 3, where the scroll cases expect to
// find it afterwards, since scrolling an area does not move it. In ScrollAreaUp the arguments 01
// 02 01 04 50 mean one line, top row 2, left column 1, bottom row 4, right column 80: r3 and r4
// move up, row 4 turns blank, and r1 and r5 stay to show that the area's edges hold.
const std::string kRows = "\x1b[1;1Hr1\x1b[2;1Hr2\x1b[3;1Hr3\x1b[4;1Hr4\x1b[5;1Hr5\x1b[1;3H";
// Four rows of six x with the cursor at row 2, column 2, the top left corner of the area to clear
// or fill. That leaves an untouched border on all sides. ClearArea sends 1f 02 03, attribute, rows
// and columns, so columns 2 to 4 of rows 2 and 3 turn blank. FillArea puts the character between
// the attribute and the size.
const std::string kBlock = "xxxxxx\r\nxxxxxx\r\nxxxxxx\r\nxxxxxx\x1b[2;2H";

// Byte 0x16 starts a command and the next byte selects it. Arguments are raw bytes, so even 0x16
// or 0x1b is taken as a value, and positions are limited to the window: row 30, column 90 becomes
// 23, 80. Literals holding \x00 need the s suffix, or the string would end at that byte. Attribute
// -1 goes with spans of mixed attributes, where the text alone is compared. kRows and kBlock must
// stay above this table, because globals in a file are initialised from top to bottom.
const ScreenCase kCommandCases[] = {
    {.name = "SetAttribute",
     .bytes = "\x16\x01\x1eX",
     .row = 1,
     .column = 2,
     .attribute = 0x1E,
     .cells = {{.row = 1, .column = 1, .text = "X", .attribute = 0x1E}}},
    {.name = "SetAttributeTakesAnyByte",
     .bytes = "\x16\x01\x16",
     .row = 1,
     .column = 1,
     .attribute = 0x16,
     .cells = {}},
    {.name = "BlinkOn", .bytes = "\x16\x02", .row = 1, .column = 1, .attribute = 0x87, .cells = {}},
    {.name = "CursorUp",
     .bytes = "\x1b[5;5H\x16\x03",
     .row = 4,
     .column = 5,
     .attribute = 7,
     .cells = {}},
    {.name = "CursorUpStopsAtFirstRow",
     .bytes = "\x16\x03",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "CursorDown", .bytes = "\x16\x04", .row = 2, .column = 1, .attribute = 7, .cells = {}},
    {.name = "CursorDownStopsAtLastRow",
     .bytes = "\x1b[23;5H\x16\x04",
     .row = 23,
     .column = 5,
     .attribute = 7,
     .cells = {}},
    {.name = "CursorLeft",
     .bytes = "\x1b[1;5H\x16\x05",
     .row = 1,
     .column = 4,
     .attribute = 7,
     .cells = {}},
    {.name = "CursorLeftStopsAtFirstColumn",
     .bytes = "\x16\x05",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "CursorRight",
     .bytes = "\x16\x06",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {}},
    {.name = "CursorRightStopsAtLastColumn",
     .bytes = "\x1b[1;80H\x16\x06",
     .row = 1,
     .column = 80,
     .attribute = 7,
     .cells = {}},
    {.name = "ClearToEndOfLine",
     .bytes = "abcdef\x1b[1;3H\x16\x01\x1f\x16\x07",
     .row = 1,
     .column = 3,
     .attribute = 0x1F,
     .cells = {{.row = 1, .column = 1, .text = "ab", .attribute = 7},
               {.row = 1, .column = 3, .text = std::string(78, ' '), .attribute = 0x1F}}},
    {.name = "GoTo",
     .bytes = "\x16\x08\x05\x0a",
     .row = 5,
     .column = 10,
     .attribute = 7,
     .cells = {}},
    {.name = "GoToLimitedBelow",
     .bytes = "\x1b[5;5H\x16\x08\x00\x00"s,
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "GoToLimitedAbove",
     .bytes = "\x16\x08\x1e\x5a",
     .row = 23,
     .column = 80,
     .attribute = 7,
     .cells = {}},
    {.name = "GoToArgumentsTakeAnyByte",
     .bytes = "\x16\x08\x1b\x0d",
     .row = 23,
     .column = 13,
     .attribute = 7,
     .cells = {}},
    {.name = "InsertModeShiftsTheRow",
     .bytes = "ABC\r\x16\x09X",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "XABC "}}},
    {.name = "InsertModeLosesTheLastColumn",
     .bytes = "\x1b[1;79HYZ\x1b[1;1H\x16\x09X",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "X "}, {.row = 1, .column = 78, .text = "  Y"}}},
    {.name = "InsertModeOffByCursorUp",
     .bytes = "\x1b[2;1HABC\r\x16\x09\x16\x03\x16\x04X",
     .row = 2,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 2, .column = 1, .text = "XBC "}}},
    {.name = "DeleteCharacter",
     .bytes = "ABCDE\x1b[1;2H\x16\x0e",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "ACDE  "}}},
    {.name = "DeleteCharacterBlanksLastColumn",
     .bytes = "\x1b[1;79HYZ\x1b[1;79H\x16\x01\x1f\x16\x0e",
     .row = 1,
     .column = 79,
     .attribute = 0x1F,
     .cells = {{.row = 1, .column = 79, .text = "Z ", .attribute = -1},
               {.row = 1, .column = 80, .text = " ", .attribute = 0x1F}}},
    {.name = "ScrollAreaUp",
     .bytes = kRows + "\x16\x01\x1f\x16\x0a\x01\x02\x01\x04\x50",
     .row = 1,
     .column = 3,
     .attribute = 0x1F,
     .cells = {{.row = 1, .column = 1, .text = "r1"},
               {.row = 2, .column = 1, .text = "r3"},
               {.row = 3, .column = 1, .text = "r4"},
               {.row = 4, .column = 1, .text = std::string(80, ' '), .attribute = 0x1F},
               {.row = 5, .column = 1, .text = "r5"}}},
    {.name = "ScrollAreaDown",
     .bytes = kRows + "\x16\x01\x1f\x16\x0b\x01\x02\x01\x04\x50",
     .row = 1,
     .column = 3,
     .attribute = 0x1F,
     .cells = {{.row = 1, .column = 1, .text = "r1"},
               {.row = 2, .column = 1, .text = std::string(80, ' '), .attribute = 0x1F},
               {.row = 3, .column = 1, .text = "r2"},
               {.row = 4, .column = 1, .text = "r3"},
               {.row = 5, .column = 1, .text = "r5"}}},
    {.name = "ScrollAreaOfSomeColumns",
     .bytes = "abcd\x1b[2;1Hefgh\x16\x0a\x01\x01\x02\x02\x03",
     .row = 2,
     .column = 5,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "afgd"}, {.row = 2, .column = 1, .text = "e  h"}}},
    {.name = "ScrollAreaDownOfSomeColumns",
     .bytes = "abcd\x1b[2;1Hefgh\x1b[3;1Hijkl\x16\x0b\x01\x01\x02\x03\x03",
     .row = 3,
     .column = 5,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "a  d"},
               {.row = 2, .column = 1, .text = "ebch"},
               {.row = 3, .column = 1, .text = "ifgl"}}},
    {.name = "ScrollAreaByMoreThanItsHeight",
     .bytes = kRows + "\x16\x0a\x09\x02\x01\x03\x50",
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "r1"},
               {.row = 2, .column = 1, .text = "  "},
               {.row = 3, .column = 1, .text = "  "},
               {.row = 4, .column = 1, .text = "r4"}}},
    {.name = "ScrollAreaOfZeroLinesBlanksIt",
     .bytes = kRows + "\x16\x0a\x00\x01\x01\x17\x50"s,
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "  "}, {.row = 5, .column = 1, .text = "  "}}},
    {.name = "ScrollAreaCornersLimitedToWindow",
     .bytes = kRows + "\x16\x0a\x01\x00\x00\xff\xff"s,
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "r2"},
               {.row = 4, .column = 1, .text = "r5"},
               {.row = 5, .column = 1, .text = "  "}}},
    {.name = "ClearArea",
     .bytes = kBlock + "\x16\x0c\x1f\x02\x03",
     .row = 2,
     .column = 2,
     .attribute = 0x1F,
     .cells = {{.row = 1, .column = 1, .text = "xxxxxx", .attribute = 7},
               {.row = 2, .column = 1, .text = "x", .attribute = 7},
               {.row = 2, .column = 2, .text = "   ", .attribute = 0x1F},
               {.row = 2, .column = 5, .text = "xx", .attribute = 7},
               {.row = 3, .column = 2, .text = "   ", .attribute = 0x1F},
               {.row = 3, .column = 5, .text = "xx"},
               {.row = 4, .column = 1, .text = "xxxxxx"}}},
    {.name = "ClearAreaCutAtTheWindow",
     .bytes = "\x1b[23;77Hxy\x16\x0c\x1f\x05\x05",
     .row = 23,
     .column = 79,
     .attribute = 0x1F,
     .cells = {{.row = 23, .column = 77, .text = "xy", .attribute = 7},
               {.row = 23, .column = 79, .text = "  ", .attribute = 0x1F}}},
    {.name = "FillArea",
     .bytes = kBlock + "\x16\x0d\x4e\xb1\x02\x03",
     .row = 2,
     .column = 2,
     .attribute = 0x4E,
     .cells = {{.row = 1, .column = 2, .text = "xxx", .attribute = 7},
               {.row = 2, .column = 1, .text = "x\xb1\xb1\xb1x", .attribute = -1},
               {.row = 2, .column = 2, .text = "\xb1\xb1\xb1", .attribute = 0x4E},
               {.row = 3, .column = 2, .text = "\xb1\xb1\xb1", .attribute = 0x4E},
               {.row = 4, .column = 2, .text = "xxx", .attribute = 7}}},
    {.name = "FillAreaOfZeroLines",
     .bytes = kBlock + "\x16\x0d\x4e\xb1\x00\x03"s,
     .row = 2,
     .column = 2,
     .attribute = 0x4E,
     .cells = {{.row = 2, .column = 1, .text = "xxxxxx", .attribute = 7}}},
    {.name = "FillAreaCutAtTheWindow",
     .bytes = "\x1b[22;79H\x16\x0d\x4e#\xff\xff",
     .row = 22,
     .column = 79,
     .attribute = 0x4E,
     .cells = {{.row = 22, .column = 79, .text = "##", .attribute = 0x4E},
               {.row = 23, .column = 79, .text = "##", .attribute = 0x4E},
               {.row = 22, .column = 78, .text = " ", .attribute = 7}}},
    {.name = "UnknownCommandShownAsText",
     .bytes = "\x16\x14",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "\x14", .attribute = 7}}},
    {.name = "UnknownCommandEscapeStartsSequence",
     .bytes = "\x16\x1b[1mZ",
     .row = 1,
     .column = 2,
     .attribute = 0x0F,
     .cells = {{.row = 1, .column = 1, .text = "Z", .attribute = 0x0F}}},
};
// The prefix keeps these cases apart from the Repeats set, which runs through the same test body.
INSTANTIATE_TEST_SUITE_P(Commands, AvatarTest, testing::ValuesIn(kCommandCases), CaseName);

// Byte 0x19 takes a character and a count; 0x16 0x19 takes a length, that many pattern bytes and a
// count. In PatternInsidePattern the length 6 covers x and a whole inner repeat of y, so each of
// the two rounds gives xyy. A length of 0 still consumes the count, so only Q shows in
// EmptyPattern. Single-character repeats overwrite even in insert mode, while pattern text is
// inserted. Literals are split before letters such as ab, since a hex escape would swallow them as
// further digits.
const ScreenCase kRepeatCases[] = {
    {.name = "RowOfHyphens",
     .bytes = "\x19-\x50",
     .row = 2,
     .column = 1,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = std::string(80, '-'), .attribute = 7}}},
    {.name = "CountZeroWritesNothing",
     .bytes = "\x19-\x00"s,
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = " "}}},
    {.name = "ControlCodeAsGlyph",
     .bytes = "\x19\x0a\x03",
     .row = 1,
     .column = 4,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "\x0a\x0a\x0a "}}},
    {.name = "WrapsAndScrolls",
     .bytes = "\x1b[23;79H\x19*\x04",
     .row = 23,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 22, .column = 79, .text = "**"}, {.row = 23, .column = 1, .text = "** "}}},
    {.name = "InsertModeDoesNotApply",
     .bytes = "ABC\r\x16\x09\x19-\x02X",
     .row = 1,
     .column = 4,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "--XC "}}},
    {.name = "Pattern",
     .bytes = "\x16\x19\x02"
              "ab\x03",
     .row = 1,
     .column = 7,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "ababab "}}},
    {.name = "PatternInsidePattern",
     .bytes = "\x16\x19\x06"
              "x\x16\x19\x01y\x02\x02",
     .row = 1,
     .column = 7,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "xyyxyy "}}},
    {.name = "PatternWithCommand",
     .bytes = "\x16\x19\x05\x16\x01\x1f"
              "ab\x02",
     .row = 1,
     .column = 5,
     .attribute = 0x1F,
     .cells = {{.row = 1, .column = 1, .text = "abab", .attribute = 0x1F}}},
    {.name = "PatternWithSequenceAndLineEnds",
     .bytes = "\x16\x19\x07\x1b[1mZ\r\n\x03",
     .row = 4,
     .column = 1,
     .attribute = 0x0F,
     .cells = {{.row = 1, .column = 1, .text = "Z", .attribute = 0x0F},
               {.row = 2, .column = 1, .text = "Z", .attribute = 0x0F},
               {.row = 3, .column = 1, .text = "Z", .attribute = 0x0F}}},
    {.name = "EmptyPattern",
     .bytes = "\x16\x19\x00\x05Q"s,
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "Q "}}},
    {.name = "PatternLeavesInsertModeOn",
     .bytes = "ABC\r\x16\x09\x16\x19\x01X\x01",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "XABC "}}},
    {.name = "PatternOfTheLongestKindIsShownWhole",
     .bytes = "\x16\x19\xff" + std::string(254, 'a') + "b\xff",
     .row = 23,
     .column = 66,
     .attribute = 7,
     .cells = {{.row = 23, .column = 65, .text = "b "}}},
};
// The longest pattern, 254 times a and one b, runs 255 times and writes 65025 characters. That is
// 812 full rows of 80 and 65 more, so the last b stands in column 65 and the cursor in column 66.
// A repeat cut short would end in another column.
INSTANTIATE_TEST_SUITE_P(Repeats, AvatarTest, testing::ValuesIn(kRepeatCases), CaseName);

// Each command that switches insert mode off, with its bytes, runs between
// insert on (at row 5) and a character written into row 10.
struct InsertCase {
  const char* name;
  // Must be complete with all its arguments: a command still waiting for one would take the ESC of
  // the sequence that follows it in the test.
  std::string command;
  // True for whatever must leave insert mode alone, which includes switching it on a second time.
  bool insertAfter;
};

// GoogleTest finds this by argument type and prints the name in failures; without it the parameter
// would appear as a dump of its bytes.
void PrintTo(const InsertCase& c, std::ostream* out) {
  *out << c.name;
}

class InsertModeTest : public testing::TestWithParam<InsertCase> {};

// The commands run with the cursor at row 5 and none of them reaches row 10, so PQR is intact when
// X arrives. The escape sequence that moves back to row 10 does not change insert mode itself.
TEST_P(InsertModeTest, CommandSwitchesItOffOrNot) {
  TestScreen screen;
  screen.Show("\x1b[10;1HPQR\x1b[5;1H\x16\x09" + GetParam().command + "\x1b[10;1HX");
  EXPECT_EQ(screen.screen.insertMode, GetParam().insertAfter);
  // Checks the effect as well as the flag: an inserted X pushes PQR to the right, while an
  // overwriting X replaces the P.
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
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// With AVATAR off, 22 and 25 vanish and whatever follows them is shown as plain characters, so no
// byte is taken as a command, an argument or a count.
TEST(AvatarSwitchTest, OffShowsTheBytesAfter22And25) {
  TestScreen screen(false);
  // The literal is split before the a, which would otherwise be read as a third hex digit of \x1e.
  screen.Show(
      "\x16\x01\x1e"
      "a\x19z\x03");
  // Seven bytes go in and five show: 01, 1e, a, z and 03. The sixth cell must still be blank.
  EXPECT_EQ(screen.Text(1, 1, 6),
            "\x01\x1e"
            "az\x03 ");
  // If 01 1e had been obeyed as a command, the attribute would now be 0x1E.
  EXPECT_EQ(screen.screen.attribute, 7);
  EXPECT_TRUE(screen.AreaIn(1, 1, 1, 5, 7));
}

TEST(AvatarTest, CommandsContinueAcrossCalls) {
  TestScreen screen;
  // The cuts fall after the introducer, between arguments and inside a pattern, so the screen has
  // to keep an unfinished command from one call to the next. Joined up, the pieces are a move to
  // row 5, column 10 and the pattern ab shown twice.
  for (const char* piece : {"\x16", "\x08\x05", "\x0a", "\x16\x19",
                            "\x02"
                            "a",
                            "b", "\x02"}) {
    screen.Show(piece);
  }
  EXPECT_EQ(screen.Text(5, 10, 5), "abab ");
  // Four characters from column 10 leave the cursor at column 14, where the run of = signs below
  // starts.
  EXPECT_EQ(screen.screen.column, 14);
  // The same for the single-character repeat, with a call of its own for the code, the character
  // and the count.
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
    // Each level adds four bytes: two for the code, one for the length and one for the count 255.
    // The text grows from 3 to 163 bytes, and the largest length written is 159. More than 64
    // levels would not fit, as the length is a single byte. Fully expanded, the innermost z would
    // be written 255 to the power of 40 times, so showing it has to stop early.
    bomb = "\x16\x19" + std::string(1, static_cast<char>(bomb.size())) + bomb + "\xff";
  }
  TestScreen screen;
  // The status rows are filled before the bomb runs, so that a write below the window would change
  // them and be noticed at the end.
  FillStatusRows(screen);
  screen.Show(bomb);
  // The first half is 81 of the 163 bytes and ends inside the outermost pattern, so that pattern
  // is complete only when the second call brings the rest.
  screen.Show(bomb.substr(0, bomb.size() / 2));
  screen.Show(bomb.substr(bomb.size() / 2));
  // How much of the bomb is shown is left open, so only the limits of the cursor row are checked
  // and not the text.
  EXPECT_GE(screen.screen.row, 1);
  EXPECT_LE(screen.screen.row, 23);
  ExpectStatusRowsUntouched(screen);
  // The cursor could be anywhere in the window, so the text starts with an absolute move. If a
  // pattern were still being collected, these bytes would go into it and OK would not appear.
  screen.Show("\x1b[1;1HOK");
  EXPECT_EQ(screen.Text(1, 1, 2), "OK");
  EXPECT_EQ(screen.screen.column, 3);
}

}  // namespace
}  // namespace kestra
