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

void ExpectRule(const TestScreen& screen, const ScreenCase& c) {
  ExpectShown(screen, c);
  ExpectStatusRowsUntouched(screen);
}

class ScreenRuleTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenRuleTest, InOneString) {
  TestScreen screen;
  FillStatusRows(screen);
  LocalShow(screen.screen, GetParam().bytes);
  ExpectRule(screen, GetParam());
}

TEST_P(ScreenRuleTest, OneBytePerCall) {
  TestScreen screen;
  FillStatusRows(screen);
  for (char byte : GetParam().bytes) LocalShow(screen.screen, std::string(1, byte));
  ExpectRule(screen, GetParam());
}

const ScreenCase kTextCases[] = {
    {"EscapeEscapeStartsAfresh", "\x1b\x1b[1mZ", 1, 2, 0x0F, {{1, 1, "Z", 0x0F}}},
    {"EscapeThenLineFeed", "ab\x1b\ncd", 2, 5, 7, {{1, 1, "ab "}, {2, 1, "  cd "}}},
    {"InsertAtLastColumnShiftsNothing",
     "\x1b[1;78HXYZ\x1b[1;80H\x16\x09Q",
     2,
     1,
     7,
     {{1, 77, " XYQ"}, {2, 1, " "}}},
    {"InsertCarriesAttributesAlong",
     "\x1b[44mABC\r\x1b[0m\x16\x09X",
     1,
     2,
     7,
     {{1, 1, "X", 7}, {1, 2, "ABC", 0x17}, {1, 5, " ", 7}}},
    {"InsertModeWrapsAfterLastColumn",
     "\x1b[2;1HPQ\x1b[1;80H\x16\x09XY",
     2,
     2,
     7,
     {{1, 80, "X"}, {2, 1, "YPQ "}}},
    {"FormFeedKeepsInsertMode",
     "ABC\x16\x09\x0c"
     "DEF\rX",
     1,
     2,
     3,
     {{1, 1, "XDEF "}}},
};
INSTANTIATE_TEST_SUITE_P(Text, ScreenRuleTest, testing::ValuesIn(kTextCases), CaseName);

