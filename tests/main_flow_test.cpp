// The door program's spine on the virtual clock: the node marker file around
// the menu, the exit sequence's closing screens and the flashing quit text.
#include "app/main_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/app_door.h"

namespace kestra {
namespace {

using testing::DoorFixture;
using testing::ScratchDirectory;

// The names double as test name suffixes, so each must be unique in its suite and hold just
// letters, digits or underscores, as GoogleTest requires.
struct QuitCase {
  const char* name;
  std::string text;
  std::string shown;            // row 1 from column 1
  // One entry per character of `shown`, the closing mark included. In "See you!" the blank itself
  // stays 12 and the y after it is 4; in "Hi  yo!" the second blank follows a blank too, so both
  // it and the y are 4.
  std::vector<int> attributes;  // of those cells
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QuitCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const QuitCase& quitCase, std::ostream* out) {
  *out << quitCase.name;
}

class QuitText : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitText, SettlesInItsColoursThenPauses) {
  const QuitCase& quitCase = GetParam();
  DoorFixture fixture;
  testing::StartDoor(fixture);
  ShowQuitText(*fixture.door, quitCase.text);
  // Reading exactly as many cells as `shown` has characters checks that the text starts in column
  // 1 and that the mark follows directly, even when the text is empty.
  EXPECT_EQ(fixture.RowAt(1, 1, static_cast<int>(quitCase.shown.size())), quitCase.shown);
  for (std::size_t i = 0; i < quitCase.attributes.size(); ++i) {
    // Screen columns count from 1 and the vector from 0, hence the + 1.
    EXPECT_EQ(fixture.machine.Video().At(1, static_cast<int>(i) + 1).attribute,
              quitCase.attributes[i])
        << "column " << i + 1;
  }
  // An assertion rather than an expectation, because back() on an empty vector is undefined.
  ASSERT_FALSE(fixture.machine.waits.empty());
  // The pause has to be the last wait recorded, so a wait added after it in ShowQuitText would
  // fail here even if the pause were still there.
  EXPECT_EQ(fixture.machine.waits.back().ticks, 18);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuitText,
    ::testing::Values(
        // Light red, red after the blank, the dark grey mark.
        QuitCase{.name = "SeeYou",
                 .text = "See you",
                 .shown = "See you!",
                 .attributes = {12, 12, 12, 12, 4, 12, 12, 8}},
        QuitCase{.name = "TwoBlanks",
                 .text = "Hi  yo",
                 .shown = "Hi  yo!",
                 .attributes = {12, 12, 12, 4, 4, 12, 8}},
        QuitCase{.name = "Empty", .text = "", .shown = "!", .attributes = {8}}),
    [](const ::testing::TestParamInfo<QuitCase>& param_info) { return param_info.param.name; });

// What the caller's terminal is sent: each character flashes white, then
// yellow, stepping back over itself, before it is written in its own colour.
TEST(QuitTextOnTheLine, EveryCharacterFlashesBeforeItSettles) {
  DoorFixture fixture;
  testing::StartDoor(fixture);
  ShowQuitText(*fixture.door, "a b");
  const std::string e = "\x1b[";
  const std::string back = e + "1D";
  // Each flash writes the character twice and steps back twice, a net move of zero, so the settled
  // character lands on the same cell.
  auto flashed = [&](const std::string& c) { return e + "37m" + c + back + e + "33m" + c + back; };
  // Attributes are sent just when they change. Bold goes out once and carries through both flashes
  // and the light red a and blank. The b settles in plain red, which needs a reset to drop bold
  // and then 31 again, since the reset also drops the colour; the dark grey mark then needs bold
  // once more.
  const std::string expected = e + "1m" + flashed("a") + e + "31ma" + flashed(" ") + e + "31m " +
                               flashed("b") + e + "0m" + e + "31mb" + e + "1m" + e + "30m!";
  EXPECT_EQ(fixture.CallerReceives(), expected);
}

struct ExitCase {
  const char* name;
  int doneEntry;  // 0: no form completed
  std::string fillout;
  std::string normal;
  bool markerLeftOver;
  std::string callerSeesFirst;  // before the quit text's first colour change
};

void PrintTo(const ExitCase& exitCase, std::ostream* out) {
  *out << exitCase.name;
}

class ExitSequenceCase : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitSequenceCase, ClosingScreenQuitTextAndReturn) {
  const ExitCase& exitCase = GetParam();
  ScratchDirectory data;
  // The settings below name the screens without an extension, so seeing this text also proves that
  // "thanks" led to thanks.ans.
  data.Write("thanks.ans", "THANKS-SCREEN");
  data.Write("bye.ans", "BYE-SCREEN");
  const std::string marker = data.File("userdoes.3");
  // The marker is created in some cases only, yet its absence is checked in all of them: the exit
  // sequence has to remove a marker that is there and cope with one that is not.
  if (exitCase.markerLeftOver) data.Write("userdoes.3", kNodeMarkerLine);
  IniConfig config;
  config.value[kGroupGlobal][kKeyDirectory] = data.path() + "/";
  config.value[kGroupGlobal][kKeyQuitString] = "Bye";
  config.value[kGroupGlobal][kKeyCloseScreenFillout] = exitCase.fillout;
  config.value[kGroupGlobal][kKeyCloseScreenNormal] = exitCase.normal;
  // The braces zero all flags, so with doneEntry 0 no form counts as completed. Entries are used
  // as indexes directly, without subtracting 1.
  FormDoneFlags formDone{};
  if (exitCase.doneEntry > 0) formDone[exitCase.doneEntry] = 1;

