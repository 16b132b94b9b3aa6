// The sysop's local screen: text, ANSI sequences and music into the video
// buffer, inside the door's window, with the status rows left alone.
#include "door/local_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/test_machine.h"
#include "platform/video_buffer.h"
#include "tests/support/screen_helpers.h"

namespace kestra {
namespace {

using namespace std::string_literals;

// Feeds byte strings to a text-mode screen and checks the resulting cells, cursor and attribute.
// The two tables run through one parameterized body, with a new screen for each case; the tests
// after them cover what a single string cannot show: scrolling, state kept between calls, the
// hardware cursor, reset and other window bounds. Expected rows and columns count from 1, and the
// usual window is rows 1 to 23 of 25, so the status rows lie just below it. Attributes are PC text
// bytes: background in the high half, bright in bit 3, and 7 for the plain state.
class ShowTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ShowTest, ScreenCursorAndAttribute) {
  TestScreen screen;
  // The bytes go in as one call, so these cases say nothing about sequences cut between calls;
  // AnyCutGivesTheSameScreen and SequencesContinueAcrossCalls cover that.
  screen.Show(GetParam().bytes);
  ExpectShown(screen, GetParam());
}

// Tabs go to the next column that is a multiple of 8, held at 80: 1 and 7 go to 8, 8 goes to 16,
// 78 goes to 80. Column 80 wraps as soon as it is written, with no pending state, so 80 characters
// leave the cursor at row 2, column 1. A hex escape takes in every hex digit after it, so "\x1b"
// must stay a separate literal from "AB". The control code string needs its explicit length of 6,
// or it would end before its NUL.
const ScreenCase kTextCases[] = {
    {.name = "PlainText",
     .bytes = "Hello",
     .row = 1,
     .column = 6,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "Hello ", .attribute = 7}}},
    {.name = "CarriageReturnLineFeed",
     .bytes = "ab\r\ncd",
     .row = 2,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "ab "}, {.row = 2, .column = 1, .text = "cd "}}},
    {.name = "LineFeedKeepsColumn",
     .bytes = "ab\ncd",
     .row = 2,
     .column = 5,
     .attribute = 7,
     .cells = {{.row = 2, .column = 1, .text = "  cd "}}},
    {.name = "CarriageReturnOverwrites",
     .bytes = "abc\rX",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "Xbc"}}},
    {.name = "FormFeedClearsInCyan",
     .bytes = "abc\x0cZ",
     .row = 1,
     .column = 2,
     .attribute = 3,
     .cells = {{.row = 1, .column = 1, .text = "Z", .attribute = 3},
               {.row = 1, .column = 2, .text = kBlankRow.substr(1), .attribute = 3}}},
    {.name = "ControlCodesAreGlyphs",
     .bytes = std::string("\x01\x07\x1a\x7f\xff\x00", 6),
     .row = 1,
     .column = 7,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = std::string("\x01\x07\x1a\x7f\xff\x00", 6)}}},
    {.name = "BackspaceBlanksTheCellBefore",
     .bytes = "\x1b[44mabcd\x08",
     .row = 1,
     .column = 4,
     .attribute = 0x17,
     .cells = {{.row = 1, .column = 1, .text = "abc ", .attribute = -1},
               {.row = 1, .column = 4, .text = " ", .attribute = 0x17}}},
    {.name = "BackspaceAtFirstColumnDoesNothing",
     .bytes = "\x08",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = " "}}},
    {.name = "TabFromColumnOne", .bytes = "\t", .row = 1, .column = 8, .attribute = 7, .cells = {}},
    {.name = "TabFromColumnSeven",
     .bytes = "abcdef\t",
     .row = 1,
     .column = 8,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "abcdef "}}},
    {.name = "TabFromColumnEight",
     .bytes = "abcdefg\t",
     .row = 1,
     .column = 16,
     .attribute = 7,
     .cells = {}},
    {.name = "TabFromColumn78StopsAt80",
     .bytes = "\x1b[1;78H\t",
     .row = 1,
     .column = 80,
     .attribute = 7,
     .cells = {}},
    {.name = "TabAtColumn80Stays",
     .bytes = "\x1b[1;80H\t",
     .row = 1,
     .column = 80,
     .attribute = 7,
     .cells = {}},
    {.name = "WrapRightAfterColumn80",
     .bytes = std::string(80, 'w'),
     .row = 2,
     .column = 1,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = std::string(80, 'w')}}},
    {.name = "EscapeWithoutBracketIsDropped",
     .bytes = "\x1b"
              "AB",
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "AB "}}},
};
// CaseName supplies the test name suffix. GoogleTest accepts only letters, digits and underscores
// there and no duplicates within one instantiation, which limits what a new case may be called.
INSTANTIATE_TEST_SUITE_P(Text, ShowTest, testing::ValuesIn(kTextCases), CaseName);

