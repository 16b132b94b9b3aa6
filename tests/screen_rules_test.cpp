// The local screen's rules one by one, each as bytes in and the cells,
// attribute and cursor they leave, whether the bytes come in one string or
// one byte per call; the status rows below the window never change.
#include <gtest/gtest.h>

#include <string>

#include "door/local_screen.h"
#include "platform/video_buffer.h"
#include "tests/support/screen_helpers.h"

namespace kestra {
namespace {

using namespace std::string_literals;

// Both callers fill the status rows before showing any bytes. A scroll or clear that runs past the
// window's last row then fails here, even where the case lists no cells.
void ExpectRule(const TestScreen& screen, const ScreenCase& c) {
  ExpectShown(screen, c);
  ExpectStatusRowsUntouched(screen);
}

// Each table entry runs through both TEST_P bodies, so one added case covers the whole string and
// the byte-by-byte path.
class ScreenRuleTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenRuleTest, InOneString) {
  TestScreen screen;
  FillStatusRows(screen);
  LocalShow(screen.screen, GetParam().bytes);
  ExpectRule(screen, GetParam());
}

// Cuts every sequence and command at every possible place. Whatever has been read so far, such as
// half a parameter or a pattern still being collected, has to be kept in the screen between calls.
TEST_P(ScreenRuleTest, OneBytePerCall) {
  TestScreen screen;
  FillStatusRows(screen);
  // Building the string from a count and a byte carries NUL through; several AVATAR cases hold one
  // as a count.
  for (char byte : GetParam().bytes) LocalShow(screen.screen, std::string(1, byte));
  ExpectRule(screen, GetParam());
}

// A line feed keeps the column: after "ab", Esc and LF, "cd" lands in columns 3 and 4 of row 2. A
// glyph in column 80 wraps at once, to column 1 of the next row. 0x16 0x09 turns insert mode on,
// and a glyph then pushes the rest of its row right, each cell with its own attribute. In column
// 80 there is nothing to push, so Q just replaces Z. Form feed clears, sets attribute 3 and leaves
// insert mode on.
const ScreenCase kTextCases[] = {
    {.name = "EscapeEscapeStartsAfresh",
     .bytes = "\x1b\x1b[1mZ",
     .row = 1,
     .column = 2,
     .attribute = 0x0F,
     .cells = {{.row = 1, .column = 1, .text = "Z", .attribute = 0x0F}}},
    {.name = "EscapeThenLineFeed",
     .bytes = "ab\x1b\ncd",
     .row = 2,
     .column = 5,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "ab "}, {.row = 2, .column = 1, .text = "  cd "}}},
    {.name = "InsertAtLastColumnShiftsNothing",
     .bytes = "\x1b[1;78HXYZ\x1b[1;80H\x16\x09Q",
     .row = 2,
     .column = 1,
     .attribute = 7,
     .cells = {{.row = 1, .column = 77, .text = " XYQ"}, {.row = 2, .column = 1, .text = " "}}},
    {.name = "InsertCarriesAttributesAlong",
     .bytes = "\x1b[44mABC\r\x1b[0m\x16\x09X",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "X", .attribute = 7},
               {.row = 1, .column = 2, .text = "ABC", .attribute = 0x17},
               {.row = 1, .column = 5, .text = " ", .attribute = 7}}},
    {.name = "InsertModeWrapsAfterLastColumn",
     .bytes = "\x1b[2;1HPQ\x1b[1;80H\x16\x09XY",
     .row = 2,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 80, .text = "X"}, {.row = 2, .column = 1, .text = "YPQ "}}},
    {.name = "FormFeedKeepsInsertMode",
     .bytes = "ABC\x16\x09\x0c"
              "DEF\rX",
     .row = 1,
     .column = 2,
     .attribute = 3,
     .cells = {{.row = 1, .column = 1, .text = "XDEF "}}},
};
// GoogleTest accepts only letters, digits and underscores in parameter names, and no duplicates
// within one instantiation, so the names CaseName returns have to keep to that.
INSTANTIATE_TEST_SUITE_P(Text, ScreenRuleTest, testing::ValuesIn(kTextCases), CaseName);

