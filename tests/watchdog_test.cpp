/*
 * Checks the limits that end a call: the time allowance, the caller's inactivity, and the hang-up
 * both lead to. The tests run on the fixture's simulated machine: they move its clock by door
 * seconds, let the door notice through StatusTick, a print or a key wait, then compare the screen
 * rows and the bytes the caller got. Moving the clock shows nothing until one of those calls is
 * made. Code expected to end the door runs inside RunToEnd, which gives the exit code, or nullopt
 * if the code simply returned. Settings that differ from the default go through Prepare before
 * Start.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/door_fixture.h"

namespace kestra {
namespace {

using testing::CallSetup;
using testing::DoorFixture;

constexpr int kAltEquals = 131;

// Compared as a whole, bell and blank lines included, so a second warning or any stray output
// fails the test as well.
const std::string kWarning =
    "\x07\r\n\r\n**** Warning: Less than 2 minutes remaining this call.\r\n\r\n";
// Just the text, without the bell and line ends around it, so that it can be searched for in what
// has arrived so far.
const std::string kInactivityWarning = "**** Warning - User inactivity timeout in 30 seconds.";

// A 60-minute call (3600 seconds allowed) with its clock started one second
// before the door second of start-up: advancing to `left` means moving on
// 3599 - left door seconds.
void MoveToSecondsLeft(DoorFixture& fixture, int left) {
  // Start second and allowance are read anew at each call, which keeps the sum right after a
  // minute has been added. With 3600 allowed and 1 second gone, moving to 3541 left advances 3600
  // - 3541 - 1 = 58. The target must not be above what is left now, or the step would be negative.
  const std::int32_t elapsed = CurrentDoorSecond(*fixture.door) - fixture.door->clock.startSecond;
  fixture.machine.AdvanceDoorSeconds(fixture.door->clock.allowedSeconds - left - elapsed);
}

// The field shows the whole minutes left plus one: 3540 seconds are 59 minutes and show 60, 3539
// are 58 and show 59. The rows run downwards because the clock is only moved forward.
TEST(CallClock, FieldShowsMinutesStarted) {
  struct Case {
    int left;
    const char* field;
  } cases[] = {{3599, " 60 min. "}, {3541, " 60 min. "}, {3540, " 60 min. "}, {3539, " 59 min. "},
               {61, " 2 min. "},    {60, " 2 min. "},    {59, " 1 min. "},    {1, " 1 min. "}};
  DoorFixture fixture;
  fixture.Start();
  EXPECT_EQ(fixture.RowAt(25, 72, 9), " 60 min. ") << "right after start-up";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    MoveToSecondsLeft(fixture, c.left);
    StatusTick(*fixture.door, 0);
    const std::string field = c.field;
    // The width comes from the expected text, since a one-digit field is a column shorter than a
    // two-digit one.
    EXPECT_EQ(fixture.RowAt(25, 72, static_cast<int>(field.size())), field);
  }
}

// One second left still gives no more than the warning; the call ends on the tick that finds zero.
TEST(CallClock, EndsAtExactlyZeroLeft) {
  DoorFixture fixture;
  fixture.Start();
  MoveToSecondsLeft(fixture, 1);
  StatusTick(*fixture.door, 0);
  // Reading also takes the warning out of the way, so the next comparison sees only what the
  // ending sent.
  EXPECT_EQ(fixture.CallerReceives(), kWarning);
  MoveToSecondsLeft(fixture, 0);
  EXPECT_EQ(fixture.RunToEnd([&] { StatusTick(*fixture.door, 0); }), 0);
  EXPECT_EQ(fixture.CallerReceives(),
            "\x07\r\n\r\n**** Time Limit Exceeded. Call Back Tomorrow ****\r\n\r\n");
  EXPECT_TRUE(fixture.CallerSeesEnd()) << "hung up";
  EXPECT_EQ(fixture.RowAt(24, 70, 10), "Exceeded  ");
  EXPECT_EQ(fixture.machine.Video().At(24, 70).attribute, 78);
  ASSERT_EQ(fixture.machine.waits.size(), 1u);
  EXPECT_EQ(fixture.machine.waits[0].ticks, 0) << "DTR low for option 1 ticks";
  // Row 25 as it stood during the pause; by the end of the run it has been overwritten. The substr
  // offset counts from 0 while RowAt counts columns from 1, so 32 here is column 33.
  EXPECT_EQ(fixture.machine.waits[0].row25.substr(32, 13), "Hanging Up...");
  EXPECT_EQ(fixture.RowAt(25, 29, 21), "  Returning to BBS...");
}

// No StatusTick here: DoorPrint looks at the clock itself, so a door that prints without waiting
// for keys can't outlast its time. The flag shows that control doesn't come back to the caller of
// DoorPrint.
TEST(CallClock, PrintingAloneEndsTheCall) {
  DoorFixture fixture;
  fixture.Start();
  MoveToSecondsLeft(fixture, 0);
  bool returned = false;
  EXPECT_EQ(fixture.RunToEnd([&] {
    DoorPrint(*fixture.door, "x");
    returned = true;
  }),
            0);
  EXPECT_FALSE(returned);
}

TEST(CallClock, MinutesThatAreNotANumberEndTheCallAtOnce) {
  DoorFixture fixture;
  CallSetup setup;
  setup.minutesLeft = "none";
  fixture.Prepare(setup);
  // The call ends during start-up, so Start itself has to run inside RunToEnd.
  EXPECT_EQ(fixture.RunToEnd([&] { fixture.Start(); }), 0);
  EXPECT_EQ(fixture.RowAt(24, 70, 10), "Exceeded  ");
}

// The allowance in seconds must fit the clock's 32 bits: minutes beyond that
// are the most it holds, fewer than none are none.
TEST(CallClock, MinutesAreClampedToWhatTheClockHolds) {
  // 35791394 minutes are 2147483640 seconds, the last whole minute below the 32-bit limit of
  // 2147483647. One more would make 2147483700, and the third value doesn't fit 32 bits even as
  // minutes.
  struct Case {
    const char* minutes;
    std::int32_t allowed;  // seconds
  } cases[] = {{"35791394", kMostSecondsAllowed},
               {"35791395", kMostSecondsAllowed},
               {"99999999999", kMostSecondsAllowed},
               {"-5", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    DoorFixture fixture;
    CallSetup setup;
    setup.minutesLeft = c.minutes;
    fixture.Prepare(setup);
    if (c.allowed == 0) {
      EXPECT_EQ(fixture.RunToEnd([&] { fixture.Start(); }), 0);
      EXPECT_EQ(fixture.RowAt(24, 70, 10), "Exceeded  ");
      continue;
    }
    fixture.Start();
    EXPECT_EQ(fixture.door->clock.allowedSeconds, c.allowed);
    // A day later, past midnight, the call still runs with the time it had.
    fixture.machine.AdvanceDoorSeconds(kDoorSecondsPerDay - 10);
    EXPECT_EQ(fixture.RunToEnd([&] { StatusTick(*fixture.door, 0); }), std::nullopt);
    // The clock started one second before start-up, so day - 10 seconds later day - 9 have passed,
    // which leaves the allowance - day + 9.
    EXPECT_EQ(SecondsLeft(*fixture.door), c.allowed - kDoorSecondsPerDay + 9);
  }
}

// The warning comes below 120 seconds, not at 120, and once. Adding a minute arms it again even
// when the call stays under the threshold: at 30 seconds the key makes 90, and the tick at 89
// warns a second time. From 100 the key makes 160, so the next warning waits for 119.
TEST(CallClock, TwoMinuteWarningOnceThenAgainAfterAltEquals) {
  struct Step {
    int left;        // move the clock to this many seconds left, then tick
    bool addMinute;  // the sysop presses Alt+equals after the tick
    bool warned;     // the tick sent the warning
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"once",
       {{121, false, false},
        {120, false, false},
        {119, false, true},
        {100, false, false},
        {5, false, false}}},
      {"again below the threshold", {{119, false, true}, {30, true, false}, {89, false, true}}},
      {"added minute lifts it above",
       {{100, true, true}, {160, false, false}, {120, false, false}, {119, false, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    fixture.Start();
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.left);
      MoveToSecondsLeft(fixture, step.left);
      StatusTick(*fixture.door, 0);
      // Takes the bytes of this step out, so the next step is judged by its own output alone.
      EXPECT_EQ(fixture.CallerReceives(), step.warned ? kWarning : "");
      if (step.addMinute) {
        fixture.machine.PushAltKey(kAltEquals);
        // Handled at once, so the extra minute is on the clock before the next step works out how
        // far to move.
        PollLocalKeys(*fixture.door);
      }
    }
  }
}

// A two-minute call has 119 seconds left at start-up and is warned straight away. The added minute
// makes 179; five seconds later 174 show as 3 minutes without a warning, and 60 seconds after that
// 114 bring it back. In the midnight case the clock's start, one second before start-up, reaches
// back into the day before.
TEST(CallClock, MinuteAddedEarlyInTheCallKeepsTheCaller) {
  struct Case {
    const char* name;
    int hours, minutes, seconds;
  } cases[] = {{.name = "midday", .hours = 12, .minutes = 0, .seconds = 0},
               {.name = "first minute after midnight", .hours = 0, .minutes = 0, .seconds = 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    fixture.machine.SetTimeOfDay(c.hours, c.minutes, c.seconds);
    CallSetup setup;
    setup.minutesLeft = "2";
    fixture.Prepare(setup);
    fixture.Start(true);
    EXPECT_NE(fixture.CallerReceives().find(kWarning), std::string::npos);
    fixture.machine.PushAltKey(kAltEquals);
    PollLocalKeys(*fixture.door);
    fixture.machine.AdvanceDoorSeconds(5);
    EXPECT_EQ(fixture.RunToEnd([&] { StatusTick(*fixture.door, 0); }), std::nullopt);
    EXPECT_EQ(fixture.RowAt(25, 72, 8), " 3 min. ");
    EXPECT_EQ(fixture.CallerReceives(), "") << "still more than two minutes left";
    fixture.machine.AdvanceDoorSeconds(60);
    StatusTick(*fixture.door, 0);
    EXPECT_EQ(fixture.CallerReceives(), kWarning) << "re-armed by the added minute";
  }
}

TEST(CallClock, RunsThroughMidnight) {
  DoorFixture fixture;
  fixture.machine.SetTimeOfDay(23, 50, 0);
  fixture.Start();
  fixture.machine.AdvanceDoorSeconds(1830);
  // Guards the test itself: less than an hour's ticks on the clock proves it wrapped. 23:50 plus
  // 1830 seconds is 00:20:30, with 1831 seconds used and 1769 left, shown as 30 minutes.
  ASSERT_LT(fixture.machine.TickCount(), 18 * 3600) << "the BIOS clock has started again";
  StatusTick(*fixture.door, 0);
  EXPECT_EQ(fixture.RowAt(25, 72, 9), " 30 min. ");
}

TEST(CallClock, HiddenStatusLineStillWarnsAndEnds) {
  DoorFixture fixture;
  fixture.Prepare();
  // Set before Start, so row 25 is blank from start-up on. Hiding the line must stop the drawing
  // but not the watch on the clock.
  fixture.options[kOptStatusShown] = 0;
  fixture.Start();
  EXPECT_EQ(fixture.Row(25), std::string(80, ' '));
  EXPECT_EQ(fixture.machine.Video().At(25, 72).attribute, 7);
  MoveToSecondsLeft(fixture, 100);
  StatusTick(*fixture.door, 0);
  EXPECT_EQ(fixture.CallerReceives(), kWarning);
  EXPECT_EQ(fixture.Row(25), std::string(80, ' '));
  MoveToSecondsLeft(fixture, 0);
  EXPECT_EQ(fixture.RunToEnd([&] { StatusTick(*fixture.door, 0); }), 0);
  EXPECT_EQ(fixture.RowAt(25, 29, 21), "  Returning to BBS...");
}

// Watches the caller's side on every idle pass of a key wait, one door second
// a pass, and notes how long after the wait began the inactivity warning had
// arrived.
struct IdleCaller {
  // Aligning first makes the wait begin on the edge of a door second, so the counts come out the
  // same each run. The hook keeps this and the fixture by reference: the object must not be moved
  // and has to outlive the waits run with it.
  explicit IdleCaller(DoorFixture& f) : fixture(f) {
    fixture.AlignToDoorSecond();
    BeginWait();
    fixture.machine.onIdle = [this](TestMachine& m) {
      received += fixture.CallerReceives(0);
      const int idle = m.DoorSecond() - waitStart;
      // Only the first sighting is noted; the text stays in received, so without the first test a
      // later pass would overwrite the time.
      if (warnedAfter < 0 && received.find(kInactivityWarning) != std::string::npos) {
        warnedAfter = idle;
      }
      if (idle == keyAfter) fixture.CallerSends("k");
      // Advanced last, so the first pass of a wait counts as second 0 and a key is sent at exactly
      // keyAfter.
      m.AdvanceDoorSeconds(1);
    };
  }
  // Call before each further GetKey. keyAfter is left as it was, so a test that wants a silent
  // second wait resets it to -1 itself, a value the count never reaches.
  void BeginWait() {
    waitStart = fixture.machine.DoorSecond();
    warnedAfter = -1;
    received.clear();
  }
  DoorFixture& fixture;
  int waitStart = 0;
  int warnedAfter = -1;
  int keyAfter = -1;  // the caller types a key this many seconds into the wait
  std::string received;
};

// The warning promises 30 seconds, and the hang-up comes at 121, 30 after the warning at 91. The
// first pause, 54 ticks or about three seconds, comes before the one that drops the line.
TEST(Inactivity, WarnsThenHangsUp) {
  DoorFixture fixture;
  fixture.Start();
  IdleCaller caller(fixture);
  EXPECT_EQ(fixture.RunToEnd([&] { GetKey(*fixture.door); }), 0);
  // The hang-up text is sent after the last idle pass, so the hook hasn't collected it.
  caller.received += fixture.CallerReceives();
  EXPECT_EQ(caller.warnedAfter, 91);
  EXPECT_EQ(fixture.machine.idlePasses, 121) << "hung up in the pass 121 seconds into the wait";
  EXPECT_EQ(caller.received, "\x07\r\n\r\n" + kInactivityWarning +
                                 "\r\n\r\n**** User inactivity timeout, Hanging Up...\r\n");
  EXPECT_TRUE(fixture.CallerSeesEnd());
  ASSERT_EQ(fixture.machine.waits.size(), 2u);
  EXPECT_EQ(fixture.machine.waits[0].ticks, 54);
  EXPECT_EQ(fixture.machine.waits[1].row25.substr(32, 13), "Hanging Up...");
  EXPECT_EQ(fixture.RowAt(25, 29, 21), "  Returning to BBS...");
}

// A count carried over from the first wait would warn about 11 seconds into the second instead of
// 91.
TEST(Inactivity, AKeyStartsTheCountAgain) {
  DoorFixture fixture;
  fixture.Start();
  IdleCaller caller(fixture);
  caller.keyAfter = 80;
  EXPECT_EQ(GetKey(*fixture.door), "k");
  EXPECT_EQ(caller.warnedAfter, -1);
  caller.keyAfter = -1;
  caller.BeginWait();
  EXPECT_EQ(fixture.RunToEnd([&] { GetKey(*fixture.door); }), 0);
  EXPECT_EQ(caller.warnedAfter, 91);
}

// The key at 110 lies between the warning at 91 and the hang-up at 121, leaving 19 more passes in
// which a repeated warning would show up in the exact comparison.
TEST(Inactivity, WarnedOnlyOncePerWait) {
  DoorFixture fixture;
  fixture.Start();
  IdleCaller caller(fixture);
  caller.keyAfter = 110;
  EXPECT_EQ(GetKey(*fixture.door), "k");
  EXPECT_EQ(caller.warnedAfter, 91);
  EXPECT_EQ(caller.received, "\x07\r\n\r\n" + kInactivityWarning + "\r\n");
}

// An idle wait sleeps until the next door second a watch needs: the
// inactivity warning and hang-up, the end of the time limit and the status
// line's next minute still come on their own second, with a handful of
// wake-ups instead of one a tick.
TEST(IdleWait, WakesOnlyWhenAWatchIsDue) {
  struct Case {
    const char* name;
    const char* minutesLeft;
    int endsAfter;  // door seconds into the wait
    bool exceeded;  // else hung up as inactive
    // An upper bound: waking on each tick would take about 18 a second, over 2000 for the inactive
    // caller.
    int mostWakeUps;
  } cases[] = {
      {.name = "inactive caller",
       .minutesLeft = "60",
       .endsAfter = 121,
       .exceeded = false,
       .mostWakeUps = 6},
      {.name = "time runs out first",
       .minutesLeft = "1",
       .endsAfter = 58,
       .exceeded = true,
       .mostWakeUps = 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    CallSetup setup;
    setup.minutesLeft = c.minutesLeft;
    fixture.Prepare(setup);
    fixture.Start();
    fixture.AlignToDoorSecond();
    // Lets an idle wait run for as long as the door asked, so the number of passes measures how
    // well it chose its next wake-up.
    fixture.machine.sleepsUntilDue = true;
    const std::int64_t waitStart = fixture.machine.TotalTicks();
    std::string received;
    EXPECT_EQ(fixture.RunToEnd([&] { GetKey(*fixture.door); }), 0);
    received += fixture.CallerReceives();
    const std::int64_t endedAfter = (fixture.machine.TotalTicks() - waitStart) / 18;
    const int wakeUps = fixture.machine.idlePasses;
    EXPECT_LE(wakeUps, c.mostWakeUps);
    // A request of zero ticks would turn the wait into a busy loop.
    for (std::int32_t ticks : fixture.machine.idleRequests) EXPECT_GT(ticks, 0);
    // The pauses of the way out come after the watch fired.
    std::int32_t pauses = 0;
    for (const auto& wait : fixture.machine.waits) pauses += wait.ticks;
    // Taking the pauses off leaves the moment the watch fired. The one-minute call enters the wait
    // with 58 seconds left, so it runs out well before the warning due at 91.
    EXPECT_EQ((fixture.machine.TotalTicks() - pauses - waitStart) / 18, c.endsAfter);
    // Adding 17 rounds the pauses up to whole seconds: 54 ticks give 3, 55 give 4.
    EXPECT_LE(endedAfter, c.endsAfter + (pauses + 17) / 18);
    if (c.exceeded) {
      EXPECT_EQ(fixture.RowAt(24, 70, 8), "Exceeded");
      EXPECT_EQ(received.find(kInactivityWarning), std::string::npos);
    } else {
      EXPECT_NE(received.find(kInactivityWarning), std::string::npos);
      EXPECT_NE(received.find("**** User inactivity timeout, Hanging Up..."), std::string::npos);
    }
  }
}

// Port 0 is a local call: the message still appears on the status row, but there is no pause for a
// pulse and the caller's end stays open.
TEST(HangUp, PulsesTheLineButNotInALocalCall) {
  struct Case {
    const char* port;
    bool lineDropped;
  } cases[] = {{"1", true}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    DoorFixture fixture;
    CallSetup setup;
    setup.commPort = c.port;
    fixture.Prepare(setup);
    fixture.Start();
    HangUp(*fixture.door);
    EXPECT_EQ(fixture.RowAt(25, 33, 13), "Hanging Up...");
    EXPECT_EQ(fixture.machine.waits.size(), c.lineDropped ? 1u : 0u);
    EXPECT_EQ(fixture.CallerSeesEnd(100), c.lineDropped);
  }
}

}  // namespace
}  // namespace kestra
