/*
 * Runs LoadConfiguration on ini files written to scratch directories and checks the message sent,
 * the values stored and whether the call went on. LoadIni carries many of the cases: it makes the
 * directory current, writes the ini, starts a door, queues one Enter and gathers the outcome in a
 * Load. An empty exitCode means the load returned; 0 means it showed an error and ended the call.
 * Many cases start from ValidIni, which is complete, and append a second group header with changed
 * keys, which works because a later value replaces an earlier one.
 */
#include "app/forms/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/app_door.h"

namespace kestra {
namespace {

using testing::DoorFixture;
using testing::ScratchDirectory;

const std::string kEsc = "\x1b";

// A complete kestra.ini with the given number of forms and the leave item.
std::string ValidIni(int forms) {
  // Captions counts the leave item too: for 2 forms it is 3, matching the groups Selection1 to
  // Selection3 written below.
  std::string ini = "[Global]\r\nDirectory=data\r\nCaptions=" + std::to_string(forms + 1) +
                    "\r\nMenuScreen=menu\r\nCursorPosX=40\r\nCursorPosY=20\r\nCursorColour=14\r\n";
  for (int i = 1; i <= forms; ++i) {
    const std::string n = std::to_string(i);
    ini += "[Selection" + n + "]\r\nCaption=Form " + n +
           "\r\nXpos=10\r\nYpos=" + std::to_string(i + 4) + "\r\nAppMain=main" + n +
           "\r\nQuestfile=q" + n + ".txt\r\nResultfile=r" + n + ".txt\r\n";
  }
  // The leave item takes the number after the last form and has just a caption and a position.
  // With no forms it is Selection1, and the file still loads.
  ini += "[Selection" + std::to_string(forms + 1) + "]\r\nCaption=Leave\r\nXpos=10\r\nYpos=20\r\n";
  return ini;
}

// "[Selection1] " names no group, so the first form's keys land in Global.
std::string BlankAfterBracket() {
  std::string ini = ValidIni(2);
  ini.replace(ini.find("[Selection1]"), 12, "[Selection1] ");
  return ini;
}

struct Load {
  std::optional<int> exitCode;  // set when the load ended the call
  std::string received;         // everything the caller was sent
  IniConfig config;
  // Keys the caller sent that the load did not take. LoadIni sends one Enter, so 1 means the load
  // never waited for it.
  std::size_t unreadKeys = 0;
};

// Loads kestra.ini (none written when ini is nullopt) in a fresh directory,
// with the caller having pressed Enter beforehand.
Load LoadIni(const std::optional<std::string>& ini, ScratchDirectory* keep = nullptr) {
  ScratchDirectory local;
  ScratchDirectory& dir = keep ? *keep : local;
  dir.EnterAsCurrent();
  if (ini) dir.Write("kestra.ini", *ini);
  DoorFixture fixture;
  testing::StartDoor(fixture);
  // Queued before the run, so the Press ENTER prompt of the error screen is answered at once.
  fixture.CallerSends("\r");
  Load load;
  load.exitCode = fixture.RunToEnd([&] { LoadConfiguration(*fixture.door, load.config); });
  load.received = fixture.CallerReceives();
  load.unreadKeys = fixture.UnreadByDoor();
  return load;
}

// The line end is part of the text searched for, so a message ending in group 1 is not found in
// one ending in group 10.
std::string ErrorLine(const std::string& message) {
  return "INI file error: " + message + "\r\n";
}

TEST(Config, ErrorScreenAndReturnToTheBbs) {
  ScratchDirectory dir;
  const Load load = LoadIni(std::nullopt, &dir);
  ASSERT_EQ(load.exitCode, 0);
  EXPECT_EQ(load.received, kEsc + "[0m" + kEsc + "[2J" + kEsc + "[H" + "loading..." + "\r\n\r\n" +
                               kEsc + "[1m" + kEsc + "[31m" + ErrorLine("file does not exist") +
                               kEsc + "[37m" + "Press ENTER..." + kEsc + "[0m");
  // The missing file is left behind, empty.
  EXPECT_TRUE(dir.Exists("kestra.ini"));
  EXPECT_EQ(dir.Read("kestra.ini"), "");
}

TEST(Config, WaitsForEnterBeforeEnding) {
  ScratchDirectory dir;
  dir.EnterAsCurrent();
  DoorFixture fixture;
  testing::StartDoor(fixture);
  // No ini exists, so the error screen comes up. The letter y and the cursor-up sequence must be
  // taken without ending the wait.
  fixture.CallerSends("y\x1b[A");
  int idlePasses = 0;
  fixture.machine.onIdle = [&](TestMachine& m) {
    // Enter comes only once the door is waiting with the other keys taken.
    if (++idlePasses == 1) fixture.CallerSends("\r");
    m.AdvanceTicks(1);
  };
  IniConfig config;
  EXPECT_EQ(fixture.RunToEnd([&] { LoadConfiguration(*fixture.door, config); }), 0);
  // Had y or cursor-up ended the wait, the door would have finished without an idle pass and the
  // count would still be 0.
  EXPECT_GE(idlePasses, 1);
}

TEST(Config, ShowsLoadingAndWaitsAThirdOfASecond) {
  ScratchDirectory dir;
  dir.EnterAsCurrent();
  dir.Write("kestra.ini", ValidIni(2));
  DoorFixture fixture;
  testing::StartDoor(fixture);
  IniConfig config;
  fixture.machine.waits.clear();
  ASSERT_EQ(fixture.RunToEnd([&] { LoadConfiguration(*fixture.door, config); }), std::nullopt);
  EXPECT_EQ(fixture.CallerReceives(), kEsc + "[0m" + kEsc + "[2J" + kEsc + "[H" + "loading...");
  ASSERT_EQ(fixture.machine.waits.size(), 1u);
  // The PC timer ticks about 18.2 times a second, so 6 ticks are about 0.33 seconds.
  EXPECT_EQ(fixture.machine.waits[0].ticks, 6);
}

// When several things are wrong, the message expected is that of the later check: with MenuScreen
// blank and Resultfile of form 2 blank, it names RESULTFILE in group 2. The same order explains
// BlankAfterBracket, where the keys of form 1 are all missing from their group and RESULTFILE is
// the one named.
TEST(Config, MessagesInCheckOrder) {
  const struct {
    const char* name;
    // In these cases the messages that say option rather than mandatory option carry the number
    // after the last form: ValidIni(2) with the caption of form 2 blank reports group 3, and
    // ValidIni(9) with Xpos of form 9 blank reports group 10.
    std::string ini;
    // Captions=15 is cut to 12, which makes group 12 the leave item. ValidIni(10) wrote its leave
    // item as group 11, so that group is now checked as a form and lacks a Resultfile.
    std::string message;
  } cases[] = {
      {"empty file", "", "kestra.ini is empty"},
      {"captions blank", ValidIni(2) + "[Global]\r\nCaptions=\r\n", "file is incomplete"},
      {"captions 0", ValidIni(2) + "[Global]\r\nCaptions=0\r\n", "file is incomplete"},
      {"captions not a number", ValidIni(2) + "[Global]\r\nCaptions=many\r\n",
       "file is incomplete"},
      {"captions negative", ValidIni(2) + "[Global]\r\nCaptions=-2\r\n", "file is incomplete"},
      {"menu screen blank", ValidIni(2) + "[Global]\r\nMenuScreen=\r\n",
       "mandatory option MENUSCREEN is blank in group [Global]"},
      {"cursor y blank", ValidIni(2) + "[Global]\r\nCursorPosY=\r\n",
       "mandatory option CURSORPOSY is blank in group [Global]"},
      {"cursor colour missing",
       "[Global]\r\nDirectory=x\r\nCaptions=1\r\nMenuScreen=m\r\nCursorPosX=1\r\nCursorPosY=1\r\n",
       "mandatory option CURSORCOLOUR is blank in group [Global]"},
      {"later check wins",
       ValidIni(2) + "[Global]\r\nMenuScreen=\r\n[Selection2]\r\nResultfile=\r\n",
       "mandatory option RESULTFILE is blank in group 2"},
      {"blank after the bracket falls back to Global", BlankAfterBracket(),
       "mandatory option RESULTFILE is blank in group 1"},
      {"key with a blank before =", ValidIni(2) + "[Selection1]\r\nCaption=\r\nCaption =Form\r\n",
       "mandatory option CAPTION is blank in group 1"},
      {"last form's caption checked again", ValidIni(2) + "[Selection2]\r\nCaption=\r\n",
       "option Caption is blank in group 3"},
      {"last form's xpos", ValidIni(3) + "[Selection3]\r\nXpos=\r\n",
       "option Xpos is blank in group 4"},
      {"leave item alone, no directory", ValidIni(0) + "[Global]\r\nDirectory=\r\n",
       "option Directory is blank in group 1"},
      {"group 10 keeps its wording", ValidIni(10) + "[Selection10]\r\nQuestfile=\r\n",
       "mandatory option QUESTFILE is blank in group 10"},
      {"check again on group 10", ValidIni(9) + "[Selection9]\r\nXpos=\r\n",
       "option Xpos is blank in group 10"},
      {"captions above 12 cut, eleventh form checked", ValidIni(10) + "[Global]\r\nCaptions=15\r\n",
       "mandatory option RESULTFILE is blank in group 11"},
  };
  for (const auto& c : cases) {
    const Load load = LoadIni(c.ini);
    EXPECT_EQ(load.exitCode, 0) << c.name;
    EXPECT_NE(load.received.find(ErrorLine(c.message)), std::string::npos) << c.name << "\n"
                                                                           << load.received;
  }
}

// Something in kestra.ini's place that is no file is named, not taken as a
// missing file, and a named pipe nobody writes does not hold the call.
TEST(Config, AnIniThatIsNoFileIsNamed) {
  for (const testing::NoFileKind& c : testing::NoFileKinds()) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    c.make(dir.path() + "/kestra.ini");
    const Load load = LoadIni(std::nullopt, &dir);
    EXPECT_EQ(load.exitCode, 0);
    EXPECT_NE(load.received.find(ErrorLine(std::string("kestra.ini ") + c.refusal)),
              std::string::npos)
        << load.received;
  }
}

// Loads that must return instead of ending the call. ValidIni(11) writes 12 groups, so Captions=15
// cut to 12 still finds the leave item where it belongs, unlike the ten-form file in
// MessagesInCheckOrder.
TEST(Config, AcceptsCompleteFiles) {
  const struct {
    const char* name;
    std::string ini;
  } cases[] = {
      {"two forms", ValidIni(2)},
      {"leave item only", ValidIni(0)},
      {"ten forms", ValidIni(10)},
      {"eleven forms, captions 15 cut to 12", ValidIni(11) + "[Global]\r\nCaptions=15\r\n"},
      {"no AppClose, no Append", ValidIni(1) + "[Selection1]\r\nAppClose=\r\nAppend=\r\n"},
      {"LF line ends",
       "[Global]\nCaptions=1\nDirectory=d\nMenuScreen=m\nCursorPosX=1\n"
       "CursorPosY=1\nCursorColour=1\n[Selection1]\nCaption=Bye\nXpos=1\n"},
  };
  for (const auto& c : cases) {
    const Load load = LoadIni(c.ini);
    EXPECT_EQ(load.exitCode, std::nullopt) << c.name << "\n" << load.received;
    EXPECT_EQ(load.unreadKeys, 1u) << c.name;  // no wait for Enter
  }
}

TEST(Config, LineRules) {
  // Has no header and no Directory: the keys count as Global when no header precedes them, and the
  // comment case can expect an empty Directory.
  const std::string global =
      "Captions=2\r\nMenuScreen=m\r\nCursorPosX=1\r\nCursorPosY=1\r\nCursorColour=1\r\n";
  // Starts in the middle of group 1, so a case writes the Selection1 header and a Caption in front
  // of it. It ends inside group 2, the leave item, so lines added after it need a header of their
  // own.
  const std::string form =
      "Xpos=1\r\nYpos=1\r\nAppMain=a\r\nQuestfile=q\r\nResultfile=r\r\n[Selection2]\r\n"
      "Caption=Leave\r\nXpos=1\r\n";
  const struct {
    const char* name;
    std::string ini;
    int group;
    int key;
    // Leading spaces on a line are skipped but a tab is not, so a tab-indented Caption=D leaves
    // the earlier C in place. Blanks after the = belong to the value.
    std::string value;
  } cases[] = {
      {.name = "keys before any header are Global",
       .ini = "Directory=c:\\apps\\\r\n" + global + "[Selection1]\r\nCaption=A\r\n" + form,
       .group = kGroupGlobal,
       .key = kKeyDirectory,
       .value = "c:\\apps\\"},
      {.name = "value keeps its blanks",
       .ini = global + "[Selection1]\r\nCaption=  Apply now \r\n" + form,
       .group = SelectionGroup(1),
       .key = kKeyCaption,
       .value = "  Apply now "},
      {.name = "headers and keys ignore case",
       .ini = "[global]\r\n" + global + "[SELECTION1]\r\ncAPTION=A\r\n" + form,
       .group = SelectionGroup(1),
       .key = kKeyCaption,
       .value = "A"},
      {.name = "indented line read",
       .ini = global + "   [Selection1]\r\n   Caption=B\r\n" + form,
       .group = SelectionGroup(1),
       .key = kKeyCaption,
       .value = "B"},
      {.name = "tab-indented key names nothing",
       .ini = global + "[Selection1]\r\nCaption=C\r\n\tCaption=D\r\n" + form,
       .group = SelectionGroup(1),
       .key = kKeyCaption,
       .value = "C"},
      {.name = "comment changes nothing",
       .ini = ";Directory=c:\\x\r\n" + global + "[Selection1]\r\nCaption=A\r\n" + form,
       .group = kGroupGlobal,
       .key = kKeyDirectory,
       .value = ""},
      {.name = "later value wins",
       .ini = global + "[Selection1]\r\nCaption=A\r\nCaption=E\r\n" + form,
       .group = SelectionGroup(1),
       .key = kKeyCaption,
       .value = "E"},
      {.name = "value after the first =",
       .ini = global + "[Selection1]\r\nCaption=a=b\r\n" + form,
       .group = SelectionGroup(1),
       .key = kKeyCaption,
       .value = "a=b"},
      {.name = "stray line and lone = ignored",
       .ini = global + "[Selection1]\r\nCaption=F\r\nno equals here\r\n=\r\n" + form,
       .group = SelectionGroup(1),
       .key = kKeyCaption,
       .value = "F"},
      {.name = "unknown header falls back to Global",
       .ini =
           global + "[Selection1]\r\nCaption=A\r\n" + form + "[Nowhere]\r\nAppendAnsi=Press!\r\n",
       .group = kGroupGlobal,
       .key = kKeyAppendAnsi,
       .value = "Press!"},
      {.name = "unused keys stored",
       .ini = global + "[Selection1]\r\nCaption=A\r\nCompleteBack=4\r\n" + form,
       .group = SelectionGroup(1),
       .key = kKeyCompleteBack,
       .value = "4"},
      {.name = "quit string default",
       .ini = global + "[Selection1]\r\nCaption=A\r\n" + form,
       .group = kGroupGlobal,
       .key = kKeyQuitString,
       .value = "Coded by Quill/KX"},
      {.name = "quit string kept",
       .ini = "QuitString=See you\r\n" + global + "[Selection1]\r\nCaption=A\r\n" + form,
       .group = kGroupGlobal,
       .key = kKeyQuitString,
       .value = "See you"},
      {.name = "captions cut to 12",
       .ini = ValidIni(11) + "[Global]\r\nCaptions=15\r\n",
       .group = kGroupGlobal,
       .key = kKeyCaptions,
       .value = "12"},
  };
  for (const auto& c : cases) {
    const Load load = LoadIni(c.ini);
    ASSERT_EQ(load.exitCode, std::nullopt) << c.name << "\n" << load.received;
    EXPECT_EQ(load.config.Get(c.group, c.key), c.value) << c.name;
  }
}

// A missing closing separator is added in the style the path already uses: data/screens gains a
// slash, while data, which has none, gains a backslash. A lone backslash becomes empty, but a lone
// slash, the root directory, stays.
TEST(Config, DirectoryNormalised) {
  const struct {
    const char* written;
    const char* normalised;
  } cases[] = {
      {"e:\\doors\\kestra", "e:\\doors\\kestra\\"},
      {"c:\\apps\\", "c:\\apps\\"},
      {"\\", ""},
      {"data", "data\\"},
      {"data/screens", "data/screens/"},
      {"/srv/kestra/", "/srv/kestra/"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    const Load load = LoadIni(ValidIni(1) + "[Global]\r\nDirectory=" + c.written + "\r\n");
    ASSERT_EQ(load.exitCode, std::nullopt) << c.written;
    EXPECT_EQ(load.config.Directory(), c.normalised) << c.written;
  }
  // With a form present a blank Directory is accepted and stays empty; with the leave item alone
  // it is an error, as MessagesInCheckOrder shows.
  const Load blank = LoadIni(ValidIni(1) + "[Global]\r\nDirectory=\r\n");
  ASSERT_EQ(blank.exitCode, std::nullopt);
  EXPECT_EQ(blank.config.Directory(), "");
}

TEST(Config, FoundIgnoringCase) {
  ScratchDirectory dir;
  dir.Write("KESTRA.INI", ValidIni(1));
  // Passing no ini text keeps LoadIni from writing a lower-case kestra.ini beside the upper-case
  // one.
  const Load load = LoadIni(std::nullopt, &dir);
  EXPECT_EQ(load.exitCode, std::nullopt) << load.received;
  // Reading a caption back proves the upper-case file was used and not passed over for an empty
  // new one.
  EXPECT_EQ(load.config.Get(SelectionGroup(1), kKeyCaption), "Form 1");
}

}  // namespace
}  // namespace kestra