// A third digit that brings a parameter to 199 or more drops the sequence and is swallowed; later
// bytes print, so 19999A leaves "99A". With 198 reading goes on, so 1989 is accepted and limited
// to row 23 or column 80. Empty parameters take no slot: ";3A" moves up 3. Those after the tenth
// are dropped, but the final letter still acts. Movements use the first parameter, with 0 taken as
// 1: from row 9 column 9, "2;5A" and "3;6C" end at row 7 column 12.
const ScreenCase kSequenceCases[] = {
    {.name = "AbandonedSequenceAppliesNothing",
     .bytes = "\x1b[1;1990m",
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "0m ", .attribute = 7}}},
    {.name = "ThirdDigitPast199Abandons",
     .bytes = "\x1b[2000H",
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "0H "}}},
    {.name = "DigitLimitIsPerParameter",
     .bytes = "\x1b[1989;1989H",
     .row = 23,
     .column = 80,
     .attribute = 7,
     .cells = {}},
    {.name = "AbandonedThenText",
     .bytes = "\x1b[5;5H\x1b[19999A",
     .row = 5,
     .column = 8,
     .attribute = 7,
     .cells = {{.row = 5, .column = 5, .text = "99A "}}},
    {.name = "ManyEmptyParametersSkipped",
     .bytes = "\x1b[;;;;;;;;;;;;5;6H",
     .row = 5,
     .column = 6,
     .attribute = 7,
     .cells = {}},
    {.name = "TenthParameterApplied",
     .bytes = "\x1b[1;1;1;1;1;1;1;1;1;44m",
     .row = 1,
     .column = 1,
     .attribute = 0x1F,
     .cells = {}},
    {.name = "ParametersPastTenDroppedFinalStillActs",
     .bytes = "\x1b[3;3;3;3;3;3;3;3;3;3;9;9H",
     .row = 3,
     .column = 3,
     .attribute = 7,
     .cells = {}},
    {.name = "ZeroCountsMoveOne",
     .bytes = "\x1b[5;5H\x1b[0A\x1b[0D\x1b[0B",
     .row = 5,
     .column = 4,
     .attribute = 7,
     .cells = {}},
    {.name = "CountsFromTheFirstParameterOnly",
     .bytes = "\x1b[9;9H\x1b[2;5A\x1b[3;6C",
     .row = 7,
     .column = 12,
     .attribute = 7,
     .cells = {}},
    {.name = "EmptyFirstCountSkipped",
     .bytes = "\x1b[9;9H\x1b[;3A",
     .row = 6,
     .column = 9,
     .attribute = 7,
     .cells = {}},
    {.name = "RowOnlyGoesToColumnOne",
     .bytes = "\x1b[5;5H\x1b[7H",
     .row = 7,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "RowZeroColumnGiven",
     .bytes = "\x1b[5;5H\x1b[0;9H",
     .row = 1,
     .column = 9,
     .attribute = 7,
     .cells = {}},
    {.name = "PositionWithFLimited",
     .bytes = "\x1b[40;90f",
     .row = 23,
     .column = 80,
     .attribute = 7,
     .cells = {}},
    {.name = "ClearWindowWhateverParameter",
     .bytes = "abc\x1b[44m\x1b[5;5Hq\x1b[0J",
     .row = 1,
     .column = 1,
     .attribute = 0x17,
     .cells = {{.row = 1, .column = 1, .text = kBlankRow, .attribute = 0x17},
               {.row = 5, .column = 1, .text = kBlankRow, .attribute = 0x17},
               {.row = 23, .column = 1, .text = kBlankRow, .attribute = 0x17}}},
    {.name = "ClearToEndIgnoresParameter",
     .bytes = "abcdef\x1b[1;3H\x1b[1K",
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "ab" + kBlankRow.substr(2)}}},
    {.name = "ClearToEndOfWholeRowFromLastColumn",
     .bytes = "\x1b[1;79Hxy\x1b[1;80H\x1b[2K",
     .row = 1,
     .column = 80,
     .attribute = 7,
     .cells = {{.row = 1, .column = 79, .text = "x "}}},
    {.name = "RestoreWithoutSaveGoesHome",
     .bytes = "\x1b[5;5H\x1b[u",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "SaveIgnoresParameters",
     .bytes = "\x1b[5;5H\x1b[3s\x1b[9;9H\x1b[7u",
     .row = 5,
     .column = 5,
     .attribute = 7,
     .cells = {}},
    {.name = "QuestionMarkEndsSequence",
     .bytes = "\x1b[?25h",
     .row = 1,
     .column = 5,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "?25h "}}},
    {.name = "ColonEndsSequence",
     .bytes = "\x1b[1:2m",
     .row = 1,
     .column = 4,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = ":2m "}}},
    {.name = "LessThanEndsSequence",
     .bytes = "\x1b[<1m",
     .row = 1,
     .column = 4,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "<1m "}}},
    {.name = "SlashEndsSequence",
     .bytes = "\x1b[1/m",
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "/m "}}},
    {.name = "HighByteEndsSequence",
     .bytes = "\x1b[1\xdbm",
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "\xdbm "}}},
    {.name = "CarriageReturnEndsSequence",
     .bytes = "ab\x1b[5\rc",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "cb "}}},
    {.name = "BackspaceEndsSequence",
     .bytes = "ab\x1b[5\x08",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "a  "}}},
    {.name = "EscapeEndsSequenceAndStartsAnother",
     .bytes = "\x1b[5\x1b[1mZ",
     .row = 1,
     .column = 2,
     .attribute = 0x0F,
     .cells = {{.row = 1, .column = 1, .text = "Z", .attribute = 0x0F}}},
    {.name = "AvatarCommandEndsSequence",
     .bytes = "\x1b[5\x16\x01\x1eX",
     .row = 1,
     .column = 2,
     .attribute = 0x1E,
     .cells = {{.row = 1, .column = 1, .text = "X", .attribute = 0x1E}}},
    {.name = "AvatarRepeatEndsSequence",
     .bytes = "\x1b[5;\x19*\x03",
     .row = 1,
     .column = 4,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "*** "}}},
    {.name = "SameSequenceAgainActsAgain",
     .bytes = "\x1b[5;5H\x1b[2A\x1b[2A\x1b[1;44m\x1b[0m\x1b[1;44mx",
     .row = 1,
     .column = 6,
     .attribute = 0x1F,
     .cells = {{.row = 1, .column = 5, .text = "x", .attribute = 0x1F}}},
};
// In the table above, a byte that cannot belong to a sequence ends it without effect and is then
// handled as if it had come alone. "?", ":" and 0xDB print, CR returns to column 1, backspace
// blanks the cell before the cursor, Esc opens a new sequence, and 0x16 or 0x19 starts its AVATAR
// command. Parameters read so far are lost: a 5 cut off by Esc gives no blink. J clears the whole
// window in the current attribute and goes home, whatever its parameter.
INSTANTIATE_TEST_SUITE_P(Sequences, ScreenRuleTest, testing::ValuesIn(kSequenceCases), CaseName);