  DoorFixture fixture;
  testing::StartDoor(fixture);
  const auto exitCode =
      fixture.RunToEnd([&] { ExitSequence(*fixture.door, config, formDone, marker); });
  EXPECT_EQ(exitCode, 0);
  const std::string received = fixture.CallerReceives();
  // The quit text's first letter, bright white from light grey.
  const std::string quitStart = "\x1b[1m\x1b[37mB";
  // Comparing from the very first byte, not searching, makes any extra output before the closing
  // screen or the quit text a failure. If the door sent too little, substr returns what there is
  // and the comparison fails without throwing.
  EXPECT_EQ(received.substr(0, exitCase.callerSeesFirst.size() + quitStart.size()),
            exitCase.callerSeesFirst + quitStart);
  // The reset after the mark is the last thing sent, so the caller's terminal is not left in dark
  // grey.
  EXPECT_TRUE(received.ends_with("\x1b[30m!\x1b[0m")) << received;
  EXPECT_FALSE(data.Exists("userdoes.3"));
}

// Attributes are reset before the erase, so that the screen is not cleared in a leftover colour,
// and the cursor is sent home last.
const std::string kClear = "\x1b[0m\x1b[2J\x1b[H";

// A completed form selects the fillout screen and leaves out the clear; no completed form clears
// and then shows the normal one. FormDoneFilloutBlank expects nothing before the quit text
// although normal is "bye": a blank fillout name does not fall back to the normal screen.
INSTANTIATE_TEST_SUITE_P(Cases, ExitSequenceCase,
                         ::testing::Values(ExitCase{.name = "NoFormClearsThenNormal",
                                                    .doneEntry = 0,
                                                    .fillout = "thanks",
                                                    .normal = "bye",
                                                    .markerLeftOver = true,
                                                    .callerSeesFirst = kClear + "BYE-SCREEN"},
                                           ExitCase{.name = "FirstFormFilloutWithoutClear",
                                                    .doneEntry = 1,
                                                    .fillout = "thanks",
                                                    .normal = "bye",
                                                    .markerLeftOver = false,
                                                    .callerSeesFirst = "THANKS-SCREEN"},
                                           ExitCase{.name = "TenthFormCounts",
                                                    .doneEntry = 10,
                                                    .fillout = "thanks",
                                                    .normal = "bye",
                                                    .markerLeftOver = true,
                                                    .callerSeesFirst = "THANKS-SCREEN"},
                                           ExitCase{.name = "FormDoneFilloutBlank",
                                                    .doneEntry = 9,
                                                    .fillout = "",
                                                    .normal = "bye",
                                                    .markerLeftOver = false,
                                                    .callerSeesFirst = ""},
                                           ExitCase{.name = "NothingBothBlank",
                                                    .doneEntry = 0,
                                                    .fillout = "",
                                                    .normal = "",
                                                    .markerLeftOver = false,
                                                    .callerSeesFirst = kClear}),
                         [](const ::testing::TestParamInfo<ExitCase>& param_info) {
                           return param_info.param.name;
                         });