const ScreenCase kSequenceCases[] = {
    {"AbandonedSequenceAppliesNothing", "\x1b[1;1990m", 1, 3, 7, {{1, 1, "0m ", 7}}},
    {"ThirdDigitPast199Abandons", "\x1b[2000H", 1, 3, 7, {{1, 1, "0H "}}},
    {"DigitLimitIsPerParameter", "\x1b[1989;1989H", 23, 80, 7, {}},
    {"AbandonedThenText", "\x1b[5;5H\x1b[19999A", 5, 8, 7, {{5, 5, "99A "}}},
    {"ManyEmptyParametersSkipped", "\x1b[;;;;;;;;;;;;5;6H", 5, 6, 7, {}},
    {"TenthParameterApplied", "\x1b[1;1;1;1;1;1;1;1;1;44m", 1, 1, 0x1F, {}},
    {"ParametersPastTenDroppedFinalStillActs", "\x1b[3;3;3;3;3;3;3;3;3;3;9;9H", 3, 3, 7, {}},
    {"ZeroCountsMoveOne", "\x1b[5;5H\x1b[0A\x1b[0D\x1b[0B", 5, 4, 7, {}},
    {"CountsFromTheFirstParameterOnly", "\x1b[9;9H\x1b[2;5A\x1b[3;6C", 7, 12, 7, {}},
    {"EmptyFirstCountSkipped", "\x1b[9;9H\x1b[;3A", 6, 9, 7, {}},
    {"RowOnlyGoesToColumnOne", "\x1b[5;5H\x1b[7H", 7, 1, 7, {}},
    {"RowZeroColumnGiven", "\x1b[5;5H\x1b[0;9H", 1, 9, 7, {}},
    {"PositionWithFLimited", "\x1b[40;90f", 23, 80, 7, {}},
    {"ClearWindowWhateverParameter",
     "abc\x1b[44m\x1b[5;5Hq\x1b[0J",
     1,
     1,
     0x17,
     {{1, 1, kBlankRow, 0x17}, {5, 1, kBlankRow, 0x17}, {23, 1, kBlankRow, 0x17}}},
    {"ClearToEndIgnoresParameter",
     "abcdef\x1b[1;3H\x1b[1K",
     1,
     3,
     7,
     {{1, 1, "ab" + kBlankRow.substr(2)}}},
    {"ClearToEndOfWholeRowFromLastColumn",
     "\x1b[1;79Hxy\x1b[1;80H\x1b[2K",
     1,
     80,
     7,
     {{1, 79, "x "}}},
    {"RestoreWithoutSaveGoesHome", "\x1b[5;5H\x1b[u", 1, 1, 7, {}},
    {"SaveIgnoresParameters", "\x1b[5;5H\x1b[3s\x1b[9;9H\x1b[7u", 5, 5, 7, {}},
    {"QuestionMarkEndsSequence", "\x1b[?25h", 1, 5, 7, {{1, 1, "?25h "}}},
    {"ColonEndsSequence", "\x1b[1:2m", 1, 4, 7, {{1, 1, ":2m "}}},
    {"LessThanEndsSequence", "\x1b[<1m", 1, 4, 7, {{1, 1, "<1m "}}},
    {"SlashEndsSequence", "\x1b[1/m", 1, 3, 7, {{1, 1, "/m "}}},
    {"HighByteEndsSequence", "\x1b[1\xdbm", 1, 3, 7, {{1, 1, "\xdbm "}}},
    {"CarriageReturnEndsSequence", "ab\x1b[5\rc", 1, 2, 7, {{1, 1, "cb "}}},
    {"BackspaceEndsSequence", "ab\x1b[5\x08", 1, 2, 7, {{1, 1, "a  "}}},
    {"EscapeEndsSequenceAndStartsAnother", "\x1b[5\x1b[1mZ", 1, 2, 0x0F, {{1, 1, "Z", 0x0F}}},
    {"AvatarCommandEndsSequence", "\x1b[5\x16\x01\x1eX", 1, 2, 0x1E, {{1, 1, "X", 0x1E}}},
    {"AvatarRepeatEndsSequence", "\x1b[5;\x19*\x03", 1, 4, 7, {{1, 1, "*** "}}},
    {"SameSequenceAgainActsAgain",
     "\x1b[5;5H\x1b[2A\x1b[2A\x1b[1;44m\x1b[0m\x1b[1;44mx",
     1,
     6,
     0x1F,
     {{1, 5, "x", 0x1F}}},
};
INSTANTIATE_TEST_SUITE_P(Sequences, ScreenRuleTest, testing::ValuesIn(kSequenceCases), CaseName);

const ScreenCase kAttributeCases[] = {
    {"ReverseKeepsBlinkAndBright", "\x1b[5;1;31;42m\x1b[7m", 1, 1, 0xCA, {}},
    {"ReverseThenColours", "\x1b[7;31m", 1, 1, 0x74, {}},
    {"ColourTableOrder",
     "\x1b[30;47mA\x1b[31;46mB\x1b[32;45mC\x1b[33;44mD\x1b[34;43mE\x1b[35;42mF\x1b[36;41mG"
     "\x1b[37;40mH",
     1,
     9,
     0x07,
     {{1, 1, "A", 0x70},
      {1, 2, "B", 0x34},
      {1, 3, "C", 0x52},
      {1, 4, "D", 0x16},
      {1, 5, "E", 0x61},
      {1, 6, "F", 0x25},
      {1, 7, "G", 0x43},
      {1, 8, "H", 0x07}}},
    {"ZeroInsideTheList", "\x1b[1;5;31;0;44m", 1, 1, 0x17, {}},
    {"NoWayBackFromBrightOrBlink", "\x1b[5;1m\x1b[22;25;27;39;49m", 1, 1, 0x8F, {}},
    {"ColoursKeepBlink", "\x1b[5m\x1b[32;41m", 1, 1, 0xC2, {}},
    {"AvatarAttributeThenAnsiColour", "\x16\x01\xff\x1b[30m", 1, 1, 0xF8, {}},
};
INSTANTIATE_TEST_SUITE_P(Attributes, ScreenRuleTest, testing::ValuesIn(kAttributeCases), CaseName);