// The attribute byte holds blink in 0x80, background in 0x70, bright in 0x08 and foreground in
// 0x07. ANSI and the PC number colours differently: 31 gives 4 and 34 gives 1. Codes in a list
// apply from left to right, so a 0 in the middle wipes what came before it and the 44 after it
// gives 0x17. Code 7 swaps the two colours but keeps blink and bright: 5;1;31;42 makes 0xAC, which
// turns into 0xCA. Codes 22, 25, 27, 39 and 49 change nothing.
const ScreenCase kAttributeCases[] = {
    {.name = "ReverseKeepsBlinkAndBright",
     .bytes = "\x1b[5;1;31;42m\x1b[7m",
     .row = 1,
     .column = 1,
     .attribute = 0xCA,
     .cells = {}},
    {.name = "ReverseThenColours",
     .bytes = "\x1b[7;31m",
     .row = 1,
     .column = 1,
     .attribute = 0x74,
     .cells = {}},
    {.name = "ColourTableOrder",
     .bytes = "\x1b[30;47mA\x1b[31;46mB\x1b[32;45mC\x1b[33;44mD\x1b[34;43mE\x1b[35;42mF\x1b[36;41mG"
              "\x1b[37;40mH",
     .row = 1,
     .column = 9,
     .attribute = 0x07,
     .cells = {{.row = 1, .column = 1, .text = "A", .attribute = 0x70},
               {.row = 1, .column = 2, .text = "B", .attribute = 0x34},
               {.row = 1, .column = 3, .text = "C", .attribute = 0x52},
               {.row = 1, .column = 4, .text = "D", .attribute = 0x16},
               {.row = 1, .column = 5, .text = "E", .attribute = 0x61},
               {.row = 1, .column = 6, .text = "F", .attribute = 0x25},
               {.row = 1, .column = 7, .text = "G", .attribute = 0x43},
               {.row = 1, .column = 8, .text = "H", .attribute = 0x07}}},
    {.name = "ZeroInsideTheList",
     .bytes = "\x1b[1;5;31;0;44m",
     .row = 1,
     .column = 1,
     .attribute = 0x17,
     .cells = {}},
    {.name = "NoWayBackFromBrightOrBlink",
     .bytes = "\x1b[5;1m\x1b[22;25;27;39;49m",
     .row = 1,
     .column = 1,
     .attribute = 0x8F,
     .cells = {}},
    {.name = "ColoursKeepBlink",
     .bytes = "\x1b[5m\x1b[32;41m",
     .row = 1,
     .column = 1,
     .attribute = 0xC2,
     .cells = {}},
    {.name = "AvatarAttributeThenAnsiColour",
     .bytes = "\x16\x01\xff\x1b[30m",
     .row = 1,
     .column = 1,
     .attribute = 0xF8,
     .cells = {}},
};
// The AVATAR attribute command stores its byte whole; after 0xFF, ANSI 30 clears just the
// foreground bits and leaves 0xF8.
INSTANTIATE_TEST_SUITE_P(Attributes, ScreenRuleTest, testing::ValuesIn(kAttributeCases), CaseName);