// A menu of the leave item alone, with the marker setting under test.
void WriteOneEntryIni(const ScratchDirectory& dir, const std::string& sbbs) {
  dir.Write("kestra.ini", "[Global]\r\nDirectory=" + dir.path() +
                              "/\r\nCaptions=1\r\nMenuScreen=menu\r\nSBBS=" + sbbs +
                              "\r\nCursorPosX=10\r\nCursorPosY=20\r\nCursorColour=14\r\n"
                              "[Selection1]\r\nCaption=Leave\r\nXpos=5\r\nYpos=5\r\n");
}

struct MarkerCase {
  const char* name;
  std::string sbbs;
  std::int16_t node;
  bool writtenDuringMenu;
};

void PrintTo(const MarkerCase& markerCase, std::ostream* out) {
  *out << markerCase.name;
}

class NodeMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(NodeMarker, DuringTheMenuAndGoneAfterLeaving) {
  const MarkerCase& markerCase = GetParam();
  ScratchDirectory dir;
  // RunDoor is handed no directory, so the scratch directory becomes the current one for
  // kestra.ini to be found there.
  dir.EnterAsCurrent();
  WriteOneEntryIni(dir, markerCase.sbbs);
  const std::string name = NodeMarkerFileName(markerCase.node);

  DoorFixture fixture;
  bool markerSeen = false;
  bool answered = false;
  fixture.machine.onIdle = [&](TestMachine& machine) {
    // The handler runs again at each idle moment. The flag makes it act once, at the first one
    // where the door listens to the caller, so the marker is read while the menu waits and before
    // Enter leaves it.
    if (!answered && testing::CallerIsHeard(*fixture.door)) {
      markerSeen = dir.Read(name) == kNodeMarkerLine;
      fixture.CallerSends("\r");
      answered = true;
    }
    // Time on the virtual clock moves on here, whether or not the key has been sent, so that waits
    // before and after the menu can run out.
    machine.AdvanceTicks(1);
  };
  CallRecord record = testing::AnsiCaller();
  record.nodeNumber = markerCase.node;
  EXPECT_EQ(fixture.RunToEnd([&] { RunDoor(*fixture.door, record); }), 0);
  // Without this, the cases that expect no marker would pass even if the menu had never been
  // reached.
  EXPECT_TRUE(answered);
  EXPECT_EQ(markerSeen, markerCase.writtenDuringMenu);
  EXPECT_FALSE(dir.Exists(name));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeMarker,
    ::testing::Values(
        MarkerCase{.name = "SbbsOneNodeThree", .sbbs = "1", .node = 3, .writtenDuringMenu = true},
        MarkerCase{.name = "SbbsOneNodeZero", .sbbs = "1", .node = 0, .writtenDuringMenu = true},
        MarkerCase{.name = "SbbsBlank", .sbbs = "", .node = 3, .writtenDuringMenu = false},
        MarkerCase{.name = "SbbsTwo", .sbbs = "2", .node = 3, .writtenDuringMenu = false}),
    [](const ::testing::TestParamInfo<MarkerCase>& param_info) { return param_info.param.name; });

// Between the configuration and the first menu pass: a clear screen, light
// green on black, and the sysop's cursor shown.
TEST(MainFlow, StartUpClearsInLightGreenAndShowsTheCursor) {
  ScratchDirectory dir;
  dir.EnterAsCurrent();
  WriteOneEntryIni(dir, "");
  DoorFixture fixture;
  // Hidden beforehand, so a visible cursor later can only come from the door's start-up.
  fixture.machine.Video().cursorVisible = false;
  std::string received;
  bool cursorShown = false;
  bool answered = false;
  fixture.machine.onIdle = [&](TestMachine& machine) {
    if (!answered && testing::CallerIsHeard(*fixture.door)) {
      // Taken before Enter is sent, so the clear screen of the exit sequence cannot be mistaken
      // for the one at start-up.
      received = fixture.CallerReceives();
      cursorShown = machine.Video().cursorVisible;
      fixture.CallerSends("\r");
      answered = true;
    }
    machine.AdvanceTicks(1);
  };
  CallRecord record = testing::AnsiCaller();
  EXPECT_EQ(fixture.RunToEnd([&] { RunDoor(*fixture.door, record); }), 0);
  ASSERT_TRUE(answered);
  EXPECT_NE(received.find("loading...\x1b[0m\x1b[2J\x1b[H\x1b[1m\x1b[32m"), std::string::npos)
      << received;
  EXPECT_TRUE(cursorShown);
}

