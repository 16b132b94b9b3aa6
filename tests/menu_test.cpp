/*
 * Runs menu passes against a scripted caller and compares the exact bytes sent, the screen
 * attributes left behind and the entry chosen. MenuCall sets up the door and a standard
 * configuration; its Pass waits for the menu's first idle moment, sends the keys and splits the
 * output into the drawing and the moves after it. StandardEntry and MoveBytes predict those bytes
 * from the same layout that StandardConfig writes, so these three have to change together. The
 * menu state and the done flags live in MenuCall and outlast a pass, so a test sets them before
 * the pass they should affect.
 */
#include "app/menu.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/app_door.h"

namespace kestra {
namespace {

using testing::DoorFixture;
using testing::ScratchDirectory;

const std::string kEsc = "\x1b";
const std::string kUp = kEsc + "[A";
const std::string kDown = kEsc + "[B";
const std::string kRight = kEsc + "[C";
const std::string kLeft = kEsc + "[D";
// Ends with a reset, so the menu's own drawing starts from default colours and has to switch bold
// on itself.
const std::string kMenuScreen = kEsc + "[2J" + kEsc + "[1;33mKESTRA" + kEsc + "[0m";

// ANSI puts the row before the column, the reverse of the X and Y order in the settings.
std::string Locate(int row, int column) {
  return kEsc + "[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// An entry as it appears on the screen, with any blanks around the caption included.
struct Entry {
  std::string caption;
  int row;
  int column;
};

// The entries of StandardConfig: forms "Form i" on rows 5 on, the leave item
// last; a twelfth entry has no group and shows nothing at 1,1.
Entry StandardEntry(int i, int n) {
  // Tested before the leave item: with n at 12 the last entry is number 12, and it must come out
  // empty rather than as " Leave ".
  if (i == 12) return {"", 1, 1};
  // The configured captions have no blanks; the menu draws one on either side. Entry 2 of 5 is "
  // Form 2 " at row 6, column 10.
  return {i == n ? " Leave " : " Form " + std::to_string(i) + " ", i + 4, 10};
}

IniConfig StandardConfig(const ScratchDirectory& dir, int n) {
  IniConfig config;
  config.value[kGroupGlobal][kKeyDirectory] = dir.path() + "/";
  config.value[kGroupGlobal][kKeyCaptions] = std::to_string(n);
  config.value[kGroupGlobal][kKeyMenuScreen] = "menu";
  config.value[kGroupGlobal][kKeyCursorPosX] = "40";
  config.value[kGroupGlobal][kKeyCursorPosY] = "20";
  config.value[kGroupGlobal][kKeyCursorColour] = "14";
  // Stops at 11 because no selection group is filled for a twelfth entry, even when Captions says
  // 12.
  for (int i = 1; i <= n && i <= 11; ++i) {
    const int g = SelectionGroup(i);
    config.value[g][kKeyCaption] = i == n ? "Leave" : "Form " + std::to_string(i);
    config.value[g][kKeyXpos] = "10";
    config.value[g][kKeyYpos] = std::to_string(i + 4);
  }
  // The configuration names the screen "menu", so the file must be in the directory before a pass
  // runs.
  dir.Write("menu.ans", kMenuScreen);
  return config;
}

// What an ANSI caller receives for one move of the highlight, with the
// indicator's colour 14 left from the drawing before it.
std::string MoveBytes(const Entry& from, const Entry& to, int toNumber) {
  return kEsc + "[37m" + Locate(from.row, from.column) + from.caption + kEsc + "[30m" + kEsc +
         "[47m" + Locate(to.row, to.column) + to.caption + kEsc + "[33m" + kEsc + "[40m" +
         Locate(20, 40) + std::to_string(toNumber) + Locate(20, 40);
}

// One call on a real caller line: the menu passes share the state and flags.
struct MenuCall {
  explicit MenuCall(int n, bool local = false) {
    CallRecord record = testing::AnsiCaller();
    // Port 0 makes the call local, with keys coming from the door's own keyboard.
    if (local) record.commPort = "0";
    testing::StartDoor(fixture, record);
    config = StandardConfig(dir, n);
  }

  // Runs one pass; the caller's keys are sent once the menu is drawn and
  // waiting. Returns the chosen entry, nullopt when the call ended instead.
  std::optional<int> Pass(const std::string& keys) {
    bool drawn = false;
    fixture.machine.onIdle = [&](TestMachine& m) {
      if (!drawn) {
        drawn = true;
        // Reading the line also empties it. Doing so before the keys are sent leaves only the
        // answers to those keys for moves.
        drawing = fixture.CallerReceives();
        fixture.CallerSends(keys);
      }
      m.AdvanceTicks(1);
    };
    int chosen = 0;
    // A value from RunToEnd means the call ended inside the menu, so chosen was never assigned and
    // must not be returned.
    if (fixture.RunToEnd([&] { chosen = RunMenu(*fixture.door, config, state, done); })) {
      return std::nullopt;
    }
    moves = fixture.CallerReceives();
    return chosen;
  }

  // The low four bits are the foreground and the high ones the background: 0x78 is dark grey on
  // light grey.
  int Attribute(int row, int column) { return fixture.machine.Video().At(row, column).attribute; }

  ScratchDirectory dir;
  DoorFixture fixture;
  IniConfig config;
  MenuState state;
  FormDoneFlags done{};
  std::string drawing;  // sent before the menu first waited for a key
  std::string moves;    // sent after that
};

TEST(Menu, DrawsTheScreenEntriesAndIndicator) {
  // The number is written first, then overwritten by the blank between the dark grey brackets,
  // then written again in yellow. The second 1 is the one that stays visible.
  const std::string indicator = kEsc + "[20;40H1" + kEsc + "[30m" + kEsc + "[20;39H[ ]" + kEsc +
                                "[33m" + kEsc + "[20;40H1" + kEsc + "[20;40H";
  // Colour codes are sent only on a change. With three entries Form 2 has already restored the
  // black background, so the indicator needs just 33; with the leave item alone the bar's
  // background is still set and 40 has to follow.
  const struct {
    const char* name;
    int n;
    std::string expected;
  } cases[] = {
      {"three entries", 3,
       kMenuScreen + kEsc + "[1m" + kEsc + "[30m" + kEsc + "[47m" + Locate(5, 10) + " Form 1 " +
           kEsc + "[37m" + kEsc + "[40m" + Locate(6, 10) + " Form 2 " + Locate(7, 10) + " Leave " +
           kEsc + "[33m" + indicator},
      {"leave item only", 1,
       kMenuScreen + kEsc + "[1m" + kEsc + "[30m" + kEsc + "[47m" + Locate(5, 10) + " Leave " +
           kEsc + "[33m" + kEsc + "[40m" + indicator},
  };
  for (const auto& c : cases) {
    MenuCall call(c.n);
    EXPECT_EQ(call.Pass("\r"), 1) << c.name;
    EXPECT_EQ(call.drawing, c.expected) << c.name;
    EXPECT_EQ(call.moves, "") << c.name;
    EXPECT_EQ(call.state.N, c.n) << c.name;
  }
}

TEST(Menu, CallerMovesTheHighlight) {
  // Two starts differ from the current value given. With form 1 done the highlight opens on 2, so
  // Up goes from 2 to 5; with forms 1 and 2 of 3 done it opens on 3 and each key redraws 3. In the
  // case of the other keys, the unknown X ends its sequence, so the "[B" after it is not a Down,
  // while Enter still counts after an unfinished sequence.
  const struct {
    const char* name;
    int n;
    std::set<int> done;
    int current;  // where the pass starts
    std::string keys;
    std::vector<std::pair<int, int>> moves;
    int chosen;
  } cases[] = {
      {.name = "down",
       .n = 5,
       .done = {},
       .current = 1,
       .keys = kDown + "\r",
       .moves = {{1, 2}},
       .chosen = 2},
      {.name = "up from the first wraps to the leave item",
       .n = 5,
       .done = {},
       .current = 1,
       .keys = kUp + "\r",
       .moves = {{1, 5}},
       .chosen = 5},
      {.name = "right and left",
       .n = 5,
       .done = {},
       .current = 1,
       .keys = kRight + kLeft + "\r",
       .moves = {{1, 2}, {2, 1}},
       .chosen = 1},
      {.name = "down from the leave item wraps",
       .n = 5,
       .done = {},
       .current = 5,
       .keys = kDown + "\r",
       .moves = {{5, 1}},
       .chosen = 1},
      {.name = "space skips done forms",
       .n = 5,
       .done = {2, 3},
       .current = 1,
       .keys = " " + kLeft + kRight + "\r",
       .moves = {{1, 4}, {4, 1}, {1, 4}},
       .chosen = 4},
      {.name = "up past a done first form wraps",
       .n = 5,
       .done = {1},
       .current = 1,
       .keys = kUp + "\r",
       .moves = {{2, 5}},
       .chosen = 5},
      {.name = "every form done: the highlight stays",
       .n = 3,
       .done = {1, 2},
       .current = 1,
       .keys = kUp + kDown + " \r",
       .moves = {{3, 3}, {3, 3}, {3, 3}},
       .chosen = 3},
      {.name = "other keys do nothing",
       .n = 5,
       .done = {},
       .current = 1,
       .keys = "x" + kEsc + "x" + kEsc + "[X[B" + kEsc + "[\r",
       .moves = {},
       .chosen = 1},
      {.name = "leave item only",
       .n = 1,
       .done = {},
       .current = 1,
       .keys = " " + kDown + "\r",
       .moves = {{1, 1}, {1, 1}},
       .chosen = 1},
      {.name = "captions 12: an empty leave item at 1,1",
       .n = 12,
       .done = {},
       .current = 1,
       .keys = kUp + "\r",
       .moves = {{1, 12}},
       .chosen = 12},
  };
  for (const auto& c : cases) {
    MenuCall call(c.n);
    // Flags and current entry must be in place before the pass, which looks for its starting entry
    // from them.
    for (int form : c.done) call.done[form] = 1;
    call.state.current = c.current;
    EXPECT_EQ(call.Pass(c.keys), c.chosen) << c.name;
    std::string expected;
    // Each pair becomes one redraw, joined in order, so a missing, extra or swapped move changes
    // the string.
    for (const auto& [from, to] : c.moves) {
      expected += MoveBytes(StandardEntry(from, c.n), StandardEntry(to, c.n), to);
    }
    EXPECT_EQ(call.moves, expected) << c.name;
  }
}

TEST(Menu, DoneFormsDrawnDimmedAndNeverHighlighted) {
  MenuCall call(5);
  call.done[2] = call.done[3] = 1;
  // From entry 1 the space bar passes over 2 and 3 and stops on 4.
  EXPECT_EQ(call.Pass(" \r"), 4);
  const int dim = 0x08, plain = 0x0f, highlighted = 0x78;
  // Captions start at column 10 with a blank, so column 11 is the first letter. Row 9 below is
  // entry 5, the leave item.
  EXPECT_EQ(call.Attribute(5, 11), plain);  // moved off
  EXPECT_EQ(call.Attribute(6, 11), dim);
  EXPECT_EQ(call.Attribute(7, 11), dim);
  EXPECT_EQ(call.Attribute(8, 11), highlighted);
  EXPECT_EQ(call.Attribute(9, 11), plain);
  EXPECT_EQ(call.fixture.RowAt(6, 10, 8), " Form 2 ");
}

TEST(Menu, NextPassStartsAfterTheCompletedForm) {
  MenuCall call(4);
  // Has to stop on failure, since the later passes depend on the entry this one leaves current.
  ASSERT_EQ(call.Pass(kDown + "\r"), 2);
  call.done[2] = 1;
  // The current entry and the key history carry over to the next pass.
  ASSERT_EQ(call.Pass("\r"), 3);
  EXPECT_EQ(call.Attribute(6, 11), 0x08);
  EXPECT_EQ(call.Attribute(7, 11), 0x78);
  EXPECT_EQ(call.fixture.RowAt(20, 39, 3), "[3]");
  // Up from entry 3 skips the completed 2 and lands on 1.
  ASSERT_EQ(call.Pass(kUp + "\r"), 1);
}

TEST(Menu, TenthEntryLeavesItsZero) {
  MenuCall call(10);
  // Up wraps from 1 to 10 and Down wraps back. The 10 fills columns 40 and 41, and the following 1
  // replaces column 40 alone.
  EXPECT_EQ(call.Pass(kUp + kDown + "\r"), 1);
  EXPECT_EQ(call.moves, MoveBytes(StandardEntry(1, 10), StandardEntry(10, 10), 10) +
                            MoveBytes(StandardEntry(10, 10), StandardEntry(1, 10), 1));
  // Only the number is rewritten: the 0 of 10 covers the closing bracket.
  EXPECT_EQ(call.fixture.RowAt(20, 39, 3), "[10");
}

TEST(Menu, CaptionFileOverridesCaptions) {
  MenuCall call(5);
  call.config.value[kGroupGlobal][kKeyCaptionFile] = "captions.txt";
  // The first line is the count, then each entry takes three lines: caption, column, row. "First"
  // therefore belongs at row 3, column 12, and is drawn without added blanks. The lines after the
  // third entry are ignored.
  call.dir.Write("captions.txt",
                 "3\r\nFirst\r\n12\r\n3\r\nSecond\r\n12\r\n4\r\nBye\r\n12\r\n5\r\n");
  EXPECT_EQ(call.Pass(kUp + "\r"), 3);
  EXPECT_EQ(call.state.N, 3);
  EXPECT_NE(call.drawing.find(Locate(3, 12) + "First"), std::string::npos);
  EXPECT_NE(call.drawing.find(Locate(4, 12) + "Second"), std::string::npos);
  EXPECT_EQ(call.drawing.find("Form"), std::string::npos);
  EXPECT_EQ(call.moves, MoveBytes({"First", 3, 12}, {"Bye", 5, 12}, 3));
}

TEST(Menu, CaptionFileThatSaysLittle) {
  // A count of 0 or one that is no number leaves the configured entries alone. With 9 the
  // configured count of 5 stays, yet the first entry is still taken from the file. A file that
  // stops early changes what it reached: "Only" keeps the configured row 5 and column 10. Position
  // lines without a number become 0.
  const struct {
    const char* name;
    std::optional<std::string> file;
    int n;
    Entry first;
  } cases[] = {
      {.name = "missing: created empty",
       .file = std::nullopt,
       .n = 5,
       .first = {" Form 1 ", 5, 10}},
      {.name = "count 0", .file = "0\r\nX\r\n1\r\n1\r\n", .n = 5, .first = {" Form 1 ", 5, 10}},
      {.name = "count not a number",
       .file = "many\r\nX\r\n1\r\n1\r\n",
       .n = 5,
       .first = {" Form 1 ", 5, 10}},
      {.name = "count above the tables",
       .file = "9\r\nA\r\n2\r\n2\r\n",
       .n = 5,
       .first = {"A", 2, 2}},
      {.name = "ends after a caption", .file = "2\r\nOnly\r\n", .n = 2, .first = {"Only", 5, 10}},
      {.name = "number lines not numeric",
       .file = "2\nX\nleft\ntop\n",
       .n = 2,
       .first = {"X", 0, 0}},
  };
  for (const auto& c : cases) {
    MenuCall call(5);
    call.config.value[kGroupGlobal][kKeyCaptionFile] = "captions.txt";
    if (c.file) call.dir.Write("captions.txt", *c.file);
    // Up from the first entry wraps to the last, so the entry chosen equals the count in force.
    EXPECT_EQ(call.Pass(kUp + "\r"), c.n) << c.name;
    EXPECT_EQ(call.state.N, c.n) << c.name;
    EXPECT_EQ(call.state.caption[1], c.first.caption) << c.name;
    EXPECT_EQ(call.state.row[1], c.first.row) << c.name;
    EXPECT_EQ(call.state.column[1], c.first.column) << c.name;
    EXPECT_TRUE(call.dir.Exists("captions.txt")) << c.name;
  }
}

TEST(Menu, CaptionFileCannotTrapTheCaller) {
  // The caption file makes completed form 3 the last entry: it is still the
  // way out.
  MenuCall call(5);
  // Form 3 is done as well, and the file's count of 3 makes it the last entry. If its flag
  // excluded it, no entry would be left for the highlight.
  call.done[1] = call.done[2] = call.done[3] = 1;
  call.config.value[kGroupGlobal][kKeyCaptionFile] = "captions.txt";
  call.dir.Write("captions.txt", "3\r\n");
  EXPECT_EQ(call.Pass(kDown + "\r"), 3);
}

TEST(Menu, PositionsAreSixteenBitNumbers) {
  // Values outside the range stop at its ends instead of wrapping: 40000 becomes 32767. The second
  // value does not fit in 32 bits either and still gives -32768.
  const struct {
    const char* name;
    const char* written;
    int column;
  } cases[] = {
      {"far right", "40000", 32767},
      {"far left", "-3000000000", -32768},
  };
  for (const auto& c : cases) {
    MenuCall call(1);
    call.config.value[kGroupGlobal][kKeyCursorPosX] = c.written;
    call.config.value[SelectionGroup(1)][kKeyXpos] = c.written;
    EXPECT_EQ(call.Pass("\r"), 1) << c.name;
    EXPECT_NE(call.drawing.find(Locate(5, c.column) + " Leave "), std::string::npos) << c.name;
    // The opening bracket goes one column left of the number. At the lower end that is -32769, so
    // this subtraction must not be done in sixteen bits.
    EXPECT_NE(call.drawing.find(Locate(20, c.column - 1) + "[ ]"), std::string::npos) << c.name;
  }
}

TEST(Menu, LocalKeyboardMovesOnlyWithTheSpaceBar) {
  MenuCall call(4, /*local=*/true);
  // Had the arrows worked, Down, Up, space and Right would end on entry 3. The expected 2 shows
  // that the space bar alone moved the highlight.
  call.fixture.machine.PushKey(-80);  // Down: NUL "P"
  call.fixture.machine.PushKey(-72);  // Up: NUL "H"
  call.fixture.machine.PushText(" ");
  call.fixture.machine.PushKey(-77);  // Right: NUL "M"
  call.fixture.machine.PushKey(13);
  // No caller keys are sent, because the local ones were queued before the pass began.
  EXPECT_EQ(call.Pass(""), 2);
  EXPECT_EQ(call.Attribute(6, 11), 0x78);
  EXPECT_EQ(call.fixture.RowAt(20, 39, 3), "[2]");
}

TEST(Menu, CarrierLostWhileChoosing) {
  MenuCall call(3);
  // The line is already dead when the menu starts, so the pass ends the call and no entry is
  // returned.
  call.fixture.CallerHangsUp();
  EXPECT_EQ(call.Pass(""), std::nullopt);
}

}  // namespace
}  // namespace kestra