// Esc [ M opens music, with or without parameters before the M, and the notes are swallowed up to
// 0x0E. The byte right after M matters: if it is Esc or 0x0E, no notes are taken and it starts a
// new sequence or prints as a glyph. Within the notes, CR, LF and 0x16 have no effect. The
// 5000-note case requires that the notes need not fit a fixed space.
const ScreenCase kMusicCases[] = {
    {.name = "MusicStartThenEscape",
     .bytes = "\x1b[M\x1b[1mZ",
     .row = 1,
     .column = 2,
     .attribute = 0x0F,
     .cells = {{.row = 1, .column = 1, .text = "Z", .attribute = 0x0F}}},
    {.name = "MusicStartThenMusicEndIsAGlyph",
     .bytes = "\x1b[M\x0e",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "\x0e "}}},
    {.name = "MusicAfterParameters",
     .bytes = "a\x1b[2MFL8C\x0e"
              "b",
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "ab "}}},
    {.name = "MusicNotesHoldSequenceBytes",
     .bytes = "\x1b[MF1;33mH\r\n\x16\x01\x1e\x0eZ",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "Z "}}},
    {.name = "MusicLongerThanAnyBuffer",
     .bytes = "\x1b[MF" + std::string(5000, 'C') + "\x0eZ",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "Z "}}},
};
INSTANTIATE_TEST_SUITE_P(Music, ScreenRuleTest, testing::ValuesIn(kMusicCases), CaseName);

