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

class ShowTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ShowTest, ScreenCursorAndAttribute) {
  TestScreen screen;
  screen.Show(GetParam().bytes);
  ExpectShown(screen, GetParam());
}

const ScreenCase kTextCases[] = {
    {"PlainText", "Hello", 1, 6, 7, {{1, 1, "Hello ", 7}}},
    {"CarriageReturnLineFeed", "ab\r\ncd", 2, 3, 7, {{1, 1, "ab "}, {2, 1, "cd "}}},
    {"LineFeedKeepsColumn", "ab\ncd", 2, 5, 7, {{2, 1, "  cd "}}},
    {"CarriageReturnOverwrites", "abc\rX", 1, 2, 7, {{1, 1, "Xbc"}}},
    {"FormFeedClearsInCyan", "abc\x0cZ", 1, 2, 3, {{1, 1, "Z", 3}, {1, 2, kBlankRow.substr(1), 3}}},
    {"ControlCodesAreGlyphs",
     std::string("\x01\x07\x1a\x7f\xff\x00", 6),
     1,
     7,
     7,
     {{1, 1, std::string("\x01\x07\x1a\x7f\xff\x00", 6)}}},
    {"BackspaceBlanksTheCellBefore",
     "\x1b[44mabcd\x08",
     1,
     4,
     0x17,
     {{1, 1, "abc ", -1}, {1, 4, " ", 0x17}}},
    {"BackspaceAtFirstColumnDoesNothing", "\x08", 1, 1, 7, {{1, 1, " "}}},
    {"TabFromColumnOne", "\t", 1, 8, 7, {}},
    {"TabFromColumnSeven", "abcdef\t", 1, 8, 7, {{1, 1, "abcdef "}}},
    {"TabFromColumnEight", "abcdefg\t", 1, 16, 7, {}},
    {"TabFromColumn78StopsAt80", "\x1b[1;78H\t", 1, 80, 7, {}},
    {"TabAtColumn80Stays", "\x1b[1;80H\t", 1, 80, 7, {}},
    {"WrapRightAfterColumn80", std::string(80, 'w'), 2, 1, 7, {{1, 1, std::string(80, 'w')}}},
    {"EscapeWithoutBracketIsDropped",
     "\x1b"
     "AB",
     1,
     3,
     7,
     {{1, 1, "AB "}}},
};
INSTANTIATE_TEST_SUITE_P(Text, ShowTest, testing::ValuesIn(kTextCases), CaseName);

const ScreenCase kSequenceCases[] = {
    {"BrightYellowOnBlue", "\x1b[1;33;44mX", 1, 2, 0x1E, {{1, 1, "X", 0x1E}}},
    {"ReverseKeepsBrightInPlace", "\x1b[1;33;44m\x1b[7mX", 1, 2, 0x69, {{1, 1, "X", 0x69}}},
    {"ReverseOfPlain", "\x1b[7m", 1, 1, 0x70, {}},
    {"BlinkBit", "\x1b[5m", 1, 1, 0x87, {}},
    {"EmptyMeansZero", "\x1b[1;33;44m\x1b[m", 1, 1, 7, {}},
    {"ZeroResets", "\x1b[1;5;33;44m\x1b[0m", 1, 1, 7, {}},
    {"BrightStaysThroughColours", "\x1b[1;31m\x1b[32m", 1, 1, 0x0A, {}},
    {"OtherValuesDoNothing", "\x1b[2;3;4;6;8;29;38;39;48;99m", 1, 1, 7, {}},
    {"ElevenParametersDropTheLast", "\x1b[1;1;1;1;1;1;1;1;1;1;44m", 1, 1, 0x0F, {}},
    {"EmptyParametersAreSkipped", "\x1b[;;44m", 1, 1, 0x17, {}},
    {"SameChangeFromOtherColours",
     "\x1b[32mA\x1b[1;44mB\x1b[0;31mC\x1b[1;44mD",
     1,
     5,
     0x1C,
     {{1, 1, "A", 0x02}, {1, 2, "B", 0x1A}, {1, 3, "C", 0x04}, {1, 4, "D", 0x1C}}},
    {"LaterColourWinsWhenRepeated",
     "\x1b[31;32mA\x1b[0;44m\x1b[31;32mB",
     1,
     3,
     0x12,
     {{1, 1, "A", 0x02}, {1, 2, "B", 0x12}}},
    {"EmptyFirstParameterSkipped", "\x1b[;5H", 5, 1, 7, {}},
    {"PositionLimitedToWindow", "\x1b[99;99H", 23, 80, 7, {}},
    {"PositionWithoutParameters", "\x1b[5;5H\x1b[H", 1, 1, 7, {}},
    {"PositionZerosCountAsOne", "\x1b[5;5H\x1b[0;0H", 1, 1, 7, {}},
    {"PositionWithF", "\x1b[5;10f", 5, 10, 7, {}},
    {"UpStopsAtFirstRow", "\x1b[3;5H\x1b[10A", 1, 5, 7, {}},
    {"UpByOneWithoutParameter", "\x1b[5;5H\x1b[A", 4, 5, 7, {}},
    {"DownStopsAtLastRow", "\x1b[20;1H\x1b[9B", 23, 1, 7, {}},
    {"RightStopsAtLastColumn", "\x1b[1;75H\x1b[20C", 1, 80, 7, {}},
    {"RightByZeroMovesOne", "\x1b[0C", 1, 2, 7, {}},
    {"LeftStopsAtFirstColumn", "\x1b[1;5H\x1b[9D", 1, 1, 7, {}},
    {"SaveAndRestore", "\x1b[5;6H\x1b[s\x1b[10;10Hx\x1b[u", 5, 6, 7, {{10, 10, "x"}}},
    {"ClearToEndOfLine",
     "abcdef\x1b[1;3H\x1b[44m\x1b[K",
     1,
     3,
     0x17,
     {{1, 1, "ab", 7}, {1, 3, kBlankRow.substr(2), 0x17}}},
    {"ClearWindowInCurrentAttribute", "abc\x1b[44m\x1b[1J", 1, 1, 0x17, {{1, 1, kBlankRow, 0x17}}},
    {"ResetThenClearIsPlain", "\x1b[1;33m\x1b[0m\x1b[2J", 1, 1, 7, {{12, 1, kBlankRow, 7}}},
    {"StatusReportAnswersNothing", "ab\x1b[6ncd", 1, 5, 7, {{1, 1, "abcd "}}},
    {"UnknownFinalShownAsText", "\x1b[5Xz", 1, 3, 7, {{1, 1, "Xz "}}},
    {"NumberPast199AbandonsSequence", "\x1b[1990m", 1, 3, 7, {{1, 1, "0m "}}},
    {"NumberUpTo1989Kept", "\x1b[1989;1H", 23, 1, 7, {}},
    {"MusicSwallowed",
     "a\x1b[MFT120L4CDE\x0e"
     "b",
     1,
     3,
     7,
     {{1, 1, "ab "}}},
    {"MusicWithoutFShowsTheByte", "\x1b[MX", 1, 2, 7, {{1, 1, "X "}}},
    {"EscapeEndsMusicAndStartsSequence", "\x1b[MFabc\x1b[1mZ", 1, 2, 0x0F, {{1, 1, "Z ", -1}}},
};
INSTANTIATE_TEST_SUITE_P(Sequences, ShowTest, testing::ValuesIn(kSequenceCases), CaseName);

