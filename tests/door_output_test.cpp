/*
 * Checks the door's output on both of its sides: the bytes the caller receives and the local
 * screen with its status rows. The graphics code chosen in CallSetup selects the emulation ("1"
 * ANSI, "2" AVATAR, "0" ASCII), and Prepare must apply it before Start opens the line and clears
 * the screen. The colour, cursor and clear calls then depend on that emulation and on the
 * attribute and cursor position kept in door.screen. The later tests cover start-up itself and
 * ReturnToBbs, which ends the call and so runs inside RunToEnd.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/door_fixture.h"

namespace kestra {
namespace {

using testing::CallSetup;
using testing::DoorFixture;

// A std::string rather than a char pointer, so that + joins it to the literals that follow.
const std::string kEsc = "\x1b";

// Lets control bytes and values above 127 be written as numbers; the cast narrows each to one
// char, so 0x9f becomes the single byte \x9f.
std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text.push_back(static_cast<char>(v));
  return text;
}

struct OutputCase {
  const char* name;
  const char* graphics;
  int startAttribute;  // the local screen's attribute before the call; -1 as left by start-up
  std::function<void(Door&)> call;
  std::string expected;
};

// Each case runs one call on a fresh door and compares all the bytes it sends, so a redundant code
// fails as surely as a missing one.
TEST(DoorOutput, SendsEachEmulationsBytes) {
  // ANSI sends only what differs from the current attribute. Attribute 30 is 14 on 1; going to 7
  // on 1 must drop the bright bit, which is done with a reset, and because a reset also loses the
  // background, 44 is sent again although it did not change. The PC and ANSI colour numbers swap
  // red and blue, so background 4 is sent as 41 and background 1 as 44. AVATAR sends the whole
  // attribute in one byte: 15 on 9 is 9 * 16 + 15 = 0x9f.
  const OutputCase cases[] = {
      {.name = "ansi bright foreground",
       .graphics = "1",
       .startAttribute = 7,
       .call = [](Door& d) { DoorColour(d, 15, 0); },
       .expected = kEsc + "[1m" + kEsc + "[37m"},
      {.name = "ansi reset resends background",
       .graphics = "1",
       .startAttribute = 30,
       .call = [](Door& d) { DoorColour(d, 7, 1); },
       .expected = kEsc + "[0m" + kEsc + "[37m" + kEsc + "[44m"},
      {.name = "ansi background only",
       .graphics = "1",
       .startAttribute = 7,
       .call = [](Door& d) { DoorColour(d, 7, 4); },
       .expected = kEsc + "[41m"},
      {.name = "ansi same colour twice",
       .graphics = "1",
       .startAttribute = 7,
       .call =
           [](Door& d) {
             // Colour 10 is 8 + 2, so the first call sends bright and then green (32). The second
             // finds the attribute already at 10 and sends nothing.
             DoorColour(d, 10, 0);
             DoorColour(d, 10, 0);
           },
       .expected = kEsc + "[1m" + kEsc + "[32m"},
      {.name = "ansi unchanged colour",
       .graphics = "1",
       .startAttribute = 7,
       .call = [](Door& d) { DoorColour(d, 7, 0); },
       .expected = ""},
      {.name = "ansi bright to bright",
       .graphics = "1",
       .startAttribute = 14,
       .call = [](Door& d) { DoorColour(d, 10, 0); },
       .expected = kEsc + "[32m"},
      {.name = "avatar colour",
       .graphics = "2",
       .startAttribute = 7,
       .call =
           [](Door& d) {
             // The repeat is suppressed for AVATAR too, so the three-byte sequence appears once.
             DoorColour(d, 10, 0);
             DoorColour(d, 10, 0);
           },
       .expected = Bytes({22, 1, 10})},
      {.name = "avatar blink background",
       .graphics = "2",
       .startAttribute = 7,
       .call = [](Door& d) { DoorColour(d, 15, 9); },
       .expected = Bytes({22, 1, 0x9f})},
      {.name = "ascii colour",
       .graphics = "0",
       .startAttribute = 7,
       .call = [](Door& d) { DoorColour(d, 14, 1); },
       .expected = ""},
      {.name = "avatar locate",
       .graphics = "2",
       .startAttribute = -1,
       .call = [](Door& d) { DoorLocate(d, 1, 1); },
       .expected = Bytes({22, 8, 1, 1})},
      {.name = "ansi locate",
       .graphics = "1",
       .startAttribute = -1,
       .call = [](Door& d) { DoorLocate(d, 12, 40); },
       .expected = kEsc + "[12;40H"},
      {.name = "ascii locate pushes forward",
       .graphics = "0",
       .startAttribute = -1,
       .call =
           [](Door& d) {
             // Plain ASCII has no cursor addressing, so the move is made of ordinary characters.
             // The two line ends leave the cursor at row 3, column 1; reaching row 5, column 10
             // takes two more line ends and nine spaces.
             DoorPrint(d, "\r\n\r\n");
             DoorLocate(d, 5, 10);
           },
       .expected = "\r\n\r\n\r\n\r\n" + std::string(9, ' ')},
      {.name = "ascii locate never moves back",
       .graphics = "0",
       .startAttribute = -1,
       .call =
           [](Door& d) {
             // Leaves the cursor at row 5, column 20. Column 10 lies behind it, so the first move
             // sends nothing. In the second, row 2 is behind and is ignored, but column 30 is
             // ahead and gets ten spaces.
             DoorPrint(d, "\r\n\r\n\r\n\r\n" + std::string(19, 'x'));
             DoorLocate(d, 5, 10);
             DoorLocate(d, 2, 30);
           },
       .expected = "\r\n\r\n\r\n\r\n" + std::string(19, 'x') + std::string(10, ' ')},
      {.name = "ansi clear screen",
       .graphics = "1",
       .startAttribute = -1,
       .call = [](Door& d) { DoorClearScreen(d); },
       .expected = kEsc + "[0m" + kEsc + "[2J" + kEsc + "[H"},
      {.name = "avatar clear screen",
       .graphics = "2",
       .startAttribute = -1,
       .call = [](Door& d) { DoorClearScreen(d); },
       .expected = "\f"},
      {.name = "ascii clear screen",
       .graphics = "0",
       .startAttribute = -1,
       .call = [](Door& d) { DoorClearScreen(d); },
       .expected = "\f"},
      {.name = "new line none",
       .graphics = "1",
       .startAttribute = -1,
       .call = [](Door& d) { DoorNewLine(d, 0); },
       .expected = ""},
      {.name = "new lines",
       .graphics = "1",
       .startAttribute = -1,
       .call = [](Door& d) { DoorNewLine(d, 2); },
       .expected = "\r\n\r\n"},
      {.name = "backspace negative",
       .graphics = "1",
       .startAttribute = -1,
       .call = [](Door& d) { DoorBackspace(d, -1); },
       .expected = ""},
      {.name = "backspaces",
       .graphics = "1",
       .startAttribute = -1,
       .call = [](Door& d) { DoorBackspace(d, 2); },
       .expected = "\b \b\b \b"},
      {.name = "empty print",
       .graphics = "1",
       .startAttribute = -1,
       .call = [](Door& d) { DoorPrint(d, ""); },
       .expected = ""},
      {.name = "empty print line",
       .graphics = "1",
       .startAttribute = -1,
       .call = [](Door& d) { DoorPrintLine(d, ""); },
       .expected = "\r\n"},
      {.name = "cp437 passes untouched",
       .graphics = "0",
       .startAttribute = -1,
       .call = [](Door& d) { DoorPrintLine(d, "\xc9\xcd\xbb\xff"); },
       .expected = "\xc9\xcd\xbb\xff\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    CallSetup setup;
    setup.graphicsCode = c.graphics;
    fixture.Prepare(setup);
    fixture.Start();
    // Start clears the screen and leaves an attribute of its own, so the starting colour has to be
    // set after it. Writing the field directly sends the caller nothing.
    if (c.startAttribute >= 0) fixture.door->screen.attribute = c.startAttribute;
    c.call(*fixture.door);
    EXPECT_EQ(fixture.CallerReceives(), c.expected);
  }
}

// The local attribute is background * 16 + foreground: 14 on 1 gives 0x1e and 12 on 3 gives 0x3c.
// An ASCII caller can't be sent colour, so the local screen keeps the 3 left by the form feed at
// start-up.
TEST(DoorOutput, ColourFollowsTheLocalScreen) {
  struct Case {
    const char* name;
    const char* graphics;
    int foreground, background;
    int attribute;  // the local attribute afterwards
  } cases[] = {
      {.name = "ansi", .graphics = "1", .foreground = 14, .background = 1, .attribute = 0x1e},
      {.name = "avatar", .graphics = "2", .foreground = 12, .background = 3, .attribute = 0x3c},
      {.name = "ascii keeps the attribute",
       .graphics = "0",
       .foreground = 14,
       .background = 1,
       .attribute = 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    CallSetup setup;
    setup.graphicsCode = c.graphics;
    fixture.Prepare(setup);
    fixture.Start();
    DoorColour(*fixture.door, c.foreground, c.background);
    EXPECT_EQ(fixture.door->screen.attribute, c.attribute);
  }
}

// The line ends and spaces that stand in for a cursor move must also move the local cursor, or the
// next DoorLocate would measure from the wrong place.
TEST(DoorOutput, AsciiLocateLeavesCursorAtTarget) {
  DoorFixture fixture;
  CallSetup setup;
  setup.graphicsCode = "0";
  fixture.Prepare(setup);
  fixture.Start();
  DoorPrint(*fixture.door, "\r\n\r\n");
  DoorLocate(*fixture.door, 5, 10);
  EXPECT_EQ(fixture.door->screen.row, 5);
  EXPECT_EQ(fixture.door->screen.column, 10);
}

TEST(DoorOutput, PrintShowsLocallyAndPlacesCursor) {
  DoorFixture fixture;
  fixture.Start();
  DoorPrint(*fixture.door, "Welcome");
  // Reads one column more than the seven letters, to show that the cell under the cursor at column
  // 8 is still blank.
  EXPECT_EQ(fixture.RowAt(1, 1, 8), "Welcome ");
  EXPECT_EQ(fixture.machine.Video().cursorRow, 1);
  EXPECT_EQ(fixture.machine.Video().cursorColumn, 8);
}

TEST(DoorOutput, ClearScreenKeepsStatusRows) {
  struct Case {
    const char* graphics;
    int attribute;  // the attribute a clear leaves: a form feed clears in cyan
  } cases[] = {{"1", 7}, {"2", 3}, {"0", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graphics);
    DoorFixture fixture;
    CallSetup setup;
    setup.graphicsCode = c.graphics;
    fixture.Prepare(setup);
    fixture.Start();
    DoorPrint(*fixture.door, "text on the door's screen");
    // A notice on the status rows is replaced by the full status line.
    fixture.machine.WriteToVideo(std::string(80, 'x'), 24, 1, 7);
    // Puts a notice on the status rows, so the checks on rows 24 and 25 can pass only if the clear
    // redraws them.
    StatusMessage(*fixture.door, "Hanging Up...");
    DoorClearScreen(*fixture.door);
    EXPECT_EQ(fixture.Row(1), std::string(80, ' '));
    EXPECT_EQ(fixture.Row(24), fixture.messages[kMsgStatusTemplate]);
    // The cell shows the colour the screen was cleared in; the next check covers the attribute
    // that later output will use. They are separate state and must agree.
    EXPECT_EQ(fixture.machine.Video().At(1, 1).attribute, c.attribute);
    EXPECT_EQ(fixture.door->screen.attribute, c.attribute);
    EXPECT_EQ(fixture.RowAt(25, 2, 10), "Sam Caller");
    // 78 is 4 * 16 + 14, the value of kOptStatusColour, so the status row keeps its own colour
    // whatever the clear leaves above it.
    EXPECT_EQ(fixture.machine.Video().At(25, 1).attribute, 78);
  }
}

TEST(DoorOutput, TextHelpers) {
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(-5), "-5");
  EXPECT_EQ(NumberText(2700), "2700");
  // A named variable because ProperName changes its argument in place as well as returning it. The
  // sample has a space, hyphen, full stop and apostrophe, each of which makes the next letter a
  // capital; the other letters become small.
  std::string name = "ABC dEF-GHI.JKL o'PQR";
  EXPECT_EQ(ProperName(name), "Abc Def-Ghi.Jkl O'Pqr");
  EXPECT_EQ(name, "Abc Def-Ghi.Jkl O'Pqr");
  std::string empty;
  EXPECT_EQ(ProperName(empty), "");
}

// --- start-up ---

TEST(DoorStartUp, ChoosesLineAndEmulation) {
  // Port "0" and a port that is not a number both give a local call, which sends nothing at start.
  // An empty graphics code counts as ASCII.
  struct Case {
    const char* name;
    const char* port;
    const char* graphics;
    // Returned by Start and also kept in the door: -1 for a local call, 1 for a call on a port
    // without a fossil driver.
    int lineMode;
    bool local;
    int graphicsMode;
    std::string sentAtStart;
  } cases[] = {
      {.name = "local call",
       .port = "0",
       .graphics = "1",
       .lineMode = -1,
       .local = true,
       .graphicsMode = 1,
       .sentAtStart = ""},
      {.name = "second port, no fossil",
       .port = "2",
       .graphics = "1",
       .lineMode = 1,
       .local = false,
       .graphicsMode = 1,
       .sentAtStart = kEsc + "[0m" + kEsc + "[2J" + kEsc + "[H"},
      {.name = "avatar caller",
       .port = "1",
       .graphics = "2",
       .lineMode = 1,
       .local = false,
       .graphicsMode = 2,
       .sentAtStart = "\f"},
      {.name = "ascii caller",
       .port = "1",
       .graphics = "0",
       .lineMode = 1,
       .local = false,
       .graphicsMode = 0,
       .sentAtStart = "\f"},
      {.name = "empty graphics is ascii",
       .port = "1",
       .graphics = "",
       .lineMode = 1,
       .local = false,
       .graphicsMode = 0,
       .sentAtStart = "\f"},
      {.name = "port not a number is local",
       .port = "COM",
       .graphics = "1",
       .lineMode = -1,
       .local = true,
       .graphicsMode = 1,
       .sentAtStart = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    CallSetup setup;
    setup.commPort = c.port;
    setup.graphicsCode = c.graphics;
    fixture.Prepare(setup);
    // Passing true keeps the start-up bytes for CallerReceives to return. After a plain Start()
    // the caller's side begins empty, so the other tests see only what their own calls send.
    EXPECT_EQ(fixture.Start(true), c.lineMode);
    EXPECT_EQ(fixture.door->lineMode, c.lineMode);
    EXPECT_EQ(fixture.door->local, c.local);
    EXPECT_EQ(fixture.door->graphicsMode, c.graphicsMode);
    EXPECT_EQ(fixture.CallerReceives(), c.sentAtStart);
    EXPECT_EQ(fixture.RowAt(25, 42, 10), c.local ? "Local Mode" : "38400 Baud");
    // The ten columns just after the speed, where the driver note would stand.
    EXPECT_EQ(fixture.RowAt(25, 52, 10), std::string(10, ' ')) << "no \" (Fossil)\"";
  }
}

TEST(DoorStartUp, KeepsItsOwnTables) {
  DoorFixture fixture;
  fixture.Prepare();
  // Changed between Prepare and Start, so the door does see it: 45 minutes become 45 * 60 = 2700
  // seconds.
  fixture.messages[kMsgMinutesLeft] = "45";
  fixture.Start();
  EXPECT_EQ(fixture.door->clock.allowedSeconds, 2700);
  // From here on the caller's tables change but the door's must not, since Start gave it copies of
  // both.
  fixture.messages[kMsgHangingUp] = "changed";
  fixture.options[kOptStatusColour] = 7;
  EXPECT_EQ(fixture.door->messages[kMsgHangingUp], "Hanging Up...");
  EXPECT_EQ(fixture.door->options[kOptStatusColour], 78);
  EXPECT_EQ(fixture.door->inactivityTimeout, 120);
}

TEST(DoorStartUp, ClearsTheDoorsScreenAndDrawsStatusRows) {
  DoorFixture fixture;
  // Written before Start, so blank rows afterwards prove that start-up cleared them and did not
  // merely find them empty.
  fixture.machine.WriteToVideo("left over from the BBS", 10, 1, 7);
  fixture.Start();
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(fixture.Row(row), std::string(80, ' ')) << row;
  EXPECT_EQ(fixture.Row(24), fixture.messages[kMsgStatusTemplate]);
  EXPECT_EQ(fixture.RowAt(25, 2, 10), "Sam Caller");
  EXPECT_EQ(fixture.RowAt(25, 72, 9), " 60 min. ");
  EXPECT_EQ(fixture.door->screen.row, 1);
  EXPECT_EQ(fixture.door->screen.column, 1);
}

TEST(DoorStartUp, SysopsExitKeyEndsTheCallBeforeTheScreenIsCleared) {
  DoorFixture fixture;
  fixture.machine.PushAltKey(45);  // Alt+X, typed while the door was loading
  // Start itself is wrapped, because the waiting hot key ends the call from inside start-up and
  // Start never returns to the test.
  EXPECT_EQ(fixture.RunToEnd([&] { fixture.Start(true); }), 0);
  // The reset comes from the return to the BBS. The clear would have added ESC[2J and ESC[H, so
  // their absence shows that the key was polled first.
  EXPECT_EQ(fixture.CallerReceives(), kEsc + "[0m") << "only the colour reset, no clear";
  EXPECT_EQ(fixture.RowAt(25, 29, 21), "  Returning to BBS...");
}

TEST(DoorStartUp, LocalCallStillShowsOutput) {
  DoorFixture fixture;
  CallSetup setup;
  setup.commPort = "0";
  fixture.Prepare(setup);
  fixture.Start();
  // With no line open the text goes to the local screen alone.
  DoorPrintLine(*fixture.door, "Hello, sysop");
  EXPECT_EQ(fixture.RowAt(1, 1, 12), "Hello, sysop");
  EXPECT_EQ(fixture.CallerReceives(), "");
}

// --- return to the BBS ---

TEST(ReturnToTheBbs, ResetsColoursTellsSysopAndClosesLine) {
  // An AVATAR caller is sent the ANSI reset too, while an ASCII caller gets no bytes at all.
  struct Case {
    const char* graphics;
    std::string sent;
  } cases[] = {{"1", kEsc + "[0m"}, {"2", kEsc + "[0m"}, {"0", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graphics);
    DoorFixture fixture;
    CallSetup setup;
    setup.graphicsCode = c.graphics;
    fixture.Prepare(setup);
    fixture.Start();
    // Moves away from the default colour, so the reset has something to undo.
    DoorColour(*fixture.door, 14, 1);
    // Discards the bytes of that colour change, so the later comparison sees only what ReturnToBbs
    // sends.
    fixture.CallerReceives();
    EXPECT_EQ(fixture.RunToEnd([&] { ReturnToBbs(*fixture.door); }), 0);
    EXPECT_EQ(fixture.CallerReceives(), c.sent);
    EXPECT_TRUE(fixture.CallerSeesEnd());
    EXPECT_EQ(fixture.RowAt(25, 29, 21), "  Returning to BBS...");
    // Columns 1 to 28, just left of the message, held the caller's name; the notice must replace
    // the status line and not merely overlay part of it.
    EXPECT_EQ(fixture.RowAt(25, 1, 28), std::string(28, ' '));
    // No reset is made for ASCII, so the return to attribute 7 is expected only from the other
    // two.
    if (c.graphics[0] != '0') {
      EXPECT_EQ(fixture.door->screen.attribute, 7);
    }
  }
}

TEST(ReturnToTheBbs, LocalCallLeavesAnEmptyScreen) {
  DoorFixture fixture;
  CallSetup setup;
  setup.commPort = "0";
  fixture.Prepare(setup);
  fixture.Start();
  DoorPrintLine(*fixture.door, "Goodbye");
  EXPECT_EQ(fixture.RunToEnd([&] { ReturnToBbs(*fixture.door); }), 0);
  // All 25 rows, status rows included. A call on a line instead leaves the return message on row
  // 25.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(fixture.Row(row), std::string(80, ' ')) << row;
  EXPECT_EQ(fixture.machine.Video().cursorRow, 1);
  EXPECT_EQ(fixture.machine.Video().cursorColumn, 1);
  EXPECT_EQ(fixture.CallerReceives(), "");
}

}  // namespace
}  // namespace kestra
