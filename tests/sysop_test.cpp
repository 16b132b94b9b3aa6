/*
 * Drives a door call with the sysop's Alt keys and checks what happens to the call, its clock, the
 * caller's line, the local screen and the log. Keys are queued in the fixture's machine and take
 * effect when the door polls or waits for a key, so a test queues first and then runs GetKey,
 * PollLocalKeys or ReadKeyNow. Code that may end the call runs inside RunToEnd, whose optional
 * result has a value only when the call ended. Chats are scripted as Action steps, which ChatRun
 * plays from the machine's idle callback while GetKey is still running. Options are set between
 * Prepare and Start, callbacks before the wait that uses them.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/door_fixture.h"

namespace kestra {
namespace {

using testing::CallSetup;
using testing::DoorFixture;

// PC extended scan codes, which is what PushAltKey takes; ordinary keys go through PushKey as
// character codes instead.
constexpr int kAltX = 45, kAltR = 19, kAltH = 35, kAltJ = 36, kAltC = 46;
constexpr int kAltQ = 16, kAltMinus = 130, kAltEquals = 131;

// The form feed must stay the first character: the emulation test cuts it off with substr(1) to
// build the ANSI opening.
const std::string kChatStart =
    "\f\r\n\r\nSysop Chat Mode Entered...\r\n\r\nHello Sam Caller, this is the Sysop.\r\n\r\n";
const std::string kChatEnd = "\r\n\r\nSysop Chat Mode Ended.\r\n\r\n";
const std::string kShellNotice = "\r\n\r\nThe Sysop has shelled to DOS...\r\n";
const std::string kShellReturned =
    "\r\n\r\nThe Sysop has Returned from DOS, Thanks for Waiting!\r\n\r\n";

// A key that ends the call must do so from inside GetKey; one that is not allowed must vanish
// without reaching the program. Alt+H is expected to work with the option at 0 as well, and it
// alone drops the line.
TEST(HotKeys, ExitKeys) {
  struct Case {
    const char* name;
    int scanCode;
    int exitKeys;  // option 12
    bool ends;
    bool hangsUp;
  } cases[] = {
      {.name = "alt x", .scanCode = kAltX, .exitKeys = 1, .ends = true, .hangsUp = false},
      {.name = "alt r", .scanCode = kAltR, .exitKeys = 1, .ends = true, .hangsUp = false},
      {.name = "alt x not allowed",
       .scanCode = kAltX,
       .exitKeys = 0,
       .ends = false,
       .hangsUp = false},
      {.name = "alt r not allowed",
       .scanCode = kAltR,
       .exitKeys = 0,
       .ends = false,
       .hangsUp = false},
      {.name = "alt h", .scanCode = kAltH, .exitKeys = 1, .ends = true, .hangsUp = true},
      {.name = "alt h always", .scanCode = kAltH, .exitKeys = 0, .ends = true, .hangsUp = true},
      {.name = "other alt key dropped",
       .scanCode = kAltQ,
       .exitKeys = 1,
       .ends = false,
       .hangsUp = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    fixture.Prepare();
    fixture.options[kOptExitKeys] = static_cast<std::int16_t>(c.exitKeys);
    fixture.Start();
    fixture.machine.PushAltKey(c.scanCode);
    // Queued behind the hot key so that GetKey has something to return when the call goes on.
    // Getting "n" also proves that the Alt key before it was swallowed.
    fixture.machine.PushKey('n');
    std::string key;
    const auto ended = fixture.RunToEnd([&] { key = GetKey(*fixture.door); });
    EXPECT_EQ(ended.has_value(), c.ends);
    if (!c.ends) {
      EXPECT_EQ(key, "n");
      // The checks below are about a finished call, so cases that go on stop here.
      continue;
    }
    // The message is gone from row 25 by the time the call has ended, so it is looked for in the
    // copies of that row kept with each wait. Offset 32 is column 33, and the text is 13
    // characters long.
    bool hangUpShown = false;
    for (const auto& wait : fixture.machine.waits) {
      hangUpShown = hangUpShown || wait.row25.substr(32, 13) == "Hanging Up...";
    }
    EXPECT_EQ(hangUpShown, c.hangsUp);
    // A line that is still up takes the colour reset before it is closed.
    EXPECT_EQ(fixture.CallerReceives(), c.hangsUp ? "" : "\x1b[0m");
    // Both ways out must close the caller's side, whether the door hung up or only went back to
    // the BBS.
    EXPECT_TRUE(fixture.CallerSeesEnd());
    EXPECT_EQ(fixture.RowAt(25, 29, 21), "  Returning to BBS...");
  }
}

TEST(HotKeys, TimeKeys) {
  struct Case {
    const char* name;
    int scanCode;
    int timeKeys;   // option 14
    int clockRuns;  // option 9
    int change;     // seconds left afterwards minus before
  } cases[] = {
      {.name = "minus", .scanCode = kAltMinus, .timeKeys = 1, .clockRuns = 1, .change = -60},
      {.name = "equals", .scanCode = kAltEquals, .timeKeys = 1, .clockRuns = 1, .change = 60},
      {.name = "minus not allowed",
       .scanCode = kAltMinus,
       .timeKeys = 0,
       .clockRuns = 1,
       .change = 0},
      {.name = "equals not allowed",
       .scanCode = kAltEquals,
       .timeKeys = 0,
       .clockRuns = 1,
       .change = 0},
      {.name = "clock stopped", .scanCode = kAltEquals, .timeKeys = 1, .clockRuns = 0, .change = 0},
      {.name = "clock in another form",
       .scanCode = kAltMinus,
       .timeKeys = 1,
       .clockRuns = 2,
       .change = -60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    fixture.Prepare();
    fixture.options[kOptTimeKeys] = static_cast<std::int16_t>(c.timeKeys);
    fixture.options[kOptClockRuns] = static_cast<std::int16_t>(c.clockRuns);
    fixture.Start();
    fixture.machine.AdvanceDoorSeconds(600);
    // Works the time out from the clock's own fields: allowance minus seconds used. With 600
    // seconds gone since the start, an allowance of 3600 would leave 3000, and Alt+Minus must make
    // that 2940.
    auto left = [&] {
      const CallClock& clock = fixture.door->clock;
      return clock.allowedSeconds - (CurrentDoorSecond(*fixture.door) - clock.startSecond);
    };
    const int before = left();
    fixture.machine.PushAltKey(c.scanCode);
    // One poll is enough, as no key wait is needed for the time keys. The machine's time is not
    // advanced between the two readings, so the difference comes from the key alone.
    PollLocalKeys(*fixture.door);
    EXPECT_EQ(left() - before, c.change);
    // Holds for the refused cases too: a time key that is not allowed is still taken from the
    // keyboard and not left for the program.
    EXPECT_EQ(fixture.machine.KeysLeft(), 0u);
  }
}

// The time keys stop at the most a call can have, up and down, so the call
// clock's arithmetic never overflows however long the sysop holds a key.
TEST(HotKeys, TimeKeysStopAtTheMostACallCanHave) {
  // A step that would pass the limit is refused whole, not cut short. From 59 below the top, 60
  // more would be one second too many, so nothing changes; from 60 below it lands exactly on the
  // top. Downwards, a start of -kMostSecondsAllowed + 59 less 60 would be one past the bottom,
  // while + 60 less 60 is exactly the bottom.
  struct Case {
    const char* name;
    int scanCode;
    std::int32_t allowed;  // the allowance before the key
    std::int32_t start;    // the start second before the key; 0: a second ago
    int change;            // seconds left afterwards minus before
  } cases[] = {
      {"equals at the top", kAltEquals, kMostSecondsAllowed, 0, 0},
      {"equals just below the top", kAltEquals, kMostSecondsAllowed - 60, 0, 60},
      {"equals less than a minute below", kAltEquals, kMostSecondsAllowed - 59, 0, 0},
      {"minus at the bottom", kAltMinus, kMostSecondsAllowed, -kMostSecondsAllowed + 59, 0},
      {"minus just above the bottom", kAltMinus, kMostSecondsAllowed, -kMostSecondsAllowed + 60,
       -60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    fixture.Start();
    fixture.door->clock.allowedSeconds = c.allowed;
    // Zero in the table stands for "one second ago", so a case cannot ask for a start second of 0
    // itself.
    fixture.door->clock.startSecond = c.start != 0 ? c.start : CurrentDoorSecond(*fixture.door) - 1;
    const std::int32_t before = SecondsLeft(*fixture.door);
    // Cases expecting no change press the key three times, since a held key must not creep past
    // the limit. A case with a change gets a single press below, because its figure is for one
    // minute.
    for (int press = 0; press < 3 && c.change == 0; ++press) {
      fixture.machine.PushAltKey(c.scanCode);
      PollLocalKeys(*fixture.door);
    }
    if (c.change != 0) {
      fixture.machine.PushAltKey(c.scanCode);
      PollLocalKeys(*fixture.door);
    }
    EXPECT_EQ(SecondsLeft(*fixture.door) - before, c.change);
    EXPECT_LE(fixture.door->clock.allowedSeconds, kMostSecondsAllowed);
  }
}

// One step of a chat script, run on an idle pass of the door.
struct Action {
  // ChatRun picks the fields by this value. kSysopAlt and kClock read only codeOrSeconds, kCaller
  // reads only bytes, kBoth reads both, and kHangUp reads neither.
  enum Who { kSysop, kCaller, kBoth, kSysopAlt, kClock, kHangUp } who;
  std::string bytes;  // keys or bytes typed; for kSysopAlt one scan code byte
  // kSysop with empty bytes and kBoth: one key code; kSysopAlt: scan code;
  // kClock: seconds.
  int codeOrSeconds = 0;
};

Action Sysop(std::string keys) {
  return {Action::kSysop, std::move(keys)};
}
Action SysopCode(int code) {
  // The empty text is what makes ChatRun push the number as one key, which lets a script send
  // codes that are not characters, such as -72 for an extended key.
  return {Action::kSysop, "", code};
}
Action Caller(std::string bytes) {
  return {Action::kCaller, std::move(bytes)};
}
Action SysopAlt(int scanCode) {
  return {Action::kSysopAlt, "", scanCode};
}
Action Clock(int seconds) {
  return {Action::kClock, "", seconds};
}
// Both sides type before the door's next pass.
Action Both(std::string callerBytes, int sysopCode) {
  // This has to be one action: two actions would be played on two idle passes, and the door would
  // see one side's key before the other's.
  return {Action::kBoth, std::move(callerBytes), sysopCode};
}
Action CallerHangsUp() {
  return {Action::kHangUp, ""};
}

// Starts a chat with Alt+C from a key wait and plays the script on the idle
// passes; after the script the sysop presses Esc, then 'z' for the key wait.
struct ChatRun {
  // The idle callback keeps a pointer to this object, so the ChatRun must stay where it is and
  // live until the last idle pass. It also replaces any onIdle the test had set before.
  explicit ChatRun(DoorFixture& f, std::vector<Action> actions) : fixture(f) {
    for (auto& a : actions) script.push_back(std::move(a));
    // Two separate steps, so Esc ends the chat on one pass and 'z' arrives on a later one for the
    // key wait to return.
    script.push_back(Sysop("\x1b"));
    script.push_back(Sysop("z"));
    fixture.machine.onIdle = [this](TestMachine& m) {
      // Time moves on even after the script has run out, so a wait that depends on the clock can
      // still finish.
      m.AdvanceTicks(1);
      if (script.empty()) return;
      // Copied before the pop, because pop_front destroys the element.
      const Action a = script.front();
      script.pop_front();
      switch (a.who) {
        case Action::kSysop:
          if (a.bytes.empty()) {
            m.PushKey(a.codeOrSeconds);
          } else {
            m.PushText(a.bytes);
          }
          break;
        case Action::kCaller:
          fixture.CallerSends(a.bytes);
          break;
        case Action::kBoth:
          fixture.CallerSends(a.bytes);
          m.PushKey(a.codeOrSeconds);
          break;
        case Action::kHangUp:
          fixture.CallerHangsUp();
          // Drops the steps still to come, including the closing Esc and 'z', since the call is
          // expected to end without them.
          script.clear();
          break;
        case Action::kSysopAlt:
          m.PushAltKey(a.codeOrSeconds);
          break;
        case Action::kClock:
          m.AdvanceDoorSeconds(a.codeOrSeconds);
          break;
      }
    };
  }
  // The key the wait returned after the chat, or nothing when the call ended.
  std::optional<std::string> Run() {
    // Alt+C is queued before GetKey, so the chat opens, runs and closes inside that one call. What
    // GetKey returns is therefore the first key after the chat.
    fixture.machine.PushAltKey(kAltC);
    std::string key;
    if (fixture.RunToEnd([&] { key = GetKey(*fixture.door); })) return std::nullopt;
    return key;
  }
  // Only a reference: the fixture must outlive the ChatRun, so tests declare it first.
  DoorFixture& fixture;
  std::deque<Action> script;
};

// Graphics code "0" gives a caller who is sent no colour or cursor sequences, which lets tests
// compare the received text byte for byte.
void StartAsciiCall(DoorFixture& fixture) {
  CallSetup setup;
  setup.graphicsCode = "0";
  fixture.Prepare(setup);
  fixture.Start();
}

TEST(SysopChat, EchoesAndWraps) {
  // One character short of a full 80-column row. After these, "bc" runs on without a line break
  // because there is no blank to break at, while a blank typed as the 80th character is replaced
  // by a new line.
  const std::string a79(79, 'a');
  struct Case {
    const char* name;
    std::vector<Action> script;
    std::string echo;
  } cases[] = {
      {"both sides echoed", {Sysop("hi"), Caller("yo\r")}, "hiyo\r\n"},
      {"enter starts a new line", {Sysop("ab\rc")}, "ab\r\nc"},
      {"backspace", {Sysop("\b"), Sysop("ab\b")}, "ab\b \b"},
      {"caller's escape ignored", {Caller("\x1b"), Caller("x")}, "x"},
      {"turns change sides", {Caller("c"), Sysop("s"), Caller("d")}, "csd"},
      {"sysop wins the pass", {Both("c", 's')}, "s"},
      {"extended key ignored", {SysopCode(-72), Sysop("u")}, "u"},
      {"80 without a blank", {Sysop(a79 + "bc")}, a79 + "bc"},
      {"blank as the 80th", {Sysop(a79 + " c")}, a79 + "\r\nc"},
      {"word moves down",
       {Sysop(std::string(69, 'a') + " " + std::string(9, 'b') + "cd")},
       std::string(69, 'a') + " " + std::string(9, 'b') +
           [] {
             // 69 a's, a blank and 9 b's make 79 characters, so 'c' would be the 80th. The nine
             // b's already echoed are wiped with backspace, blank, backspace each, then sent again
             // on the new line with "cd" after them.
             std::string erase;
             for (int i = 0; i < 9; ++i) erase += "\b \b";
             return erase;
           }() +
           "\r\n" + std::string(9, 'b') + "cd"},
      {"alt c in chat does nothing", {SysopAlt(kAltC), Sysop("x")}, "x"},
      {"no inactivity watch", {Clock(300), Caller("late")}, "late"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    StartAsciiCall(fixture);
    ChatRun chat(fixture, c.script);
    // Getting "z" shows that Esc closed the chat and that nothing typed in it, such as the
    // caller's "c" that lost its pass to the sysop, leaked into the key wait.
    EXPECT_EQ(chat.Run(), "z");
    EXPECT_EQ(fixture.CallerReceives(), kChatStart + c.echo + kChatEnd);
    EXPECT_EQ(fixture.door->options[kOptInChat], 0);
  }
}

// The opening form feed homes on every terminal; after the closing message
// ANSI and AVATAR callers get their screen back, ASCII callers read on.
TEST(SysopChat, EachEmulationsOpeningAndClosing) {
  // The ANSI caller gets colour, clear and home sequences between the form feed and the text, so
  // the two parts are needed separately.
  const std::string afterFormFeed = kChatStart.substr(1);
  struct Case {
    const char* name;
    const char* graphics;
    std::string opening;
    bool repainted;
  } cases[] = {
      {.name = "ascii", .graphics = "0", .opening = kChatStart, .repainted = false},
      {.name = "ansi",
       .graphics = "1",
       .opening = "\f\x1b[0;36m\x1b[2J\x1b[H" + afterFormFeed,
       .repainted = true},
      {.name = "avatar", .graphics = "2", .opening = kChatStart, .repainted = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    CallSetup setup;
    setup.graphicsCode = c.graphics;
    fixture.Prepare(setup);
    fixture.Start();
    // Puts something on the screen that the chat will wipe, so that a repaint can be told from a
    // blank screen.
    DoorPrint(*fixture.door, "form");
    const DoorScreenCopy before = CopyDoorScreen(*fixture.door);
    // Takes what was sent so far off the line, so that the text read after the chat begins with
    // its opening.
    fixture.CallerReceives();
    ChatRun chat(fixture, {Sysop("ok")});
    EXPECT_EQ(chat.Run(), "z");
    const std::string received = fixture.CallerReceives();
    EXPECT_EQ(received.substr(0, c.opening.size()), c.opening);
    const std::size_t end = received.find(kChatEnd);
    ASSERT_NE(end, std::string::npos);
    const std::string afterChat = received.substr(end + kChatEnd.size());
    // Only whether anything follows the closing message is checked here; that the repaint is right
    // is judged from the door's screen below.
    EXPECT_EQ(afterChat.empty(), !c.repainted) << afterChat;
    EXPECT_EQ(fixture.RowAt(1, 1, 4), c.repainted ? "form" : "    ");
    if (c.repainted) {
      EXPECT_TRUE(TakeScreenPicture(fixture.door->screen).cells == before.local.cells);
    }
  }
}

TEST(SysopChat, ShowsHelpLocallyOnlyAndFlushesTypeAhead) {
  DoorFixture fixture;
  StartAsciiCall(fixture);
  // Typed before the chat opens. It must be neither echoed in the chat nor returned by the key
  // wait afterwards, where "z" is expected.
  fixture.CallerSends("typed ahead");
  ChatRun chat(fixture, {Sysop("ok")});
  EXPECT_EQ(chat.Run(), "z");
  EXPECT_EQ(fixture.CallerReceives(), kChatStart + "ok" + kChatEnd);
  // The exact match above already shows that the caller got no help text, so finding it at the
  // start of a local row proves it is local only.
  bool helpShown = false;
  for (int row = 1; row <= 23; ++row) {
    helpShown = helpShown || fixture.Row(row).find("\xfe ESC to End Chat Mode") == 0;
  }
  EXPECT_TRUE(helpShown);
}

TEST(SysopChat, TimeLimitStillRuns) {
  DoorFixture fixture;
  StartAsciiCall(fixture);
  // An hour passes in one step, more than the call has left, so the chat ends with the call and
  // Run returns nothing.
  ChatRun chat(fixture, {Clock(3600)});
  EXPECT_EQ(chat.Run(), std::nullopt);
  EXPECT_EQ(fixture.RowAt(24, 70, 10), "Exceeded  ");
}

TEST(SysopChat, CallerHangingUpEndsIt) {
  DoorFixture fixture;
  StartAsciiCall(fixture);
  ChatRun chat(fixture, {Caller("bye"), CallerHangsUp()});
  EXPECT_EQ(chat.Run(), std::nullopt);
  EXPECT_EQ(fixture.RowAt(25, 29, 21), "  Returning to BBS...");
  // Calling back() on an empty vector is undefined, so the test must stop here if no wait was
  // recorded.
  ASSERT_FALSE(fixture.machine.waits.empty());
  EXPECT_EQ(fixture.machine.waits.back().row25.substr(23, 31), "No Carrier, communication lost.");
}

TEST(SysopChat, ShellFromChatThenChatGoesOn) {
  DoorFixture fixture;
  StartAsciiCall(fixture);
  fixture.machine.shell = [](const std::string&) { return 0; };
  ChatRun chat(fixture, {Sysop("a"), SysopAlt(kAltJ), Sysop("b")});
  EXPECT_EQ(chat.Run(), "z");
  EXPECT_EQ(fixture.machine.commandsRun, std::vector<std::string>{""});
  // The "b" follows the return notice directly: the chat carries on without a second opening
  // message.
  EXPECT_EQ(fixture.CallerReceives(),
            kChatStart + "a" + kShellNotice + kShellReturned + "b" + kChatEnd);
}

// --- the sysop's shell ---

struct ShellCase {
  const char* name;
  int result;  // what the command shell returned
};

// An Alt key that reaches the keyboard between the key wait's look for hot
// keys and its read of the key is still the sysop's hot key: it never reaches
// the program as a key of its own.
TEST(HotKeys, AnAltKeyReadAsTheNextKeyIsStillAHotKey) {
  DoorFixture fixture;
  StartAsciiCall(fixture);
  fixture.machine.PushAltKey(kAltEquals);
  const std::int32_t allowed = fixture.door->clock.allowedSeconds;
  // ReadKeyNow reads the key without a poll for hot keys first. The empty result means no key for
  // the program, while the allowance below shows that the key was acted on.
  EXPECT_EQ(ReadKeyNow(*fixture.door), "");
  EXPECT_EQ(fixture.door->clock.allowedSeconds, allowed + 60);
  fixture.machine.PushAltKey(kAltX);
  EXPECT_TRUE(fixture.RunToEnd([&] { ReadKeyNow(*fixture.door); }).has_value());
}

// The log names each sysop function and the keyboard its key came from.
TEST(HotKeys, EachSysopFunctionIsLoggedWithWhereItsKeyCameFrom) {
  struct Case {
    const char* name;
    int scanCode;
    const char* keyboard;
    std::vector<std::string> logged;
  } cases[] = {
      {.name = "shell",
       .scanCode = kAltJ,
       .keyboard = "console",
       .logged = {"sysop shell opened (key from console)", "sysop shell closed"}},
      {.name = "chat",
       .scanCode = kAltC,
       .keyboard = "attached viewer",
       .logged = {"sysop chat started (key from attached viewer)", "sysop chat ended"}},
      {.name = "minute added",
       .scanCode = kAltEquals,
       .keyboard = "door's terminal",
       .logged = {"sysop added a minute (key from door's terminal)"}},
      {.name = "minute taken",
       .scanCode = kAltMinus,
       .keyboard = "console",
       .logged = {"sysop took a minute (key from console)"}},
      {.name = "hang-up",
       .scanCode = kAltH,
       .keyboard = "attached viewer",
       .logged = {"call ended: the sysop pressed Alt+H (hang-up, key from attached viewer)"}},
      {.name = "back to the BBS",
       .scanCode = kAltX,
       .keyboard = "console",
       .logged = {"call ended: the sysop pressed Alt+X (back to the BBS, key from console)"}},
      {.name = "back to the BBS with Alt+R",
       .scanCode = kAltR,
       .keyboard = "door's terminal",
       .logged = {"call ended: the sysop pressed Alt+R (back to the BBS, key from door's "
                  "terminal)"}},
      {.name = "other Alt key", .scanCode = kAltQ, .keyboard = "console", .logged = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    StartAsciiCall(fixture);
    std::vector<std::string> logged;
    fixture.door->event = [&logged](const std::string& text) { logged.push_back(text); };
    fixture.machine.keyboardName = c.keyboard;
    fixture.machine.shell = [](const std::string&) { return 0; };
    // Chat needs an Esc to end, which the script supplies. The other keys need only a 'z' behind
    // them, so that GetKey returns when the call goes on.
    if (c.scanCode == kAltC) {
      ChatRun chat(fixture, {Sysop("hi")});
      EXPECT_EQ(chat.Run(), "z");
    } else {
      fixture.machine.PushAltKey(c.scanCode);
      fixture.machine.PushKey('z');
      fixture.RunToEnd([&] { GetKey(*fixture.door); });
    }
    // The whole list is compared, so an extra log line fails as well, and an Alt key with no
    // function must log nothing.
    EXPECT_EQ(logged, c.logged);
  }
}

TEST(SysopShell, TellsTheCallerAndRestoresTheStatusLine) {
  const ShellCase cases[] = {
      {"shell ran", 0}, {"shell exited with an error", 1}, {"shell could not start", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    StartAsciiCall(fixture);
    DoorPrintLine(*fixture.door, "before the shell");
    fixture.CallerReceives();
    const std::string bottomRow = fixture.Row(25);
    bool flagDuring = false;
    int cursorRow = 0, cursorColumn = 0;
    std::string bannerRow;
    bool screenCleared = false;
    // Runs in the middle of GetKey, the only moment when the state during the shell can be seen.
    // The values are stored here and checked after the key wait has returned.
    fixture.machine.shell = [&](const std::string&) {
      flagDuring = fixture.door->shellActive;
      cursorRow = fixture.machine.Video().cursorRow;
      cursorColumn = fixture.machine.Video().cursorColumn;
      // The notice left the door's cursor on row 5; the banner starts below.
      bannerRow = fixture.Row(6);
      screenCleared = fixture.Row(2) == std::string(80, ' ');
      // Hot keys wait until the shell is over.
      fixture.machine.PushAltKey(kAltX);
      PollLocalKeys(*fixture.door);
      EXPECT_EQ(fixture.machine.KeysLeft(), 1u);
      // Takes the waiting Alt+X away again; left in the queue it would end the call as soon as the
      // shell closed.
      fixture.machine.ReadLocalKey();
      fixture.machine.PushKey('z');
      return c.result;
    };
    fixture.machine.PushAltKey(kAltJ);
    EXPECT_EQ(GetKey(*fixture.door), "z");

    EXPECT_EQ(fixture.machine.commandsRun, std::vector<std::string>{""});
    EXPECT_TRUE(flagDuring);
    EXPECT_FALSE(fixture.door->shellActive);
    // The printed line leaves the cursor on row 2. The notice's two line ends take it to row 4,
    // where the text goes, and its last one to row 5, column 1.
    EXPECT_EQ(cursorRow, 5);
    EXPECT_EQ(cursorColumn, 1);
    EXPECT_EQ(bannerRow.substr(0, 25), "Sysop DOS Shell Function:");
    EXPECT_TRUE(screenCleared);
    EXPECT_EQ(fixture.CallerReceives(), kShellNotice + kShellReturned);
    EXPECT_EQ(fixture.Row(25), bottomRow);
    // Looks at the last wait only; 18 ticks are about one second of the PC timer. A shell that ran
    // and returned 1 must not show the message, only a result of -1.
    const bool failureShown =
        !fixture.machine.waits.empty() && fixture.machine.waits.back().ticks == 18 &&
        fixture.machine.waits.back().row25.find("Could not start the command shell.") !=
            std::string::npos;
    EXPECT_EQ(failureShown, c.result == -1);
  }
}

// A keyboard the host does not trust with the shell: Alt+J runs nothing,
// the status line says why for a door second and is then put back, the log
// says so, and the key wait goes on.
TEST(SysopShell, AKeyboardWithoutTheShellIsToldWhy) {
  DoorFixture fixture;
  StartAsciiCall(fixture);
  std::vector<std::string> logged;
  fixture.door->event = [&logged](const std::string& text) { logged.push_back(text); };
  fixture.machine.shellRefusal = "the shell needs a console";
  const std::string bottomRow = fixture.Row(25);
  fixture.CallerReceives();
  fixture.machine.PushAltKey(kAltJ);
  fixture.machine.PushKey('z');
  EXPECT_EQ(GetKey(*fixture.door), "z");
  EXPECT_TRUE(fixture.machine.commandsRun.empty());
  EXPECT_EQ(logged, std::vector<std::string>{
                        "sysop shell refused: the shell needs a console (key from door's terminal)"});
  ASSERT_FALSE(fixture.machine.waits.empty());
  EXPECT_EQ(fixture.machine.waits.back().ticks, 18);
  // The reason appears with a capital letter on the status line, though the log keeps it as the
  // host gave it.
  EXPECT_NE(fixture.machine.waits.back().row25.find("The shell needs a console"), std::string::npos)
      << fixture.machine.waits.back().row25;
  EXPECT_EQ(fixture.Row(25), bottomRow);
  EXPECT_EQ(fixture.CallerReceives(), "") << "the caller is told nothing";
}

TEST(SysopShell, LongShellIsNotTheCallersIdleTime) {
  DoorFixture fixture;
  StartAsciiCall(fixture);
  fixture.machine.shell = [&](const std::string&) {
    fixture.machine.AdvanceDoorSeconds(300);
    return 0;
  };
  int passes = 0;
  fixture.machine.onIdle = [&](TestMachine& m) {
    m.AdvanceDoorSeconds(1);
    // The caller answers after 60 idle seconds. Counted together with the 300 spent in the shell
    // that would be 360, so an inactivity message would show that the shell's time had been
    // charged to the caller.
    if (++passes == 60) fixture.CallerSends("k");
  };
  fixture.machine.PushAltKey(kAltJ);
  EXPECT_EQ(GetKey(*fixture.door), "k");
  EXPECT_EQ(fixture.CallerReceives().find("inactivity"), std::string::npos);
}

TEST(SysopShell, TimeUsedUpInTheShellEndsTheCallAfterIt) {
  DoorFixture fixture;
  StartAsciiCall(fixture);
  fixture.machine.shell = [&](const std::string&) {
    fixture.machine.AdvanceDoorSeconds(3600);
    return 0;
  };
  fixture.machine.PushAltKey(kAltJ);
  // The call ends with result 0 only once the shell is over, and the caller is not sent the notice
  // that the sysop has returned.
  EXPECT_EQ(fixture.RunToEnd([&] { GetKey(*fixture.door); }), 0);
  EXPECT_FALSE(fixture.door->shellActive);
  EXPECT_EQ(fixture.RowAt(24, 70, 10), "Exceeded  ");
  EXPECT_EQ(fixture.CallerReceives().find("Returned from DOS"), std::string::npos);
}

// Hot keys typed while the door waits for room on the line for a long print:
// chat and the shell would draw into the half-sent screen, so they wait for
// the next key wait; the time keys work at once.
TEST(HotKeysDuringOutput, ChatAndShellWaitForTheNextKeyWaitTimeKeysDoNot) {
  struct Case {
    const char* name;
    int scanCode;
    std::string startsAfterTheScreen;  // "" for a key that acts at once
    int extraSeconds;                  // what the key does to the allowance
  } cases[] = {
      {.name = "alt c",
       .scanCode = kAltC,
       .startsAfterTheScreen = "Sysop Chat Mode Entered...",
       .extraSeconds = 0},
      {.name = "alt j",
       .scanCode = kAltJ,
       .startsAfterTheScreen = "The Sysop has shelled to DOS...",
       .extraSeconds = 0},
      {.name = "alt equals",
       .scanCode = kAltEquals,
       .startsAfterTheScreen = "",
       .extraSeconds = 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorFixture fixture;
    fixture.Start();
    fixture.machine.shell = [](const std::string&) { return 0; };
    const std::int32_t allowed = fixture.door->clock.allowedSeconds;
    const std::string screenEnd = "-- the end of a long screen --";
    // Stays null until the first idle pass, so nobody reads the line before then and the long
    // print has to wait for room.
    std::unique_ptr<testing::CallerTerminal> terminal;
    bool duringOutput = false;
    bool tookScreen = false;
    std::int32_t allowedDuringOutput = 0;
    fixture.machine.onIdle = [&](TestMachine& machine) {
      // The clock stands while the caller reads the screen, however long the
      // reading takes here: only the key wait's idle caller is hung up.
      if (!fixture.door->outputWaiting) machine.AdvanceTicks(1);
      if (!terminal) {
        ASSERT_TRUE(fixture.door->outputWaiting);
        duringOutput = true;
        machine.PushAltKey(c.scanCode);
        if (c.scanCode == kAltC) machine.PushKey(27);  // and leaves the chat again at once
        // From here on the caller's side is being read, which lets the print go on after the key
        // has been queued.
        terminal = std::make_unique<testing::CallerTerminal>(fixture);
        return;
      }
      if (fixture.door->outputWaiting) {
        // Sampled on each idle pass while output is waiting, so a chat or shell seen open on such
        // a pass is remembered even if it closes again before the print ends.
        tookScreen =
            tookScreen || fixture.door->options[kOptInChat] != 0 || fixture.door->shellActive;
        allowedDuringOutput = fixture.door->clock.allowedSeconds;
      }
    };
    const auto end = fixture.RunToEnd([&] {
      // 614,400 x's, enough to fill the line. The marker after them shows where the screen ends in
      // what the caller received.
      DoorPrint(*fixture.door, std::string(600 * 1024, 'x') + screenEnd);
      GetKey(*fixture.door);
    });
    ASSERT_TRUE(terminal);
    const std::string received = terminal->Stop();
    EXPECT_EQ(end, std::optional<int>(0));  // the idle caller is hung up in the end
    EXPECT_TRUE(duringOutput);
    EXPECT_FALSE(tookScreen);
    const std::size_t screen = received.find(screenEnd);
    ASSERT_NE(screen, std::string::npos);
    if (c.startsAfterTheScreen.empty()) {
      EXPECT_EQ(allowedDuringOutput, allowed + c.extraSeconds);
    } else {
      EXPECT_GT(received.find(c.startsAfterTheScreen), screen);
      // Needed beside the check above: find returns npos when the text is missing, and npos is
      // greater than any position, so that check alone would pass.
      EXPECT_NE(received.find(c.startsAfterTheScreen), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kestra