TEST(LocalScreenTest, MonochromeAdapterSkipsColours) {
  TestScreen screen;
  screen.screen.monochrome = true;
  screen.Show("\x1b[1;33;44m");
  EXPECT_EQ(screen.screen.attribute, 0x0F);
  screen.Show("\x1b[7m");
  EXPECT_EQ(screen.screen.attribute, 0x78);
  screen.screen.monochrome = false;
  screen.Show("\x1b[0m\x1b[1;33;44m");
  EXPECT_EQ(screen.screen.attribute, 0x1E);
}

TEST(LocalScreenTest, LastCellWrapsAndScrollsTheWindow) {
  TestScreen screen;
  screen.Show("top\r\nsecond\x1b[23;1Hlast\x1b[23;80H");
  screen.Show("\x1b[44mx");
  EXPECT_EQ(screen.screen.row, 23);
  EXPECT_EQ(screen.screen.column, 1);
  EXPECT_EQ(screen.Text(1, 1, 7), "second ");
  EXPECT_EQ(screen.Text(22, 1, 5), "last ");
  EXPECT_EQ(screen.Text(22, 80, 1), "x");
  EXPECT_EQ(screen.video.At(22, 80).attribute, 0x17);
  // The new bottom row is blank in the attribute current when it scrolled.
  ExpectCells(screen, {{23, 1, kBlankRow, 0x17}});
}

TEST(LocalScreenTest, LineFeedAtBottomScrollsOnlyTheWindow) {
  TestScreen screen;
  for (int row = 1; row <= 23; ++row) {
    screen.Show("\x1b[" + std::to_string(row) + ";1Hline " + std::to_string(row));
  }
  screen.Show("\n\n\n");
  EXPECT_EQ(screen.screen.row, 23);
  EXPECT_EQ(screen.screen.column, 8);
  EXPECT_EQ(screen.Text(1, 1, 7), "line 4 ");
  EXPECT_EQ(screen.Text(20, 1, 7), "line 23");
  ExpectCells(screen, {{21, 1, kBlankRow}, {22, 1, kBlankRow}, {23, 1, kBlankRow}});
}

TEST(LocalScreenTest, StatusRowsNeverTouched) {
  TestScreen screen;
  FillStatusRows(screen);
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
  for (const char* piece : {"\x1b", "[", "1;3", "3", ";4", "4m", "X", "\x1b[", "5;", "10H"}) {
    screen.Show(piece);
  }
  EXPECT_EQ(screen.video.At(1, 1).character, 'X');
  EXPECT_EQ(screen.video.At(1, 1).attribute, 0x1E);
  EXPECT_EQ(screen.screen.row, 5);
  EXPECT_EQ(screen.screen.column, 10);
  screen.Show("\x1b[M");
  screen.Show("FCDE");
  screen.Show("\x0eY");
  EXPECT_EQ(screen.Text(5, 10, 2), "Y ");
}