// Marks rows 1 to 5, then leaves the cursor at row 1 column 3, where the scroll case expects to
// find it afterwards. It stands before the table because globals of one file are initialized in
// order and the table reads it.
const std::string kRows = "\x1b[1;1Hr1\x1b[2;1Hr2\x1b[3;1Hr3\x1b[4;1Hr4\x1b[5;1Hr5\x1b[1;3H";

// Operands are raw bytes, so 0x17 0x50 is row 23 column 80. Scrolling by zero lines blanks the
// whole area, while clearing zero columns changes only the current attribute. After 0x19 the next
// byte is a glyph whatever its value, then comes a count: 255 times "=" fills three rows of 80 and
// 15 cells more. Strings holding a NUL need the s suffix or they would be cut there, and literals
// are split where a following letter would join the hex escape before it.
const ScreenCase kAvatarCases[] = {
    {.name = "ScrollAreaDownOfZeroLinesBlanksIt",
     .bytes = kRows + "\x16\x01\x1f\x16\x0b\x00\x01\x01\x17\x50"s,
     .row = 1,
     .column = 3,
     .attribute = 0x1F,
     .cells = {{.row = 1, .column = 1, .text = kBlankRow, .attribute = 0x1F},
               {.row = 5, .column = 1, .text = kBlankRow, .attribute = 0x1F},
               {.row = 23, .column = 1, .text = kBlankRow, .attribute = 0x1F}}},
    {.name = "ScrollAreaOfOneCell",
     .bytes = "ab\x1b[2;1Hcd\x16\x0a\x01\x01\x02\x01\x02",
     .row = 2,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "a "}, {.row = 2, .column = 1, .text = "cd"}}},
    {.name = "ClearAreaOfZeroColumns",
     .bytes = "abc\x1b[1;1H\x16\x0c\x1f\x05\x00"s,
     .row = 1,
     .column = 1,
     .attribute = 0x1F,
     .cells = {{.row = 1, .column = 1, .text = "abc", .attribute = 7}}},
    {.name = "ClearAreaCutAtLastRow",
     .bytes = "\x1b[22;1Hxx\x1b[23;1Hyy\x1b[22;1H\x16\x0c\x4f\x09\x01",
     .row = 22,
     .column = 1,
     .attribute = 0x4F,
     .cells = {{.row = 22, .column = 1, .text = " ", .attribute = 0x4F},
               {.row = 22, .column = 2, .text = "x", .attribute = 7},
               {.row = 23, .column = 1, .text = " ", .attribute = 0x4F},
               {.row = 23, .column = 2, .text = "y", .attribute = 7}}},
    {.name = "FillAreaWithControlCode",
     .bytes = "\x16\x0d\x1e\x1b\x01\x02Q",
     .row = 1,
     .column = 2,
     .attribute = 0x1E,
     .cells = {{.row = 1, .column = 1, .text = "Q\x1b ", .attribute = -1},
               {.row = 1, .column = 1, .text = "Q\x1b", .attribute = 0x1E}}},
    {.name = "DeleteCharacterAtLastColumn",
     .bytes = "\x1b[1;79HYZ\x1b[1;80H\x16\x01\x1f\x16\x0e",
     .row = 1,
     .column = 80,
     .attribute = 0x1F,
     .cells = {{.row = 1, .column = 79, .text = "Y", .attribute = 7},
               {.row = 1, .column = 80, .text = " ", .attribute = 0x1F}}},
    {.name = "DeleteCharacterCarriesAttributes",
     .bytes = "\x1b[44mA\x1b[0mBC\x1b[1;1H\x16\x0e",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "BC ", .attribute = 7}}},
    {.name = "GoToThenText",
     .bytes = "\x16\x08\x17\x50Z",
     .row = 23,
     .column = 1,
     .attribute = 7,
     .cells = {{.row = 22, .column = 80, .text = "Z"}}},
    {.name = "RepeatInCurrentAttribute",
     .bytes = "\x16\x01\x1e\x19*\x03",
     .row = 1,
     .column = 4,
     .attribute = 0x1E,
     .cells = {{.row = 1, .column = 1, .text = "***", .attribute = 0x1E}}},
    {.name = "RepeatCodesWithRulesAsGlyphs",
     .bytes = "\x19\x1b\x02\x19\x16\x01\x19\x19\x01Z",
     .row = 1,
     .column = 6,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "\x1b\x1b\x16\x19Z "}}},
    {.name = "RepeatOverSeveralRows",
     .bytes = "\x19=\xff",
     .row = 4,
     .column = 16,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = std::string(80, '=')},
               {.row = 3, .column = 1, .text = std::string(80, '=')},
               {.row = 4, .column = 1, .text = std::string(15, '=') + " "}}},
    {.name = "RepeatFillsTheLastRowAndScrolls",
     .bytes = "\x1b[23;71H\x19*\x0a",
     .row = 23,
     .column = 1,
     .attribute = 7,
     .cells = {{.row = 22, .column = 70, .text = " " + std::string(10, '*')},
               {.row = 23, .column = 1, .text = kBlankRow}}},
    {.name = "PatternCountZero",
     .bytes = "\x16\x19\x02"
              "ab\x00Q"s,
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "Q "}}},
    {.name = "PatternEndingInsideASequence",
     .bytes = "\x16\x19\x02\x1b[\x01"
              "1mZ",
     .row = 1,
     .column = 2,
     .attribute = 0x0F,
     .cells = {{.row = 1, .column = 1, .text = "Z", .attribute = 0x0F}}},
    {.name = "PatternWithRepeatCharacter",
     .bytes = "\x16\x19\x03\x19-\x02\x02",
     .row = 1,
     .column = 5,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "---- "}}},
    {.name = "PatternNestedTwoDeep",
     .bytes = "\x16\x19\x0b"
              "a\x16\x19\x06"
              "b\x16\x19\x01"
              "c\x02\x02\x02",
     .row = 1,
     .column = 15,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "abccbccabccbcc "}}},
    {.name = "NestedPatternCountZero",
     .bytes = "\x16\x19\x06x\x16\x19\x01y\x00\x02"s,
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "xx "}}},
    {.name = "PatternWithMusic",
     .bytes = "\x16\x19\x06\x1b[MFC\x0e\x02Z",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "Z "}}},
    {.name = "PatternContinuesItselfAcrossRounds",
     .bytes = "\x16\x19\x02\x16\x08\x02\x05\x06",
     .row = 22,
     .column = 10,
     .attribute = 7,
     .cells = {{.row = 22, .column = 8, .text = "\x05\x06 "}}},
    {.name = "PatternCutMidCommandContinuesFromTheLine",
     .bytes = "\x16\x19\x02\x16\x08\x01\x05\x06X",
     .row = 5,
     .column = 7,
     .attribute = 7,
     .cells = {{.row = 5, .column = 6, .text = "X "}}},
    {.name = "PatternOfLineEndsScrolls",
     .bytes = "\x1b[22;1Htop\x16\x19\x02\r\n\x03z",
     .row = 23,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 20, .column = 1, .text = "top"}, {.row = 23, .column = 1, .text = "z "}}},
};
// A pattern command is 0x16 0x19, a length, that many bytes and a count. The bytes act as if they
// had arrived that many times, so unfinished commands carry over: with 0x16 0x08 sent twice, the
// second round supplies row 22 and column 8 to the go-to begun by the first. Nested patterns
// expand from the inside: "c" twice gives "cc", "bcc" twice gives "bccbcc", and "abccbcc" twice
// fills 14 columns. The outer length of 11 covers the inner commands with their counts.
INSTANTIATE_TEST_SUITE_P(Avatar, ScreenRuleTest, testing::ValuesIn(kAvatarCases), CaseName);