const ScreenCase kMusicCases[] = {
    {"MusicStartThenEscape", "\x1b[M\x1b[1mZ", 1, 2, 0x0F, {{1, 1, "Z", 0x0F}}},
    {"MusicStartThenMusicEndIsAGlyph", "\x1b[M\x0e", 1, 2, 7, {{1, 1, "\x0e "}}},
    {"MusicAfterParameters",
     "a\x1b[2MFL8C\x0e"
     "b",
     1,
     3,
     7,
     {{1, 1, "ab "}}},
    {"MusicNotesHoldSequenceBytes", "\x1b[MF1;33mH\r\n\x16\x01\x1e\x0eZ", 1, 2, 7, {{1, 1, "Z "}}},
    {"MusicLongerThanAnyBuffer",
     "\x1b[MF" + std::string(5000, 'C') + "\x0eZ",
     1,
     2,
     7,
     {{1, 1, "Z "}}},
};
INSTANTIATE_TEST_SUITE_P(Music, ScreenRuleTest, testing::ValuesIn(kMusicCases), CaseName);

const std::string kRows = "\x1b[1;1Hr1\x1b[2;1Hr2\x1b[3;1Hr3\x1b[4;1Hr4\x1b[5;1Hr5\x1b[1;3H";

const ScreenCase kAvatarCases[] = {
    {"ScrollAreaDownOfZeroLinesBlanksIt",
     kRows + "\x16\x01\x1f\x16\x0b\x00\x01\x01\x17\x50"s,
     1,
     3,
     0x1F,
     {{1, 1, kBlankRow, 0x1F}, {5, 1, kBlankRow, 0x1F}, {23, 1, kBlankRow, 0x1F}}},
    {"ScrollAreaOfOneCell",
     "ab\x1b[2;1Hcd\x16\x0a\x01\x01\x02\x01\x02",
     2,
     3,
     7,
     {{1, 1, "a "}, {2, 1, "cd"}}},
    {"ClearAreaOfZeroColumns", "abc\x1b[1;1H\x16\x0c\x1f\x05\x00"s, 1, 1, 0x1F, {{1, 1, "abc", 7}}},
    {"ClearAreaCutAtLastRow",
     "\x1b[22;1Hxx\x1b[23;1Hyy\x1b[22;1H\x16\x0c\x4f\x09\x01",
     22,
     1,
     0x4F,
     {{22, 1, " ", 0x4F}, {22, 2, "x", 7}, {23, 1, " ", 0x4F}, {23, 2, "y", 7}}},
    {"FillAreaWithControlCode",
     "\x16\x0d\x1e\x1b\x01\x02Q",
     1,
     2,
     0x1E,
     {{1, 1, "Q\x1b ", -1}, {1, 1, "Q\x1b", 0x1E}}},
    {"DeleteCharacterAtLastColumn",
     "\x1b[1;79HYZ\x1b[1;80H\x16\x01\x1f\x16\x0e",
     1,
     80,
     0x1F,
     {{1, 79, "Y", 7}, {1, 80, " ", 0x1F}}},
    {"DeleteCharacterCarriesAttributes",
     "\x1b[44mA\x1b[0mBC\x1b[1;1H\x16\x0e",
     1,
     1,
     7,
     {{1, 1, "BC ", 7}}},
    {"GoToThenText", "\x16\x08\x17\x50Z", 23, 1, 7, {{22, 80, "Z"}}},
    {"RepeatInCurrentAttribute", "\x16\x01\x1e\x19*\x03", 1, 4, 0x1E, {{1, 1, "***", 0x1E}}},
    {"RepeatCodesWithRulesAsGlyphs",
     "\x19\x1b\x02\x19\x16\x01\x19\x19\x01Z",
     1,
     6,
     7,
     {{1, 1, "\x1b\x1b\x16\x19Z "}}},
    {"RepeatOverSeveralRows",
     "\x19=\xff",
     4,
     16,
     7,
     {{1, 1, std::string(80, '=')},
      {3, 1, std::string(80, '=')},
      {4, 1, std::string(15, '=') + " "}}},
    {"RepeatFillsTheLastRowAndScrolls",
     "\x1b[23;71H\x19*\x0a",
     23,
     1,
     7,
     {{22, 70, " " + std::string(10, '*')}, {23, 1, kBlankRow}}},
    {"PatternCountZero",
     "\x16\x19\x02"
     "ab\x00Q"s,
     1,
     2,
     7,
     {{1, 1, "Q "}}},
    {"PatternEndingInsideASequence",
     "\x16\x19\x02\x1b[\x01"
     "1mZ",
     1,
     2,
     0x0F,
     {{1, 1, "Z", 0x0F}}},
    {"PatternWithRepeatCharacter", "\x16\x19\x03\x19-\x02\x02", 1, 5, 7, {{1, 1, "---- "}}},
    {"PatternNestedTwoDeep",
     "\x16\x19\x0b"
     "a\x16\x19\x06"
     "b\x16\x19\x01"
     "c\x02\x02\x02",
     1,
     15,
     7,
     {{1, 1, "abccbccabccbcc "}}},
    {"NestedPatternCountZero", "\x16\x19\x06x\x16\x19\x01y\x00\x02"s, 1, 3, 7, {{1, 1, "xx "}}},
    {"PatternWithMusic", "\x16\x19\x06\x1b[MFC\x0e\x02Z", 1, 2, 7, {{1, 1, "Z "}}},
    {"PatternContinuesItselfAcrossRounds",
     "\x16\x19\x02\x16\x08\x02\x05\x06",
     22,
     10,
     7,
     {{22, 8, "\x05\x06 "}}},
    {"PatternCutMidCommandContinuesFromTheLine",
     "\x16\x19\x02\x16\x08\x01\x05\x06X",
     5,
     7,
     7,
     {{5, 6, "X "}}},
    {"PatternOfLineEndsScrolls",
     "\x1b[22;1Htop\x16\x19\x02\r\n\x03z",
     23,
     2,
     7,
     {{20, 1, "top"}, {23, 1, "z "}}},
};
INSTANTIATE_TEST_SUITE_P(Avatar, ScreenRuleTest, testing::ValuesIn(kAvatarCases), CaseName);