TEST(NodeMarkerFile, NamedAfterTheNode) {
  EXPECT_EQ(NodeMarkerFileName(0), "userdoes.0");
  EXPECT_EQ(NodeMarkerFileName(3), "userdoes.3");
  EXPECT_EQ(NodeMarkerFileName(12), "userdoes.12");
}

// Something in the marker's place that is no file is not opened (a named pipe
// would hold the door): the call goes on and the sysop is told why.
TEST(NodeMarkerFile, OneThatIsNoFileIsNamedAndTheCallGoesOn) {
  for (const testing::NoFileKind& c : testing::NoFileKinds()) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    dir.EnterAsCurrent();
    WriteOneEntryIni(dir, "1");
    // The obstacle has to be in place before the door runs, at the very path where node 3's marker
    // would go. A fresh scratch directory in each round keeps one kind from meeting the next.
    c.make(dir.File(NodeMarkerFileName(3)));
    DoorFixture fixture;
    std::vector<std::string> diagnostics;
    fixture.door->diagnostic = [&](const std::string& text) { diagnostics.push_back(text); };
    bool answered = false;
    fixture.machine.onIdle = [&](TestMachine& machine) {
      if (!answered && testing::CallerIsHeard(*fixture.door)) {
        fixture.CallerSends("\r");
        answered = true;
      }
      machine.AdvanceTicks(1);
    };
    CallRecord record = testing::AnsiCaller();
    record.nodeNumber = 3;
    EXPECT_EQ(fixture.RunToEnd([&] { RunDoor(*fixture.door, record); }), 0);
    EXPECT_TRUE(answered);
    const std::string expected =
        "node marker " + dir.File(NodeMarkerFileName(3)) + " not written: " + c.refusal;
    // Whole strings are compared, so path and reason must match exactly, while other diagnostics
    // may stand beside this one.
    EXPECT_NE(std::find(diagnostics.begin(), diagnostics.end(), expected), diagnostics.end())
        << ::testing::PrintToString(diagnostics);
  }
}

// A call that ends inside the door library skips the exit sequence: the
// marker stays for the BBS to see.
TEST(MainFlow, CarrierLostInTheMenuLeavesTheMarker) {
  ScratchDirectory dir;
  dir.EnterAsCurrent();
  WriteOneEntryIni(dir, "1");
  DoorFixture fixture;
  bool hungUp = false;
  fixture.machine.onIdle = [&](TestMachine& machine) {
    // Unlike the other handlers this one does not wait until the caller is heard: the line drops
    // at the first idle moment, and the flag keeps it to one hang-up.
    if (!hungUp) {
      fixture.CallerHangsUp();
      hungUp = true;
    }
    machine.AdvanceTicks(1);
  };
  CallRecord record = testing::AnsiCaller();
  record.nodeNumber = 3;
  // A lost carrier still ends with code 0, so the exit code does not tell it from a normal leave;
  // the marker and the notice do.
  EXPECT_EQ(fixture.RunToEnd([&] { RunDoor(*fixture.door, record); }), 0);
  EXPECT_TRUE(hungUp);
  EXPECT_EQ(dir.Read("userdoes.3"), kNodeMarkerLine);
  bool carrierNotice = false;
  // Each wait keeps row 25 as it stood then, so the notice is found even if the row has changed by
  // the end of the run.
  for (const auto& wait : fixture.machine.waits) {
    carrierNotice |= wait.row25.find("No Carrier, communication lost.") != std::string::npos;
  }
  EXPECT_TRUE(carrierNotice);
}

}  // namespace
}  // namespace kestra
