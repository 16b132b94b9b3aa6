/*
 * Shows screen files to a simulated caller and compares the bytes received with the bytes on disk.
 * A test writes its screen below a scratch directory, points the settings there through ConfigFor,
 * starts a door and calls ShowScreenFile with the name less its extension. Keys are queued before
 * the call, so a wait for Enter finds them and the key left over tells how far it read. Line
 * splitting is checked on plain strings, without a door.
 */
#include "app/forms/screen_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/app_door.h"

namespace kestra {
namespace {

using testing::DoorFixture;
using testing::ScratchDirectory;

// An empty appendAnsi means no prompt and no wait, so tests that send no keys pass it or set the
// last argument of ShowScreenFile to 1.
IniConfig ConfigFor(const ScratchDirectory& dir, const std::string& appendAnsi) {
  IniConfig config;
  config.value[kGroupGlobal][kKeyDirectory] = dir.path() + "/screens/";
  config.value[kGroupGlobal][kKeyAppendAnsi] = appendAnsi;
  return config;
}

// Without a final CR LF, the prompt test can tell whether a line end is put between the last byte
// and the prompt. The escape sequences and the bytes above 0x7F show up any conversion on the way.
const std::string kBoxScreen =
    "\x1b[2J\x1b[1;33m\xc9\xcd\xcd\xbb\r\n\xba\x1b[0mKX\xba\r\n\xc8\xcd\xcd\xbc";  // no line end

TEST(ScreenFiles, SentWholeAndUnchanged) {
  ScratchDirectory dir;
  std::string big;
  // One round adds 19 bytes, so 2106 rounds give 40014, well past 32768.
  while (big.size() < 40000)
    big += "\x1b[1;3" + std::to_string(big.size() % 8) + "mKestra \xb0\xb1\xb2\r\n";
  const struct {
    const char* name;
    const char* file;
    std::string bytes;
  } cases[] = {
      {"box with colours, no final line end", "box.ans", kBoxScreen},
      {"empty", "empty.ans", ""},
      {"32 KB and more", "big.ans", big},
  };
  for (const auto& c : cases) {
    dir.Write(std::string("screens/") + c.file, c.bytes);
    DoorFixture fixture;
    testing::StartDoor(fixture);
    const std::string base = std::string(c.file).substr(0, std::string(c.file).size() - 4);
    // A prompt text is set, but the last argument 1 suppresses it, so the caller gets the file's
    // bytes and nothing more.
    ShowScreenFile(*fixture.door, ConfigFor(dir, "Press Enter!"), base, 1);
    EXPECT_EQ(fixture.CallerReceives(), c.bytes) << c.name;
  }
}

TEST(ScreenFiles, MissingFileLeftEmptyAndShowsNothing) {
  ScratchDirectory dir;
  dir.File("screens/");  // the data directory exists, the screen does not
  DoorFixture fixture;
  testing::StartDoor(fixture);
  ShowScreenFile(*fixture.door, ConfigFor(dir, ""), "close", 0);
  EXPECT_EQ(fixture.CallerReceives(), "");
  EXPECT_TRUE(dir.Exists("screens/close.ans"));
  EXPECT_EQ(dir.Read("screens/close.ans"), "");
}

// A screen that is no file shows nothing, as an empty one does, without being
// opened (a named pipe nobody writes would hold the call); the sysop is told
// what is in its place. The caption file is read the same way.
TEST(ScreenFiles, OneThatIsNoFileShowsNothingAndIsNamed) {
  for (const testing::NoFileKind& c : testing::NoFileKinds()) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    dir.File("screens/");
    c.make(dir.File("screens/close.ans"));
    DoorFixture fixture;
    testing::StartDoor(fixture);
    std::vector<std::string> diagnostics;
    fixture.door->diagnostic = [&](const std::string& text) { diagnostics.push_back(text); };
    ShowScreenFile(*fixture.door, ConfigFor(dir, ""), "close", 0);
    EXPECT_EQ(fixture.CallerReceives(), "");
    // Comparing the whole vector also fails on a second message.
    EXPECT_EQ(diagnostics, std::vector<std::string>{dir.File("screens/close.ans") + " " +
                                                    c.refusal + "; taken as empty"});
  }
}

TEST(ScreenFiles, NameMatchedIgnoringCase) {
  ScratchDirectory dir;
  dir.Write("SCREENS/MENU.ANS", "menu from DOS");
  DoorFixture fixture;
  testing::StartDoor(fixture);
  ShowScreenFile(*fixture.door, ConfigFor(dir, ""), "menu", 1);
  EXPECT_EQ(fixture.CallerReceives(), "menu from DOS");
  // A failed match would count as a missing screen, which gets created empty; this shows that no
  // lower-case twin appeared.
  EXPECT_FALSE(dir.Exists("screens/menu.ans"));
}

TEST(ScreenFiles, PromptAndWaitForEnter) {
  const struct {
    const char* name;
    const char* appendAnsi;
    int noPrompt;
    std::string expected;
    const char* nextKey;  // of "y", Esc, a cursor key, Enter and "z"
  } cases[] = {
      {.name = "prompt on the next line, then a line end",
       .appendAnsi = "Press ENTER to go on",
       .noPrompt = 0,
       .expected = kBoxScreen + "\r\nPress ENTER to go on\r\n",
       .nextKey = "z"},
      {.name = "no prompt asked",
       .appendAnsi = "Press ENTER to go on",
       .noPrompt = 1,
       .expected = kBoxScreen,
       .nextKey = "y"},
      {.name = "blank prompt: no wait",
       .appendAnsi = "",
       .noPrompt = 0,
       .expected = kBoxScreen,
       .nextKey = "y"},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir;
    dir.Write("screens/close.ans", kBoxScreen);
    DoorFixture fixture;
    testing::StartDoor(fixture);
    // Waiting takes the keys up to and including Enter and leaves "z"; without a wait the first
    // key, "y", is still there.
    fixture.CallerSends("y\x1b\x1b[A\rz");
    ShowScreenFile(*fixture.door, ConfigFor(dir, c.appendAnsi), "close", c.noPrompt);
    // The keys before Enter were taken but not shown.
    EXPECT_EQ(fixture.CallerReceives(), c.expected) << c.name;
    EXPECT_EQ(GetKey(*fixture.door), c.nextKey) << c.name;
  }
}

TEST(ScreenFiles, WaitForEnterAtTheLocalKeyboard) {
  DoorFixture fixture;
  CallRecord local = testing::AnsiCaller();
  local.commPort = "0";
  testing::StartDoor(fixture, local);
  fixture.machine.PushText("y");
  fixture.machine.PushKey(27);
  fixture.machine.PushKey(-72);  // Up: NUL "H"
  fixture.machine.PushKey(13);
  fixture.machine.PushText("n");
  WaitForEnter(*fixture.door);
  // Only "n", pushed after Enter, remains.
  EXPECT_EQ(fixture.machine.KeysLeft(), 1u);
  // Nothing was echoed on the local screen.
  EXPECT_EQ(fixture.Row(1), std::string(80, ' '));
}

// Lines end at LF, and a CR directly before it goes too. An end at the very end of the text opens
// no further line: "\r\n\nx\n" gives two empty lines and "x", not a fourth line.
TEST(ScreenFiles, TextLines) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF alone", "a\nb\n", {"a", "b"}},
      {"last line without an end", "a\r\nb", {"a", "b"}},
      {"empty lines kept", "\r\n\nx\n", {"", "", "x"}},
      {"lone CR inside a line stays", "a\rb\n", {"a\rb"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TextLines(c.text), c.lines) << c.name;
}

}  // namespace
}  // namespace kestra