// Reverse swaps the two three-bit colours and leaves bright where it is: 0x1E has foreground 6 and
// background 1, giving 0x60 + 0x08 + 0x01 = 0x69. Ten parameters are kept, so the eleventh, 44,
// has no effect. An empty parameter is skipped rather than read as zero, which makes ";5H" row 5,
// not column 5. A number may take another digit up to 198, so 1989 is accepted and then limited to
// row 23; a digit after 199 abandons the sequence, and that digit and the rest appear as text.
const ScreenCase kSequenceCases[] = {
    {.name = "BrightYellowOnBlue",
     .bytes = "\x1b[1;33;44mX",
     .row = 1,
     .column = 2,
     .attribute = 0x1E,
     .cells = {{.row = 1, .column = 1, .text = "X", .attribute = 0x1E}}},
    {.name = "ReverseKeepsBrightInPlace",
     .bytes = "\x1b[1;33;44m\x1b[7mX",
     .row = 1,
     .column = 2,
     .attribute = 0x69,
     .cells = {{.row = 1, .column = 1, .text = "X", .attribute = 0x69}}},
    {.name = "ReverseOfPlain",
     .bytes = "\x1b[7m",
     .row = 1,
     .column = 1,
     .attribute = 0x70,
     .cells = {}},
    {.name = "BlinkBit", .bytes = "\x1b[5m", .row = 1, .column = 1, .attribute = 0x87, .cells = {}},
    {.name = "EmptyMeansZero",
     .bytes = "\x1b[1;33;44m\x1b[m",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "ZeroResets",
     .bytes = "\x1b[1;5;33;44m\x1b[0m",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "BrightStaysThroughColours",
     .bytes = "\x1b[1;31m\x1b[32m",
     .row = 1,
     .column = 1,
     .attribute = 0x0A,
     .cells = {}},
    {.name = "OtherValuesDoNothing",
     .bytes = "\x1b[2;3;4;6;8;29;38;39;48;99m",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "ElevenParametersDropTheLast",
     .bytes = "\x1b[1;1;1;1;1;1;1;1;1;1;44m",
     .row = 1,
     .column = 1,
     .attribute = 0x0F,
     .cells = {}},
    {.name = "EmptyParametersAreSkipped",
     .bytes = "\x1b[;;44m",
     .row = 1,
     .column = 1,
     .attribute = 0x17,
     .cells = {}},
    {.name = "SameChangeFromOtherColours",
     .bytes = "\x1b[32mA\x1b[1;44mB\x1b[0;31mC\x1b[1;44mD",
     .row = 1,
     .column = 5,
     .attribute = 0x1C,
     .cells = {{.row = 1, .column = 1, .text = "A", .attribute = 0x02},
               {.row = 1, .column = 2, .text = "B", .attribute = 0x1A},
               {.row = 1, .column = 3, .text = "C", .attribute = 0x04},
               {.row = 1, .column = 4, .text = "D", .attribute = 0x1C}}},
    {.name = "LaterColourWinsWhenRepeated",
     .bytes = "\x1b[31;32mA\x1b[0;44m\x1b[31;32mB",
     .row = 1,
     .column = 3,
     .attribute = 0x12,
     .cells = {{.row = 1, .column = 1, .text = "A", .attribute = 0x02},
               {.row = 1, .column = 2, .text = "B", .attribute = 0x12}}},
    {.name = "EmptyFirstParameterSkipped",
     .bytes = "\x1b[;5H",
     .row = 5,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "PositionLimitedToWindow",
     .bytes = "\x1b[99;99H",
     .row = 23,
     .column = 80,
     .attribute = 7,
     .cells = {}},
    {.name = "PositionWithoutParameters",
     .bytes = "\x1b[5;5H\x1b[H",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "PositionZerosCountAsOne",
     .bytes = "\x1b[5;5H\x1b[0;0H",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "PositionWithF",
     .bytes = "\x1b[5;10f",
     .row = 5,
     .column = 10,
     .attribute = 7,
     .cells = {}},
    {.name = "UpStopsAtFirstRow",
     .bytes = "\x1b[3;5H\x1b[10A",
     .row = 1,
     .column = 5,
     .attribute = 7,
     .cells = {}},
    {.name = "UpByOneWithoutParameter",
     .bytes = "\x1b[5;5H\x1b[A",
     .row = 4,
     .column = 5,
     .attribute = 7,
     .cells = {}},
    {.name = "DownStopsAtLastRow",
     .bytes = "\x1b[20;1H\x1b[9B",
     .row = 23,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "RightStopsAtLastColumn",
     .bytes = "\x1b[1;75H\x1b[20C",
     .row = 1,
     .column = 80,
     .attribute = 7,
     .cells = {}},
    {.name = "RightByZeroMovesOne",
     .bytes = "\x1b[0C",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {}},
    {.name = "LeftStopsAtFirstColumn",
     .bytes = "\x1b[1;5H\x1b[9D",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "SaveAndRestore",
     .bytes = "\x1b[5;6H\x1b[s\x1b[10;10Hx\x1b[u",
     .row = 5,
     .column = 6,
     .attribute = 7,
     .cells = {{.row = 10, .column = 10, .text = "x"}}},
    {.name = "ClearToEndOfLine",
     .bytes = "abcdef\x1b[1;3H\x1b[44m\x1b[K",
     .row = 1,
     .column = 3,
     .attribute = 0x17,
     .cells = {{.row = 1, .column = 1, .text = "ab", .attribute = 7},
               {.row = 1, .column = 3, .text = kBlankRow.substr(2), .attribute = 0x17}}},
    {.name = "ClearWindowInCurrentAttribute",
     .bytes = "abc\x1b[44m\x1b[1J",
     .row = 1,
     .column = 1,
     .attribute = 0x17,
     .cells = {{.row = 1, .column = 1, .text = kBlankRow, .attribute = 0x17}}},
    {.name = "ResetThenClearIsPlain",
     .bytes = "\x1b[1;33m\x1b[0m\x1b[2J",
     .row = 1,
     .column = 1,
     .attribute = 7,
     .cells = {{.row = 12, .column = 1, .text = kBlankRow, .attribute = 7}}},
    {.name = "StatusReportAnswersNothing",
     .bytes = "ab\x1b[6ncd",
     .row = 1,
     .column = 5,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "abcd "}}},
    {.name = "UnknownFinalShownAsText",
     .bytes = "\x1b[5Xz",
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "Xz "}}},
    {.name = "NumberPast199AbandonsSequence",
     .bytes = "\x1b[1990m",
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "0m "}}},
    {.name = "NumberUpTo1989Kept",
     .bytes = "\x1b[1989;1H",
     .row = 23,
     .column = 1,
     .attribute = 7,
     .cells = {}},
    {.name = "MusicSwallowed",
     .bytes = "a\x1b[MFT120L4CDE\x0e"
              "b",
     .row = 1,
     .column = 3,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "ab "}}},
    {.name = "MusicWithoutFShowsTheByte",
     .bytes = "\x1b[MX",
     .row = 1,
     .column = 2,
     .attribute = 7,
     .cells = {{.row = 1, .column = 1, .text = "X "}}},
    {.name = "EscapeEndsMusicAndStartsSequence",
     .bytes = "\x1b[MFabc\x1b[1mZ",
     .row = 1,
     .column = 2,
     .attribute = 0x0F,
     .cells = {{.row = 1, .column = 1, .text = "Z ", .attribute = -1}}},
};
// The separate prefix keeps these tests apart from the Text ones, so a case name has to be unique
// only within its own table.
INSTANTIATE_TEST_SUITE_P(Sequences, ShowTest, testing::ValuesIn(kSequenceCases), CaseName);

