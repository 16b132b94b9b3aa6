// The caller's screen put back from the door's copy of its rows: the door's
// own screen, an ANSI-BBS terminal (the local screen's rules over a whole
// 25-row screen) and, for ANSI, a VT100-rule terminal (libvterm) all show
// again what they showed when the copy was taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/line/charset.h"
#include "tests/support/door_fixture.h"
#include "tests/support/screen_helpers.h"
#include "tests/support/vt_terminal.h"

namespace kestra {
namespace {

using testing::CallSetup;
using testing::DoorFixture;
using testing::ExpectSameScreen;
using testing::TakeScreenShot;
using testing::VtTerminal;

// Takes ints so that codes above 127, such as 0x97, need no casts at the call. Each value becomes
// one byte, so a command reads as a list of its parts: {22, 8, 5, 7} goes to row 5, column 7.
std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text.push_back(static_cast<char>(v));
  return text;
}

// Binary mode keeps CR LF pairs and control codes exactly as stored, which matters because the
// bytes are printed as a picture. A file that cannot be opened gives an empty string, not an
// error. The calls run while the test parameters are built, before any test body.
std::string ExampleScreen(const char* name) {
  std::ifstream in(std::filesystem::path(KESTRA_SOURCE_DIR) / "examples" / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "row 1" to "row 23" on the door's rows, placed by AVATAR cursor moves.
std::string NumberedRows() {
  std::string text;
  for (int row = 1; row <= 23; ++row) text += Bytes({22, 8, row, 1}) + "row " + std::to_string(row);
  return text;
}

// The caller's terminal in two builds, fed everything the door sends.
struct CallerTerminals {
  explicit CallerTerminals(bool avatar) : bbs(avatar) { SetLocalWindow(bbs.screen, 1, 1, 80, 25); }
  void Feed(const std::string& cp437) {
    bbs.Show(cp437);
    std::string utf8;
    utf8Out.Append(cp437, utf8);
    vt.Feed(utf8);
  }
  testing::ScreenShot Bbs() const { return TakeScreenShot(bbs.video, bbs.screen, 25); }
  testing::ScreenShot Vt() const { return TakeScreenShot(vt); }
  TestScreen bbs;
  VtTerminal vt;
  // The high bytes as their glyphs, the low codes as they are: a VT100-rule
  // terminal's view of a CP437 screen.
  Utf8Output utf8Out;
};

std::vector<VideoCell> DoorRows(const DoorFixture& fixture, int first, int last) {
  const VideoBuffer& video = fixture.door->screen.video[0];
  std::vector<VideoCell> rows;
  for (int row = first; row <= last; ++row) {
    rows.insert(rows.end(), video.Row(row), video.Row(row) + VideoBuffer::kColumns);
  }
  return rows;
}

// One picture to draw, copy, spoil and restore. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct RepaintCase {
  const char* name;
  const char* graphics;  // "1" ANSI, "2" AVATAR
  std::string picture;   // drawn before the copy is taken
  // False where the picture holds control-code glyphs, which a VT100-rule
  // terminal never showed in the first place.
  bool vtShowsTheDoorsPicture = true;
};

// GoogleTest finds this by argument lookup and prints the name in a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const RepaintCase& c, std::ostream* out) {
  *out << c.name;
}

class Repaint : public ::testing::TestWithParam<RepaintCase> {};

// The copy is taken, the screen is scrolled, cleared and written over as a
// chat would, then the repaint is sent.
TEST_P(Repaint, PutsBackWhatTheCallerSaw) {
  const RepaintCase& c = GetParam();
  // Wrapped in a string because comparing two char pointers with == would compare addresses, not
  // text.
  const bool avatar = std::string(c.graphics) == "2";
  DoorFixture fixture;
  fixture.Prepare(CallSetup{.graphicsCode = c.graphics});
  fixture.Start(true);
  CallerTerminals caller(avatar);
  // What the door sends at the start goes to the terminals too, so that they begin in the state
  // the door takes them to be in.
  caller.Feed(fixture.CallerReceives());
  Door& door = *fixture.door;
  DoorPrint(door, c.picture);
  caller.Feed(fixture.CallerReceives());

  // The copy and the pictures of both terminals are taken with nothing left unsent, so they
  // describe the same moment.
  const DoorScreenCopy copy = CopyDoorScreen(door);
  const testing::ScreenShot bbsBefore = caller.Bbs();
  const testing::ScreenShot vtBefore = caller.Vt();
  const std::vector<VideoCell> statusRows = DoorRows(fixture, 24, 25);

  // The form feed clears the ANSI-BBS screen, but a VT100-rule terminal takes it as a line feed,
  // so the ANSI caller also gets a clear and a home.
  DoorPrint(door, avatar ? "\f" : "\f\x1b[2J\x1b[H");
  DoorColour(door, 14, 1);
  // Thirty lines are more than the 23 rows of the window, so the old picture is scrolled away as
  // well as overwritten.
  for (int line = 1; line <= 30; ++line) DoorPrintLine(door, "chat line " + NumberText(line));
  // Leaves the wrong state behind as well as the wrong text: a saved cursor at 10;10, the cursor
  // at column 12 and a bright, blinking red on green. A repaint that restored only the cells would
  // fail the checks below.
  DoorPrint(door, "\x1b[10;10H\x1b[s\x1b[1;5;31;42mno");
  caller.Feed(fixture.CallerReceives());

  DoorRepaint(door, copy);
  caller.Feed(fixture.CallerReceives());

  // The door's own screen must match in its hidden state too. A wrong saved position or attribute
  // would show only later, when the door next restores the cursor or prints without setting a
  // colour.
  const ScreenPicture after = TakeScreenPicture(door.screen);
  const ScreenPicture& before = copy.local;
  EXPECT_TRUE(after.cells == before.cells) << "the door's rows";
  EXPECT_EQ(after.row, before.row);
  EXPECT_EQ(after.column, before.column);
  EXPECT_EQ(after.savedRow, before.savedRow);
  EXPECT_EQ(after.savedColumn, before.savedColumn);
  EXPECT_EQ(after.attribute, before.attribute);
  // The machine's visible cursor is held apart from the screen's row and column, so it is checked
  // separately.
  EXPECT_EQ(fixture.machine.Video().cursorRow, before.row);
  EXPECT_EQ(fixture.machine.Video().cursorColumn, before.column);
  EXPECT_TRUE(DoorRows(fixture, 24, 25) == statusRows) << "the status rows";
  {
    SCOPED_TRACE("ANSI-BBS terminal");
    ExpectSameScreen(caller.Bbs(), bbsBefore, 23);
  }
  // AVATAR codes mean nothing to a VT100-rule terminal, so its screen is compared for ANSI callers
  // only.
  if (!avatar && c.vtShowsTheDoorsPicture) {
    SCOPED_TRACE("VT100-rule terminal");
    ExpectSameScreen(caller.Vt(), vtBefore, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Repaint,
    ::testing::Values(
        RepaintCase{.name = "EmptyAnsi", .graphics = "1", .picture = ""},
        RepaintCase{.name = "EmptyAvatar", .graphics = "2", .picture = ""},
        RepaintCase{.name = "MenuScreenAnsi",
                    .graphics = "1",
                    .picture = ExampleScreen("menu.ans") + "\x1b[21;45H[1]"},
        RepaintCase{.name = "MenuScreenAvatar",
                    .graphics = "2",
                    .picture = ExampleScreen("menu.ans") + "\x1b[21;45H[1]"},
        RepaintCase{
            .name = "FormScreenAnsi",
            .graphics = "1",
            .picture = ExampleScreen("member.ans") + "\x1b[1;32m\x1b[44m\x1b[14;5H..........."},
        RepaintCase{
            .name = "ColoursAnsi",
            .graphics = "1",
            .picture = "\x1b[3;2H\x1b[1;5;33;44mBlink\x1b[0m dim \x1b[1;32mbright\x1b[0;35;47m "
                       "light\x1b[7m swapped \x1b[0m\r\n\x1b[1;30mgrey\x1b[0;34mblue"},
        RepaintCase{
            .name = "BarsToTheRowsEndAnsi",
            .graphics = "1",
            .picture = "\x1b[3;1H\x1b[44m\x1b[K\x1b[23;70H\x1b[41m\x1b[K\x1b[0m\x1b[12;40H"},
        RepaintCase{.name = "ColouredBlankInTheLastCellAnsi",
                    .graphics = "1",
                    .picture = "\x1b[23;80H\x1b[42m\x1b[K\x1b[0m\x1b[1;1H"},
        RepaintCase{.name = "FullRowCursorBelowAnsi",
                    .graphics = "1",
                    .picture = "\x1b[22;1H\x1b[36m" + std::string(80, 'x') + "y"},
        RepaintCase{.name = "FullRowCursorBelowAvatar",
                    .graphics = "2",
                    .picture = Bytes({22, 8, 22, 1, 22, 1, 0x3e}) + std::string(80, 'x') + "y"},
        // Scrolled before the copy (AVATAR scrolls only the door's rows, on
        // both screens): rows kept out of order in the video buffer come back
        // in the order they stand on the screen.
        RepaintCase{.name = "ScrolledRowsAvatar",
                    .graphics = "2",
                    .picture = NumberedRows() + Bytes({22, 10, 5, 1, 1, 23, 80}) +
                               Bytes({22, 11, 2, 3, 1, 20, 80})},
        RepaintCase{
            .name = "SavedCursorAnsi", .graphics = "1", .picture = "\x1b[7;9H\x1b[s\x1b[12;1Htext"},
        RepaintCase{.name = "ControlGlyphsAnsi",
                    .graphics = "1",
                    .picture = "\x1b[4;1H\x01\x02\x03 faces\x1b[5;1H\x7f house",
                    .vtShowsTheDoorsPicture = false},
        RepaintCase{
            .name = "ControlGlyphsAvatar",
            .graphics = "2",
            .picture = Bytes({25, 13, 3, 1, ' ', 'h', 'i', 22, 1, 0x2e, 25, '=', 40, 25, 27, 1})},
        RepaintCase{.name = "GlyphInTheLastCellAvatar",
                    .graphics = "2",
                    .picture = Bytes({22, 8,  23, 79,   22, 1, 0x1e, 'X', 22, 8, 23,
                                      79, 22, 1,  0x4f, 22, 9, 'Y',  22,  8,  5, 5})},
        RepaintCase{
            .name = "BlueScreenAvatar",
            .graphics = "2",
            .picture = Bytes({22, 8, 1, 1, 22, 12, 0x17, 23, 80, 22, 8, 5, 5, 22, 1, 0x1f}) +
                       "Hello" + Bytes({22, 1, 0x97})}),
    [](const ::testing::TestParamInfo<RepaintCase>& param_info) { return param_info.param.name; });

struct BytesCase {
  const char* name;
  const char* graphics;
  std::string picture;
  std::string repaint;
};

// Colour only where it changes, moves only where the next cell is not where
// the last one left the cursor, runs and row ends in one code each.
TEST(RepaintBytes, AreCompact) {
  // The expected bytes are exact. In the gap case two blanks are written as they are, while twenty
  // become the five bytes of a cursor move; no final move follows, since printing c already leaves
  // the cursor in place. A move to column 1 leaves the column out.
  const BytesCase cases[] = {
      {.name = "ansi two glyphs",
       .graphics = "1",
       .picture = "\x1b[2;3H\x1b[1;33;44mAB\x1b[0m\x1b[5;7H",
       .repaint = "\x1b[0m\x1b[2J\x1b[H\x1b[2;3H\x1b[1;33;44mAB\x1b[0m\x1b[5;7H"},
      {.name = "ansi row's end cleared in its colour",
       .graphics = "1",
       .picture = "\x1b[4;1H\x1b[31mred red\x1b[44m\x1b[K\x1b[0m\x1b[H",
       .repaint = "\x1b[0m\x1b[2J\x1b[H\x1b[4H\x1b[31mred red\x1b[44m\x1b[K\x1b[0m\x1b[H"},
      {.name = "ansi short gap written, long gap skipped",
       .graphics = "1",
       .picture = "\x1b[2;1Ha  b" + std::string(20, ' ') + "c",
       .repaint = "\x1b[0m\x1b[2J\x1b[H\x1b[2Ha  b\x1b[20Cc"},
      {.name = "avatar repeat, moves and colour",
       .graphics = "2",
       .picture = Bytes({22, 8, 2, 3, 22, 1, 0x1e, 'A', 'B', 25, '-', 10, 22, 1, 3, 22, 8, 5, 7}),
       .repaint =
           Bytes({12, 22, 8, 2, 3, 22, 1, 0x1e, 'A', 'B', 25, '-', 10, 22, 1, 3, 22, 8, 5, 7})},
      {.name = "avatar glyph in the last cell pushed over in insert mode",
       .graphics = "2",
       .picture = Bytes({22, 8, 23, 79, 'X', 22, 8, 23, 79, 22, 9, 'Y', 22, 8, 1, 1}),
       .repaint = Bytes({12, 22, 8, 23, 79, 'X', 22, 8, 23, 79, 22, 9, 'Y', 22, 8, 1, 1})},
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new door for each case keeps the colour and cursor of one picture out of the bytes of the
    // next.
    DoorFixture fixture;
    fixture.Prepare(CallSetup{.graphicsCode = c.graphics});
    fixture.Start();
    DoorPrint(*fixture.door, c.picture);
    const DoorScreenCopy copy = CopyDoorScreen(*fixture.door);
    // Takes away the bytes of the start and the picture, so the next call returns the repaint
    // alone. The screen has not changed since the copy, yet a full repaint is expected: it is not
    // cut down to the differences.
    fixture.CallerReceives();
    DoorRepaint(*fixture.door, copy);
    EXPECT_EQ(fixture.CallerReceives(), c.repaint);
  }
}

// Without graphics there is no way to move the caller's cursor back, so nothing is sent and the
// door's own screen is left alone too: row 2 still reads "chat".
TEST(RepaintBytes, NothingForAnAsciiCaller) {
  DoorFixture fixture;
  fixture.Prepare(CallSetup{.graphicsCode = "0"});
  fixture.Start();
  DoorPrintLine(*fixture.door, "form text");
  const DoorScreenCopy copy = CopyDoorScreen(*fixture.door);
  DoorPrintLine(*fixture.door, "chat");
  fixture.CallerReceives();
  DoorRepaint(*fixture.door, copy);
  EXPECT_EQ(fixture.CallerReceives(), "");
  EXPECT_EQ(fixture.RowAt(2, 1, 4), "chat");
}

}  // namespace
}  // namespace kestra
