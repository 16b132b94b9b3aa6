/*
 * Drives the door's key input from both ends: the caller's side of the line and the sysop's
 * keyboard on a test machine. Keys from either side come out of GetKey as strings. While none
 * waits, the machine's onIdle hook runs, and there a test moves the clock and makes the next event
 * happen. A hang-up or a lost terminal is noticed by polling, so those tests wrap the call in
 * RunToEnd, which gives 0 here when the door ended and no value when the call just returned.
 * Options are changed between Prepare and Start.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/door_fixture.h"

namespace kestra {
namespace {

using testing::CallSetup;
using testing::DoorFixture;

// GetKey waits when nothing is there, so a test must have supplied at least n keys before it asks
// for them here.
std::vector<std::string> Keys(Door& door, int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(GetKey(door));
  return keys;
}

// Escape sequences from the line are not decoded: the three bytes of cursor up stay three keys,
// unlike the sysop's cursor key, which comes as one two-byte key.
TEST(KeyInput, CallerCursorKeyIsThreeKeys) {
  DoorFixture fixture;
  fixture.Start();
  fixture.CallerSends("\x1b[A");
  EXPECT_EQ(Keys(*fixture.door, 3), (std::vector<std::string>{"\x1b", "[", "A"}));
}

// A negative code stands for an extended key and becomes NUL plus the scan code: -72 gives NUL and
// 72, which is 'H'. A positive code is one byte, even above 127. The expected strings need their
// explicit length 2, since a plain literal would end at the NUL.
TEST(KeyInput, LocalKeysAsCodeOrNulAndScanCode) {
  struct Case {
    const char* name;
    int code;  // what the keyboard reports
    std::string key;
  } cases[] = {
      {"letter", 'a', "a"},
      {"enter", 13, "\r"},
      {"up", -72, std::string("\0H", 2)},
      {"delete", -83, std::string("\0S", 2)},
      {"alt released before the poll", -45, std::string("\0-", 2)},
      {"cp437 high byte", 0x9a, "\x9a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    fixture.Start();
    fixture.machine.PushKey(c.code);
    EXPECT_EQ(GetKey(*fixture.door), c.key);
  }
}

// The caller's key was sent first, yet the sysop's comes out first: the keyboard has priority over
// the line, not the order of arrival.
TEST(KeyInput, LocalKeyFirstWhenBothWait) {
  DoorFixture fixture;
  fixture.Start();
  fixture.CallerSends("c");
  fixture.machine.PushKey('s');
  EXPECT_EQ(Keys(*fixture.door, 2), (std::vector<std::string>{"s", "c"}));
}

// On the line a NUL is no prefix as it is for local keys, so the 'x' behind it stays a key of its
// own.
TEST(KeyInput, CallerNulIsAOneByteKey) {
  DoorFixture fixture;
  fixture.Start();
  fixture.CallerSends(std::string("\0x", 2));
  EXPECT_EQ(Keys(*fixture.door, 2), (std::vector<std::string>{std::string(1, '\0'), "x"}));
}

TEST(KeyInput, WaitsIdleUntilTheCallerTypes) {
  DoorFixture fixture;
  fixture.Start();
  // The key is sent during the 40th idle pass and found by the poll right after it, so the count
  // must be exactly 40: one pass more would mean the key was overlooked once.
  int passes = 0;
  fixture.machine.onIdle = [&](TestMachine& m) {
    m.AdvanceTicks(1);
    if (++passes == 40) fixture.CallerSends("k");
  };
  EXPECT_EQ(GetKey(*fixture.door), "k");
  EXPECT_EQ(fixture.machine.idlePasses, 40);
  EXPECT_EQ(fixture.CallerReceives(), "") << "no key is echoed";
}

// What the line delivers before the door first waits for a key, and within
// the line's first second, was typed for the BBS; from then on every key is
// the caller's. The sysop's keys are never held back.
TEST(KeyInput, KeysBeforeTheFirstWaitAndInTheLinesFirstSecondAreDropped) {
  // A second is about 18 ticks, so 6 is a third of it, 17 falls just inside and 20 safely outside.
  const struct {
    const char* name;
    int sentAtTick;  // after the line opened; -1 before the first wait
    bool kept;
  } cases[] = {
      {"before the first wait", -1, false},
      {"a late Enter a third of a second in", 6, false},
      {"just inside the second", 17, false},
      {"after the second", 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    fixture.Start();
    // Other tests send keys right after Start and get them, so the early-key phase is over by
    // then; both flags are cleared to bring it back.
    fixture.door->earlyKeys.waitBegun = false;  // back at the door's start
    fixture.door->earlyKeys.over = false;
    const std::int64_t opened = fixture.machine.TotalTicks();
    if (c.sentAtTick < 0) fixture.CallerSends("\r");
    // With -1 the Enter is already on the line, so the hook must not send a second one.
    bool sent = c.sentAtTick < 0;
    fixture.machine.onIdle = [&](TestMachine& m) {
      if (!sent && m.TotalTicks() - opened >= c.sentAtTick) {
        fixture.CallerSends("\r");
        sent = true;
      }
      // The "x" ends the wait when the Enter was dropped; without it GetKey would idle forever. A
      // kept Enter, sent at tick 20, is returned before tick 40 comes.
      if (m.TotalTicks() - opened == 40) fixture.CallerSends("x");
      m.AdvanceTicks(1);
    };
    EXPECT_EQ(GetKey(*fixture.door), c.kept ? "\r" : "x");
  }
  DoorFixture fixture;
  fixture.Start();
  // The same early state, but with a key from the sysop: it is returned although no wait has begun
  // yet.
  fixture.door->earlyKeys = {};
  fixture.machine.PushKey('s');
  EXPECT_EQ(GetKey(*fixture.door), "s");
}

// The Alt key is consumed without a result, and GetKey goes on to the next key. No keys left shows
// that it was taken off the keyboard, not skipped over.
TEST(KeyInput, AltKeyIsNeverReturned) {
  DoorFixture fixture;
  fixture.Start();
  fixture.machine.PushAltKey(16);  // Alt+Q: no hot key
  fixture.machine.PushKey('q');
  EXPECT_EQ(GetKey(*fixture.door), "q");
  EXPECT_EQ(fixture.machine.KeysLeft(), 0u);
}

TEST(KeyInput, LocalCallNeverReadsTheLine) {
  DoorFixture fixture;
  CallSetup setup;
  // Port "0" makes the call local. The two bytes sent below must still be unread at the end, so
  // neither the checks nor the wait touched the line.
  setup.commPort = "0";
  fixture.Prepare(setup);
  fixture.Start();
  fixture.CallerSends("zz");
  int passes = 0;
  fixture.machine.onIdle = [&](TestMachine& m) {
    m.AdvanceTicks(1);
    if (++passes == 5) m.PushKey('L');
  };
  EXPECT_EQ(KeyWaiting(*fixture.door), 0);
  EXPECT_EQ(ReadKeyNow(*fixture.door), "");
  EXPECT_EQ(GetKey(*fixture.door), "L");
  EXPECT_EQ(fixture.UnreadByDoor(), 2u);
}

// With nothing waiting, ReadKeyNow answers with an empty string where GetKey would idle.
// KeyWaiting reports 1 for a key from either side and leaves it to be read.
TEST(KeyInput, ReadKeyNowNeverBlocks) {
  DoorFixture fixture;
  fixture.Start();
  EXPECT_EQ(ReadKeyNow(*fixture.door), "");
  EXPECT_EQ(KeyWaiting(*fixture.door), 0);
  fixture.CallerSends("r");
  EXPECT_EQ(KeyWaiting(*fixture.door), 1);
  EXPECT_EQ(ReadKeyNow(*fixture.door), "r");
  fixture.machine.PushKey('l');
  EXPECT_EQ(KeyWaiting(*fixture.door), 1);
  EXPECT_EQ(fixture.machine.KeysLeft(), 1u) << "KeyWaiting only peeks";
}

TEST(KeyInput, FlushDiscardsBothSides) {
  DoorFixture fixture;
  fixture.Start();
  fixture.CallerSends("typed ahead");
  fixture.machine.PushText("local");
  // Makes sure there is something to discard, so that the empty result after the flush proves
  // anything. The "n" afterwards shows that only old input is lost and the line still works.
  ASSERT_EQ(KeyWaiting(*fixture.door), 1);
  FlushInput(*fixture.door);
  EXPECT_EQ(fixture.machine.KeysLeft(), 0u);
  EXPECT_EQ(ReadKeyNow(*fixture.door), "");
  fixture.CallerSends("n");
  EXPECT_EQ(GetKey(*fixture.door), "n");
}

TEST(KeyInput, CallerHangingUpEndsTheWait) {
  DoorFixture fixture;
  fixture.Start();
  int passes = 0;
  fixture.machine.onIdle = [&](TestMachine& m) {
    m.AdvanceTicks(1);
    if (++passes == 3) fixture.CallerHangsUp();
  };
  EXPECT_EQ(fixture.RunToEnd([&] { GetKey(*fixture.door); }), 0);
  ASSERT_FALSE(fixture.machine.waits.empty());
  // The last timed pause keeps row 25 as it stood then: the message fills 31 characters from
  // offset 23 for 18 ticks, about a second. Afterwards the row is overwritten with the return
  // notice checked below.
  const auto& pause = fixture.machine.waits.back();
  EXPECT_EQ(pause.ticks, 18);
  EXPECT_EQ(pause.row25.substr(23, 31), "No Carrier, communication lost.");
  EXPECT_EQ(fixture.RowAt(25, 29, 21), "  Returning to BBS...");
}

TEST(KeyInput, CallerGoneDuringOutputEndsAtTheNextPoll) {
  DoorFixture fixture;
  fixture.Start();
  fixture.CallerHangsUp();
  // Output to a caller who has gone is dropped, never blocks.
  for (int i = 0; i < 400; ++i) DoorPrintLine(*fixture.door, std::string(78, '#'));
  EXPECT_EQ(fixture.RunToEnd([&] { GetKey(*fixture.door); }), 0);
  // Printing does not end the door; the first poll inside GetKey does, before a single idle pass.
  EXPECT_EQ(fixture.machine.idlePasses, 0);
  ASSERT_FALSE(fixture.machine.waits.empty());
  EXPECT_EQ(fixture.machine.waits.back().row25.substr(23, 31), "No Carrier, communication lost.");
  EXPECT_EQ(fixture.RowAt(25, 29, 21), "  Returning to BBS...");
}

// The caller is gone before the poll starts, yet the waiting hot key still takes effect: the start
// moves back 60 seconds, and only then does the door end.
TEST(KeyInput, HotKeyOfTheSamePollRunsBeforeTheCarrierExit) {
  DoorFixture fixture;
  fixture.Start();
  fixture.CallerHangsUp();
  const std::int32_t startSecond = fixture.door->clock.startSecond;
  fixture.machine.PushAltKey(130);  // Alt+minus: one minute less
  EXPECT_EQ(fixture.RunToEnd([&] { PollLocalKeys(*fixture.door); }), 0);
  EXPECT_EQ(fixture.door->clock.startSecond, startSecond - 60);
  EXPECT_EQ(fixture.machine.KeysLeft(), 0u);
  EXPECT_EQ(fixture.machine.waits.back().row25.substr(23, 31), "No Carrier, communication lost.");
}

TEST(KeyInput, CarrierIsSampledBeforeTheHotKey) {
  DoorFixture fixture;
  fixture.Start();
  fixture.machine.shell = [&](const std::string&) {
    fixture.CallerHangsUp();
    return 0;
  };
  // The first poll sees the carrier, then runs the shell in which it is lost, and so returns
  // normally. The loss is found by the second poll.
  fixture.machine.PushAltKey(36);  // Alt+J: the caller hangs up during the shell
  EXPECT_EQ(fixture.RunToEnd([&] { PollLocalKeys(*fixture.door); }), std::nullopt)
      << "the carrier was still there when this poll looked";
  EXPECT_EQ(fixture.RunToEnd([&] { PollLocalKeys(*fixture.door); }), 0);
  EXPECT_EQ(fixture.machine.waits.back().row25.substr(23, 31), "No Carrier, communication lost.");
}

TEST(KeyInput, CarrierWatchOffKeepsWaiting) {
  DoorFixture fixture;
  fixture.Prepare();
  // With the watch on, the wait would end at the poll after pass 3. Here it lasts until the
  // sysop's key at pass 10.
  fixture.options[kOptWatchCarrier] = 0;
  fixture.Start();
  int passes = 0;
  fixture.machine.onIdle = [&](TestMachine& m) {
    m.AdvanceTicks(1);
    ++passes;
    if (passes == 3) fixture.CallerHangsUp();
    if (passes == 10) m.PushKey('s');
  };
  EXPECT_EQ(GetKey(*fixture.door), "s");
}

// A local call has no carrier to lose, so the loss of the keyboard takes its place as the reason
// to end.
TEST(KeyInput, ALocalCallEndsWhenTheSysopsTerminalGoes) {
  DoorFixture fixture;
  CallSetup local;
  local.commPort = "0";
  fixture.Prepare(local);
  fixture.Start();
  ASSERT_TRUE(fixture.door->local);
  int passes = 0;
  fixture.machine.onIdle = [&](TestMachine& m) {
    m.AdvanceTicks(1);
    if (++passes == 3) m.keyboardGone = true;
  };
  EXPECT_EQ(fixture.RunToEnd([&] { GetKey(*fixture.door); }), 0);
  EXPECT_EQ(passes, 3) << "ends at the first poll after";
  // As a local call ends: an empty screen, the cursor at the top-left.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(fixture.Row(row), std::string(80, ' ')) << row;
  EXPECT_EQ(fixture.machine.Video().cursorRow, 1);
  EXPECT_EQ(fixture.machine.Video().cursorColumn, 1);
}

TEST(KeyInput, ACallersCallGoesOnWithoutTheSysopsTerminal) {
  DoorFixture fixture;
  fixture.Start();
  // The same flag that ends a local call is ignored while a caller is on the line, whose key at
  // pass 5 is still delivered.
  fixture.machine.keyboardGone = true;
  int passes = 0;
  fixture.machine.onIdle = [&](TestMachine& m) {
    m.AdvanceTicks(1);
    if (++passes == 5) fixture.CallerSends("y");
  };
  EXPECT_EQ(GetKey(*fixture.door), "y");
}

}  // namespace
}  // namespace kestra