TEST(LocalScreenTest, MonochromeAdapterSkipsColours) {
  TestScreen screen;
  screen.screen.monochrome = true;
  // Only the 1 counts here: bright added to the plain 7 gives 0x0F, while 33 and 44 are skipped.
  screen.Show("\x1b[1;33;44m");
  EXPECT_EQ(screen.screen.attribute, 0x0F);
  // Reverse still works without colours: 7 and 0 trade places for 0x70, and the bright bit stays,
  // giving 0x78.
  screen.Show("\x1b[7m");
  EXPECT_EQ(screen.screen.attribute, 0x78);
  // The flag takes effect from the next sequence on, so the same parameters now give 0x1E as in
  // BrightYellowOnBlue.
  screen.screen.monochrome = false;
  screen.Show("\x1b[0m\x1b[1;33;44m");
  EXPECT_EQ(screen.screen.attribute, 0x1E);
}

TEST(LocalScreenTest, LastCellWrapsAndScrollsTheWindow) {
  TestScreen screen;
  screen.Show("top\r\nsecond\x1b[23;1Hlast\x1b[23;80H");
  // The x fills the window's last cell, and the wrap after it has no row to go to, so the window
  // scrolls at once. Everything checked below is therefore one row higher than it was written:
  // "top" is gone, "second" is on row 1 and the x is on row 22.
  screen.Show("\x1b[44mx");
  EXPECT_EQ(screen.screen.row, 23);
  EXPECT_EQ(screen.screen.column, 1);
  EXPECT_EQ(screen.Text(1, 1, 7), "second ");
  EXPECT_EQ(screen.Text(22, 1, 5), "last ");
  EXPECT_EQ(screen.Text(22, 80, 1), "x");
  EXPECT_EQ(screen.video.At(22, 80).attribute, 0x17);
  // The new bottom row is blank in the attribute current when it scrolled.
  ExpectCells(screen, {{.row = 23, .column = 1, .text = kBlankRow, .attribute = 0x17}});
}