// However a stream is cut into strings, the screen ends the same: the whole
// string at once, one byte per call, and every cut into two pieces.
TEST(LocalScreenTest, AnyCutGivesTheSameScreen) {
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
    for (char byte : stream) bytes.Show(std::string(1, byte));
    EXPECT_EQ(bytes.video.cells, whole.video.cells);
    EXPECT_EQ(bytes.screen.row, whole.screen.row);
    EXPECT_EQ(bytes.screen.column, whole.screen.column);
    EXPECT_EQ(bytes.screen.attribute, whole.screen.attribute);
    for (std::size_t cut = 1; cut < stream.size(); cut += 7) {
      TestScreen two;
      two.Show(stream.substr(0, cut));
      two.Show(stream.substr(cut));
      ASSERT_EQ(two.video.cells, whole.video.cells) << "cut at " << cut;
      ASSERT_EQ(two.screen.row, whole.screen.row) << "cut at " << cut;
      ASSERT_EQ(two.screen.column, whole.screen.column) << "cut at " << cut;
    }
  }
}

TEST(LocalScreenTest, HardwareCursorPlacedThroughTheMachine) {
  TestMachine machine;
  machine.Video().cursorVisible = false;
  LocalScreen screen;
  screen.video = &machine.Video();
  screen.machine = &machine;
  ResetLocalScreen(screen);
  LocalShow(screen, "\x1b[7;12Habc");
  EXPECT_EQ(machine.Video().cursorRow, 7);
  EXPECT_EQ(machine.Video().cursorColumn, 15);
  EXPECT_FALSE(machine.Video().cursorVisible);
}

TEST(LocalScreenTest, ResetForgetsAHalfSequence) {
  TestScreen screen;
  screen.Show("\x1b[1;4");
  ResetLocalScreen(screen.screen);
  screen.Show("m");
  EXPECT_EQ(screen.Text(1, 1, 2), "m ");
  EXPECT_EQ(screen.screen.attribute, 7);
}

TEST(LocalScreenTest, WindowBoundsOutsideTheScreenGiveTheWholeScreen) {
  struct Bounds {
    int firstColumn, firstRow, lastColumn, lastRow;
  };
  for (const Bounds& bounds : {Bounds{1, 1, 81, 23}, Bounds{1, 1, 80, 26}, Bounds{10, 1, 9, 23},
                               Bounds{1, 5, 80, 4}, Bounds{0, 1, 80, 23}, Bounds{1, 0, 80, 23}}) {
    TestScreen screen;
    SetLocalWindow(screen.screen, bounds.firstColumn, bounds.firstRow, bounds.lastColumn,
                   bounds.lastRow);
    EXPECT_EQ(screen.screen.window.firstColumn, 1);
    EXPECT_EQ(screen.screen.window.firstRow, 1);
    EXPECT_EQ(screen.screen.window.lastColumn, 80);
    EXPECT_EQ(screen.screen.window.lastRow, 25);
  }
}

TEST(LocalScreenTest, SmallWindowKeepsEverythingInside) {
  TestScreen screen;
  for (auto& cell : screen.video.cells) cell = {'.', 0x01};
  SetLocalWindow(screen.screen, 11, 5, 30, 10);
  EXPECT_EQ(screen.screen.row, 5);
  EXPECT_EQ(screen.screen.column, 11);
  screen.Show("\x1b[3;2H*\x1b[H" + std::string(20 * 7, 'w') + "last\x1b[99;99Hz\x1b[1;5H\x1b[K");
  EXPECT_EQ(screen.screen.row, 5);
  EXPECT_EQ(screen.screen.column, 15);
  EXPECT_EQ(screen.Text(9, 11, 6), "last  ");  // z wrapped and scrolled the window
  EXPECT_EQ(screen.Text(9, 30, 1), "z");
  EXPECT_EQ(screen.Text(10, 11, 20), std::string(20, ' '));
  EXPECT_EQ(screen.Text(5, 11, 20), "wwww" + std::string(16, ' '));
  EXPECT_EQ(screen.Text(8, 11, 20), std::string(20, 'w'));
  ExpectOutsideWindow(screen, 11, 5, 30, 10, {'.', 0x01});
  screen.Show("\x0c");
  ExpectCells(screen, {{5, 11, std::string(20, ' '), 3}, {5, 10, ".", 1}, {5, 31, ".", 1}});
}

TEST(LocalScreenTest, WithoutVideoNothingHappens) {
  LocalScreen screen;
  ResetLocalScreen(screen);
  LocalShow(screen, "text\x1b[5;5H");
  EXPECT_EQ(screen.row, 1);
  EXPECT_EQ(screen.column, 1);
}

}  // namespace
}  // namespace kestra