// AVATAR commands inside a small window: every position is limited to it and
// nothing outside it changes.
TEST(ScreenRulesTest, AvatarCommandsStayInsideASmallWindow) {
  TestScreen screen;
  // Dots in attribute 1 fill the whole buffer first, so a cell touched outside the window stands
  // out at the end.
  screen.video.Fill({'.', 0x01});
  SetLocalWindow(screen.screen, 11, 5, 30, 10);
  const auto show = [&screen](const std::string& bytes) { LocalShow(screen.screen, bytes); };

  // Go-to takes screen positions, not window ones: 1,1 lies outside and is pulled to the top left
  // corner, 99,99 to the bottom right.
  show("\x16\x08\x01\x01");
  EXPECT_EQ(screen.screen.row, 5);
  EXPECT_EQ(screen.screen.column, 11);
  show("\x16\x08\x63\x63");
  EXPECT_EQ(screen.screen.row, 10);
  EXPECT_EQ(screen.screen.column, 30);
  // From row 10 column 28, a fill of 9 by 9 is cut to one row of three cells.
  show("\x16\x08\x0a\x1c\x16\x0d\x1e#\x09\x09");
  EXPECT_EQ(screen.Text(10, 27, 5), ".###.");
  show("\x19*\x05");  // from column 28: three to the edge, then scrolls, two more
  EXPECT_EQ(screen.screen.row, 10);
  EXPECT_EQ(screen.screen.column, 13);
  EXPECT_EQ(screen.Text(9, 27, 5), ".***.");
  // Column 10 is outside and keeps its dot although the row beside it scrolled; columns 13 and 14
  // belong to the fresh blank row.
  EXPECT_EQ(screen.Text(10, 10, 5), ".**  ");
  // Zero lines over an area from 0,0 to 255,255: the corners are limited to the window, and all of
  // it is blanked.
  show("\x16\x0a\x00\x00\x00\xff\xff"s);
  EXPECT_EQ(screen.Text(9, 11, 20), std::string(20, ' '));
  // Q fills row 5 column 30 and wraps to row 6 column 11, and the commands after it leave the
  // cursor there. The last one, a clear of 255 by 255, is cut to the window and sets 0x70.
  show("\x16\x08\x05\x1e\x16\x09Q\x16\x0e\x16\x07\x16\x0c\x70\xff\xff");
  EXPECT_EQ(screen.screen.row, 6);
  EXPECT_EQ(screen.screen.column, 11);
  EXPECT_EQ(screen.video.At(6, 11).attribute, 0x70);
  // Eighty rounds of eighty "+" make 6400 glyphs in a window of 120 cells, so it scrolls many
  // times.
  show("\x16\x19\x03\x19+\x50\x50");
  ExpectOutsideWindow(screen, 11, 5, 30, 10, {'.', 0x01});
}

// With the switch off, no AVATAR code starts anything, even inside what would
// have been a command.
TEST(ScreenRulesTest, SwitchOffLeavesSequencesAndTextAlone) {
  TestScreen screen;
  screen.screen.avatarSwitch = false;
  // With the switch off, 0x16 and 0x19 leave no glyph and take no operands, so the bytes after
  // them print: "*" once rather than three times, 0x02 and 0x0E as glyphs. The 0x16 after the 5
  // still ends that sequence, which is why "m" becomes text.
  LocalShow(screen.screen,
            "\x1b[5\x16mA\x16\x19\x02"
            "ab\x03\x19*\x03\x16\x0e"
            "B");
  // Blink from the cut-off 5 would show here as 0x87.
  EXPECT_EQ(screen.screen.attribute, 7);
  EXPECT_FALSE(screen.screen.insertMode);
  EXPECT_EQ(screen.Text(1, 1, 12),
            "mA\x02"
            "ab\x03*\x03\x0e"
            "B  ");
}

}  // namespace
}  // namespace kestra