TEST(LocalScreenTest, LineFeedAtBottomScrollsOnlyTheWindow) {
  TestScreen screen;
  for (int row = 1; row <= 23; ++row) {
    screen.Show("\x1b[" + std::to_string(row) + ";1Hline " + std::to_string(row));
  }
  // Three line feeds on the last row scroll three times, so row r then shows line r + 3. The
  // column stays 8 because a line feed does not return the carriage.
  screen.Show("\n\n\n");
  EXPECT_EQ(screen.screen.row, 23);
  EXPECT_EQ(screen.screen.column, 8);
  EXPECT_EQ(screen.Text(1, 1, 7), "line 4 ");
  EXPECT_EQ(screen.Text(20, 1, 7), "line 23");
  ExpectCells(screen, {{.row = 21, .column = 1, .text = kBlankRow},
                       {.row = 22, .column = 1, .text = kBlankRow},
                       {.row = 23, .column = 1, .text = kBlankRow}});
}

// Full-width scrolls move rows in the video buffer's row table: after more
// scrolls than the window has rows, up and down, every row reads as it
// should, the status rows are where they were, and the screen equals one
// drawn without a single scroll.
TEST(LocalScreenTest, ScrolledRowsReadInOrderWhereverTheyAreKept) {
  TestScreen scrolled;
  FillStatusRows(scrolled);
  for (int line = 1; line <= 100; ++line) scrolled.Show("\r\nline " + std::to_string(line));
  // AVATAR: rows 5 to 23 down by 2, rows 1 to 23 up by 1.
  scrolled.Show("\x16\x0b\x02\x05\x01\x17\x50\x16\x0a\x01\x01\x01\x17\x50");
  ExpectStatusRowsUntouched(scrolled);

  TestScreen drawn;
  // Both screens need the same status rows, so that these cannot make the final comparison differ.
  FillStatusRows(drawn);
  // Before the AVATAR scrolls row r holds line 77 + r (line 1 went to row 2).
  const auto lineAt = [](int row) {
    if (row <= 3) return 78 + row;  // rows 2 to 4, up by one
    // Zero can stand for a blank row because the lines are numbered from 1.
    if (row <= 5) return 0;         // the two rows the scroll down blanked, up by one
    return row == 23 ? 0 : 76 + row;
  };
  for (int row = 1; row <= 23; ++row) {
    const int line = lineAt(row);
    const std::string text = line == 0 ? "" : "line " + std::to_string(line);
    EXPECT_EQ(scrolled.Text(row, 1, 9), (text + std::string(9, ' ')).substr(0, 9)) << "row " << row;
    // Direct addressing and short texts keep this screen from scrolling; blank rows are simply
    // left as they started.
    if (!text.empty()) drawn.Show("\x1b[" + std::to_string(row) + ";1H" + text);
  }
  EXPECT_TRUE(scrolled.video.SameCells(drawn.video));
}