// AVATAR commands inside a small window: every position is limited to it and
// nothing outside it changes.
TEST(ScreenRulesTest, AvatarCommandsStayInsideASmallWindow) {
  TestScreen screen;
  for (auto& cell : screen.video.cells) cell = {'.', 0x01};
  SetLocalWindow(screen.screen, 11, 5, 30, 10);
  const auto show = [&screen](const std::string& bytes) { LocalShow(screen.screen, bytes); };

  show("\x16\x08\x01\x01");
  EXPECT_EQ(screen.screen.row, 5);
  EXPECT_EQ(screen.screen.column, 11);
  show("\x16\x08\x63\x63");
  EXPECT_EQ(screen.screen.row, 10);
  EXPECT_EQ(screen.screen.column, 30);
  show("\x16\x08\x0a\x1c\x16\x0d\x1e#\x09\x09");
  EXPECT_EQ(screen.Text(10, 27, 5), ".###.");
  show("\x19*\x05");  // from column 28: three to the edge, then scrolls, two more
  EXPECT_EQ(screen.screen.row, 10);
  EXPECT_EQ(screen.screen.column, 13);
  EXPECT_EQ(screen.Text(9, 27, 5), ".***.");
  EXPECT_EQ(screen.Text(10, 10, 5), ".**  ");
  show("\x16\x0a\x00\x00\x00\xff\xff"s);
  EXPECT_EQ(screen.Text(9, 11, 20), std::string(20, ' '));
  show("\x16\x08\x05\x1e\x16\x09Q\x16\x0e\x16\x07\x16\x0c\x70\xff\xff");
  EXPECT_EQ(screen.screen.row, 6);
  EXPECT_EQ(screen.screen.column, 11);
  EXPECT_EQ(screen.video.At(6, 11).attribute, 0x70);
  show("\x16\x19\x03\x19+\x50\x50");
  ExpectOutsideWindow(screen, 11, 5, 30, 10, {'.', 0x01});
}

// With the switch off, no AVATAR code starts anything, even inside what would
// have been a command.
TEST(ScreenRulesTest, SwitchOffLeavesSequencesAndTextAlone) {
  TestScreen screen;
  screen.screen.avatarSwitch = false;
  LocalShow(screen.screen,
            "\x1b[5\x16mA\x16\x19\x02"
            "ab\x03\x19*\x03\x16\x0e"
            "B");
  EXPECT_EQ(screen.screen.attribute, 7);
  EXPECT_FALSE(screen.screen.insertMode);
  EXPECT_EQ(screen.Text(1, 1, 12),
            "mA\x02"
            "ab\x03*\x03\x0e"
            "B  ");
}

}  // namespace
}  // namespace kestra
