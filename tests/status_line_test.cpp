/*
 * Checks what the door puts on the bottom rows of the screen: status line, messages, clock field
 * and the border to the caller's output. The tests drive a door through DoorFixture, changing
 * options between Prepare and Start where needed, and compare row text and colour attributes with
 * rows built here. Screen columns count from 1 but offsets into the expected strings from 0, so
 * offset 71 is column 72.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/door_fixture.h"

namespace kestra {
namespace {

using testing::CallSetup;
using testing::DoorFixture;

const std::string kBlank(80, ' ');

bool RowInColour(DoorFixture& fixture, int row, int attribute) {
  for (int column = 1; column <= 80; ++column) {
    if (fixture.machine.Video().At(row, column).attribute != attribute) return false;
  }
  return true;
}

// Row 25 as the status line draws it: name, connection, clock field; what
// runs past column 80 of the last row is lost.
std::string BottomRow(const std::string& connection, const std::string& clock) {
  // The clock text " 60 min. " has 9 characters and ends at column 80. " Paused   " has 10, so the
  // row grows to 81 characters and the final substr drops the last blank.
  std::string row = kBlank;
  row.replace(1, 10, "Sam Caller");
  row.replace(41, connection.size(), connection);
  row.replace(71, clock.size(), clock);
  return row.substr(0, 80);
}

TEST(StatusLine, RowsLayout) {
  struct Case {
    const char* name;
    const char* port;
    int lastDoorRow;  // option 6
    int clockRuns;    // option 9
    int templateRow;  // 0: not drawn
    std::string bottom;
  } cases[] = {
      {.name = "caller on the line",
       .port = "1",
       .lastDoorRow = 23,
       .clockRuns = 1,
       .templateRow = 24,
       .bottom = BottomRow("38400 Baud", " 60 min. ")},
      {.name = "local call",
       .port = "0",
       .lastDoorRow = 23,
       .clockRuns = 1,
       .templateRow = 24,
       .bottom = BottomRow("Local Mode", " 60 min. ")},
      {.name = "one status row",
       .port = "1",
       .lastDoorRow = 24,
       .clockRuns = 1,
       .templateRow = 0,
       .bottom = BottomRow("38400 Baud", " 60 min. ")},
      {.name = "three status rows",
       .port = "1",
       .lastDoorRow = 22,
       .clockRuns = 1,
       .templateRow = 23,
       .bottom = BottomRow("38400 Baud", " 60 min. ")},
      {.name = "clock stopped",
       .port = "1",
       .lastDoorRow = 23,
       .clockRuns = 0,
       .templateRow = 24,
       .bottom = BottomRow("38400 Baud", " Paused   ")},
      {.name = "clock in another form",
       .port = "1",
       .lastDoorRow = 23,
       .clockRuns = 2,
       .templateRow = 24,
       .bottom = BottomRow("38400 Baud", " Paused   ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    CallSetup setup;
    setup.commPort = c.port;
    fixture.Prepare(setup);
    fixture.options[kOptLastDoorRow] = static_cast<std::int16_t>(c.lastDoorRow);
    // Minutes are expected only for the value 1; 0 and 2 both show the clock as paused.
    fixture.options[kOptClockRuns] = static_cast<std::int16_t>(c.clockRuns);
    fixture.Start();
    EXPECT_EQ(fixture.Row(25), c.bottom);
    // Rows below option 6 belong to the status line: 22 gives rows 23 to 25, with the template on
    // 23 and row 24 blank.
    for (int row = c.lastDoorRow + 1; row <= 25; ++row) {
      EXPECT_TRUE(RowInColour(fixture, row, 78)) << row;
      if (row < 25) {
        EXPECT_EQ(fixture.Row(row),
                  row == c.templateRow ? fixture.messages[kMsgStatusTemplate] : kBlank)
            << row;
      }
    }
    // With option 6 at 24 the loop above visits row 25 only, so row 24 is checked here.
    if (c.templateRow == 0) {
      EXPECT_EQ(fixture.Row(24), kBlank);
      EXPECT_TRUE(RowInColour(fixture, 24, 7)) << "row 24 is the door's";
    }
  }
}

TEST(StatusLine, HiddenLeavesRowsToTheDoorButShowsMessages) {
  DoorFixture fixture;
  fixture.Prepare();
  fixture.options[kOptStatusShown] = 0;
  fixture.Start();
  // Drawn again by hand, so the option must hold for a later redraw as well as at start-up.
  DrawStatusLine(*fixture.door);
  for (int row : {24, 25}) {
    EXPECT_EQ(fixture.Row(row), kBlank) << row;
    EXPECT_TRUE(RowInColour(fixture, row, 7)) << row;
  }
  StatusMessage(*fixture.door, "Hanging Up...");
  EXPECT_EQ(fixture.RowAt(25, 33, 13), "Hanging Up...");
  EXPECT_TRUE(RowInColour(fixture, 25, 78));
}

TEST(StatusLine, MessagesAreCentredAloneOnRow25) {
  // The expected columns follow (80 - length) / 2, rounded down: 13 characters give 33, and 21,
  // leading blanks included, give 29. Column 0 marks the empty text, which must leave the row
  // blank.
  struct Case {
    std::string text;
    int column;
  } cases[] = {{"Hanging Up...", 33},
               {"  Returning to BBS...", 29},
               {"No Carrier, communication lost.", 24},
               {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DoorFixture fixture;
    fixture.Start();
    StatusMessage(*fixture.door, c.text);
    std::string expected = kBlank;
    if (c.column > 0)
      expected.replace(static_cast<std::size_t>(c.column - 1), c.text.size(), c.text);
    EXPECT_EQ(fixture.Row(25), expected);
    EXPECT_TRUE(RowInColour(fixture, 25, 78));
    EXPECT_EQ(fixture.Row(24), fixture.messages[kMsgStatusTemplate]) << "row 24 untouched";
  }
}

TEST(StatusLine, ClockTickRewritesOnlyItsField) {
  DoorFixture fixture;
  fixture.Start();
  StatusMessage(*fixture.door, "Hanging Up...");
  // Ten of the 60 minutes pass. The tick must show 50 and keep the message, which only the full
  // redraw below replaces.
  fixture.machine.AdvanceDoorSeconds(600);
  StatusTick(*fixture.door, 0);
  std::string expected = kBlank;
  expected.replace(32, 13, "Hanging Up...");
  expected.replace(71, 9, " 50 min. ");
  EXPECT_EQ(fixture.Row(25), expected);
  DrawStatusLine(*fixture.door);
  EXPECT_EQ(fixture.Row(25), BottomRow("38400 Baud", " 50 min. "));
}

// Time used up while the sysop was in the shell shows as no or negative
// minutes for the one tick that ends the call.
TEST(StatusLine, ClockFieldBlankOnlyBeforeMinutesOfZeroAndMore) {
  // The expected minutes are left / 60 + 1: -60 gives 0, -120 gives -1 and -3600 gives -59. A
  // minus sign takes the place of the leading blank.
  struct Case {
    int left;
    const char* field;
  } cases[] = {{-60, " 0 min. "}, {-120, "-1 min. "}, {-3600, "-59 min. "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    DoorFixture fixture;
    fixture.Start();
    StatusMessage(*fixture.door, "");
    DrawClockField(*fixture.door, c.left);
    std::string expected = kBlank;
    expected.replace(71, std::string(c.field).size(), c.field);
    EXPECT_EQ(fixture.Row(25), expected);
  }
}

TEST(StatusLine, DoorOutputNeverReachesTheStatusRows) {
  DoorFixture fixture;
  fixture.Start();
  // Thirty lines are more than the 23 rows above the status rows, so the output has to scroll
  // without moving them.
  for (int i = 0; i < 30; ++i) DoorPrintLine(*fixture.door, "line of caller output");
  EXPECT_EQ(fixture.Row(24), fixture.messages[kMsgStatusTemplate]);
  EXPECT_EQ(fixture.Row(25), BottomRow("38400 Baud", " 60 min. "));
}

}  // namespace
}  // namespace kestra