TEST(LocalScreenTest, StatusRowsNeverTouched) {
  // One screen serves all the texts, so cursor, attribute and contents carry over, and the status
  // rows are filled only once: damage done by any text would still be there at the next check.
  TestScreen screen;
  FillStatusRows(screen);
  // The AVATAR scrolls name row 0x19, which is 25, as their last row, so they must be cut off at
  // row 23. The literal with a NUL in it needs the s suffix; as a plain literal it would end at
  // that byte.
  const std::string texts[] = {
      "\x0c",
      "\x1b[2J",
      "\x1b[99;99H\x1b[10B\x1b[K" + std::string(200, 'x'),
      std::string(40, '\n'),
      "\x1b[23;80H\x16\x0e\x16\x0c\x1f\x05\x05\x16\x0d\x1f"
      "Z\x09\x09\x16\x0a\x05\x14\x01\x19\x50",
      "\x16\x0b\x00\x01\x01\x19\x50\x16\x09"
      "abc\x19-\xff"s,
  };
  for (const std::string& text : texts) {
    screen.Show(text);
    ExpectStatusRowsUntouched(screen);
    EXPECT_LE(screen.screen.row, 23);
  }
}

TEST(LocalScreenTest, SequencesContinueAcrossCalls) {
  TestScreen screen;
  // The cuts fall after the escape, after the bracket and between the digits of 33 and 44, so a
  // half-read number has to survive from one call to the next.
  for (const char* piece : {"\x1b", "[", "1;3", "3", ";4", "4m", "X", "\x1b[", "5;", "10H"}) {
    screen.Show(piece);
  }
  EXPECT_EQ(screen.video.At(1, 1).character, 'X');
  EXPECT_EQ(screen.video.At(1, 1).attribute, 0x1E);
  EXPECT_EQ(screen.screen.row, 5);
  EXPECT_EQ(screen.screen.column, 10);
  // Here the cut comes before the F that decides whether this is music. The notes are swallowed
  // across two calls, and the Y after the closing 0x0E lands where the cursor was left, at row 5,
  // column 10.
  screen.Show("\x1b[M");
  screen.Show("FCDE");
  screen.Show("\x0eY");
  EXPECT_EQ(screen.Text(5, 10, 2), "Y ");
}

// However a stream is cut into strings, the screen ends the same: the whole
// string at once, one byte per call, and every cut into two pieces.
TEST(LocalScreenTest, AnyCutGivesTheSameScreen) {
  // The first stream mixes text, ANSI, music and an abandoned number, the second scrolls heavily,
  // and the third is AVATAR, whose commands take raw bytes as arguments. Those include a NUL,
  // hence the s suffix.
  const std::string streams[] = {
      "\x1b[0;1;33;44mHello\x1b[5;10H\x1b[7mworld\x1b[K\r\n\x1b[2A\x1b[3Cxy\x1b[s\x1b[20;70H"
      "overflowing the row\x1b[u\x1b[MFnotes\x0e!\x1b[1990mz\x1b[;;5Hq\x1b[6n\x08\x08\t\t.",
      std::string(30, 'a') + "\r\n" + std::string(2000, '\n') + "\x1b[1;32m" +
          std::string(170, '#') + "\x0c\x1b[m",
      "\x16\x01\x1e\x19\xdb\x50\x16\x08\x05\x0a\x16\x09XY\x16\x03Z\x16\x19\x04\x16\x01\x1f"
      "ab\x03"
      "\x16\x0c\x2f\x02\x05\x16\x0d\x4e\xb1\x03\x04\x16\x0e\x16\x0a\x01\x02\x01\x05\x50"
      "\x16\x0b\x00\x01\x01\x17\x50\x16\x07\x16\x14\x19\x0a\x03"s,
  };
  for (const std::string& stream : streams) {
    TestScreen whole;
    whole.Show(stream);
    TestScreen bytes;
    // Building the string from a count and a byte keeps a NUL as a one-byte string, where a C
    // string would be empty.
    for (char byte : stream) bytes.Show(std::string(1, byte));
    EXPECT_TRUE(bytes.video.SameCells(whole.video));
    EXPECT_EQ(bytes.screen.row, whole.screen.row);
    EXPECT_EQ(bytes.screen.column, whole.screen.column);
    EXPECT_EQ(bytes.screen.attribute, whole.screen.attribute);
    // The two-piece cuts are tried at 1, 8, 15 and so on to limit the work; the run with one byte
    // per call already breaks the stream at every position.
    for (std::size_t cut = 1; cut < stream.size(); cut += 7) {
      TestScreen two;
      two.Show(stream.substr(0, cut));
      two.Show(stream.substr(cut));
      // ASSERT ends the test at the first bad cut, which keeps one fault from being reported again
      // for each later cut.
      ASSERT_TRUE(two.video.SameCells(whole.video)) << "cut at " << cut;
      ASSERT_EQ(two.screen.row, whole.screen.row) << "cut at " << cut;
      ASSERT_EQ(two.screen.column, whole.screen.column) << "cut at " << cut;
    }
  }
}

TEST(LocalScreenTest, HardwareCursorPlacedThroughTheMachine) {
  TestMachine machine;
  // Hidden beforehand, so the last check can show that placing the cursor does not also turn it
  // on.
  machine.Video().cursorVisible = false;
  LocalScreen screen;
  screen.video = &machine.Video();
  screen.machine = &machine;
  // The pointers are set before the reset and must survive it, since LocalShow reaches the video
  // buffer and the machine through them.
  ResetLocalScreen(screen);
  LocalShow(screen, "\x1b[7;12Habc");
  // Three characters from column 12 leave the cursor in column 15.
  EXPECT_EQ(machine.Video().cursorRow, 7);
  EXPECT_EQ(machine.Video().cursorColumn, 15);
  EXPECT_FALSE(machine.Video().cursorVisible);
}

TEST(LocalScreenTest, ResetForgetsAHalfSequence) {
  TestScreen screen;
  screen.Show("\x1b[1;4");
  ResetLocalScreen(screen.screen);
  // Had the half sequence survived, this m would have completed it and set bright, giving 0x0F.
  // Instead it is plain text at the top left corner, where the reset put the cursor.
  screen.Show("m");
  EXPECT_EQ(screen.Text(1, 1, 2), "m ");
  EXPECT_EQ(screen.screen.attribute, 7);
}

TEST(LocalScreenTest, WindowBoundsOutsideTheScreenGiveTheWholeScreen) {
  struct Bounds {
    int firstColumn, firstRow, lastColumn, lastRow;
  };
  // Each entry breaks one rule: a last column past 80, a last row past 25, first after last in
  // either direction, or a zero, which is invalid because counting starts at 1.
  for (const Bounds& bounds :
       {Bounds{.firstColumn = 1, .firstRow = 1, .lastColumn = 81, .lastRow = 23},
        Bounds{.firstColumn = 1, .firstRow = 1, .lastColumn = 80, .lastRow = 26},
        Bounds{.firstColumn = 10, .firstRow = 1, .lastColumn = 9, .lastRow = 23},
        Bounds{.firstColumn = 1, .firstRow = 5, .lastColumn = 80, .lastRow = 4},
        Bounds{.firstColumn = 0, .firstRow = 1, .lastColumn = 80, .lastRow = 23},
        Bounds{.firstColumn = 1, .firstRow = 0, .lastColumn = 80, .lastRow = 23}}) {
    TestScreen screen;
    SetLocalWindow(screen.screen, bounds.firstColumn, bounds.firstRow, bounds.lastColumn,
                   bounds.lastRow);
    EXPECT_EQ(screen.screen.window.firstColumn, 1);
    EXPECT_EQ(screen.screen.window.firstRow, 1);
    EXPECT_EQ(screen.screen.window.lastColumn, 80);
    // The fallback is all 25 rows, status rows included, not the usual 23-row window.
    EXPECT_EQ(screen.screen.window.lastRow, 25);
  }
}

TEST(LocalScreenTest, SmallWindowKeepsEverythingInside) {
  TestScreen screen;
  // A filler that no later text writes makes any stray change outside the window visible.
  screen.video.Fill({'.', 0x01});
  SetLocalWindow(screen.screen, 11, 5, 30, 10);
  // Setting a window also moves the cursor to its top left corner.
  EXPECT_EQ(screen.screen.row, 5);
  EXPECT_EQ(screen.screen.column, 11);
  // The window is 20 columns by 6 rows, and positions count from its corner. Seven rows of w
  // scroll it twice, and "last" goes on row 10. 99;99 is limited to row 10, column 30, where the z
  // wraps and scrolls a third time, moving "last" and z to row 9. Then 1;5 is screen row 5, column
  // 15, so the clear to end of line leaves four w's and blanks 16 cells.
  screen.Show("\x1b[3;2H*\x1b[H" + std::string(20 * 7, 'w') + "last\x1b[99;99Hz\x1b[1;5H\x1b[K");
  EXPECT_EQ(screen.screen.row, 5);
  EXPECT_EQ(screen.screen.column, 15);
  EXPECT_EQ(screen.Text(9, 11, 6), "last  ");  // z wrapped and scrolled the window
  EXPECT_EQ(screen.Text(9, 30, 1), "z");
  EXPECT_EQ(screen.Text(10, 11, 20), std::string(20, ' '));
  EXPECT_EQ(screen.Text(5, 11, 20), "wwww" + std::string(16, ' '));
  EXPECT_EQ(screen.Text(8, 11, 20), std::string(20, 'w'));
  ExpectOutsideWindow(screen, 11, 5, 30, 10, {'.', 0x01});
  // Form feed clears the window alone, in cyan; columns 10 and 31, just outside its edges, must
  // keep their filler.
  screen.Show("\x0c");
  ExpectCells(screen, {{.row = 5, .column = 11, .text = std::string(20, ' '), .attribute = 3},
                       {.row = 5, .column = 10, .text = ".", .attribute = 1},
                       {.row = 5, .column = 31, .text = ".", .attribute = 1}});
}

TEST(LocalScreenTest, WithoutVideoNothingHappens) {
  LocalScreen screen;
  ResetLocalScreen(screen);
  // With no video buffer, the bytes are not even interpreted: neither the four characters nor the
  // position sequence moves the cursor from where the reset put it.
  LocalShow(screen, "text\x1b[5;5H");
  EXPECT_EQ(screen.row, 1);
  EXPECT_EQ(screen.column, 1);
}

}  // namespace
}  // namespace kestra
