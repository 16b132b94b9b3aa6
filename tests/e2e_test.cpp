// The built program, started as a BBS starts it: the drop file on the command
// line, the door directory as the current directory, the caller on a
// pseudo-terminal or a socket, no sysop's screen. A scripted caller walks the
// menu of the example data directory, fills in a form and leaves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/forms/record_files.h"
#include "platform/register.h"
#include "tests/support/app_door.h"
#include "tests/support/run_answers.h"
#include "tests/support/running_door.h"
#include "tests/support/vt_terminal.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestra::testing::ScratchDirectory;

using namespace kestra::testing;

// The sysop's terminal on a pseudo-terminal of its own, read all the while so
// that the door never waits on a full screen; keys can be typed on it, and
// what it shows can be read back.
class SysopConsole {
 public:
  SysopConsole() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("posix_openpt");
    }
    path_ = ptsname(master_);
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd fd = {master_, POLLIN, 0};
        if (poll(&fd, 1, 20) <= 0) continue;
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        shown_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~SysopConsole() {
    stop_ = true;
    reader_.join();
    close(master_);
  }
  SysopConsole(const SysopConsole&) = delete;
  SysopConsole& operator=(const SysopConsole&) = delete;

  const std::string& path() const { return path_; }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // True once the sysop's terminal has been sent the text.
  bool Shows(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return shown_.find(text) != std::string::npos;
  }
  // Row 1 to 25 of the sysop's screen as it stands now.
  std::string RowText(int row) {
    kestra::testing::VtTerminal screen(25, 80);
    const std::lock_guard<std::mutex> lock(mutex_);
    screen.Feed(shown_);
    return screen.RowText(row);
  }

 private:
  int master_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string shown_;
};

// A posting line of the log with the application's id as ID, once the id is
// seen to be the door's: "application ID posted (form 3, tool exit 0)".
std::string WithoutId(const std::string& text) {
  static const std::regex kId("^application [0-9]{8}T[0-9]{6}Z-[0-9]+-[0-9]+-[0-9A-Za-z]+ ");
  return std::regex_replace(text, kId, "application ID ", std::regex_constants::format_first_only);
}

std::vector<std::string> WithoutIds(std::vector<std::string> texts) {
  for (std::string& text : texts) text = WithoutId(text);
  return texts;
}

// What ShowQuitText sends for "See you" once the first letter has been shown
// bright white: each letter flashes yellow, then settles light red, the letter
// after the blank red; then the dark grey "!" and the colour reset of the way
// back to the BBS.
const char* const kSeeYouFromFirstLetter =
    "S\x1b[1D\x1b[33mS\x1b[1D\x1b[31mS"
    "\x1b[37me\x1b[1D\x1b[33me\x1b[1D\x1b[31me"
    "\x1b[37me\x1b[1D\x1b[33me\x1b[1D\x1b[31me"
    "\x1b[37m \x1b[1D\x1b[33m \x1b[1D\x1b[31m "
    "\x1b[37my\x1b[1D\x1b[33my\x1b[1D\x1b[0m\x1b[31my"
    "\x1b[1m\x1b[37mo\x1b[1D\x1b[33mo\x1b[1D\x1b[31mo"
    "\x1b[37mu\x1b[1D\x1b[33mu\x1b[1D\x1b[31mu"
    "\x1b[30m!"
    "\x1b[0m";

struct LineCase {
  const char* name;
  LineKind line;
  const char* dropFileName;
  std::string dropFile;
  std::vector<std::string> environment;
};

void PrintTo(const LineCase& lineCase, std::ostream* out) {
  *out << lineCase.name;
}

class WholeApplication : public DoorCall, public ::testing::WithParamInterface<LineCase> {};

TEST_P(WholeApplication, MenuFormAndLeave) {
  const LineCase& lineCase = GetParam();
  Launch launch = CallWith(lineCase.dropFileName, lineCase.dropFile);
  launch.line = lineCase.line;
  launch.environment.insert(launch.environment.end(), lineCase.environment.begin(),
                            lineCase.environment.end());
  const std::vector<std::string> questions = Questions("member-questions.txt");
  ASSERT_EQ(questions.size(), 8u);
  const std::vector<std::string> answers = {
      "Johnny",       "Springfield",       "", "The Garden", "1991", "Good company",
      "ANSI screens", "johnny@example.org"};

  RunningDoor door(launch);
  ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Received() << door.Errors();
  EXPECT_EQ(door_.Read(kMarker), "Applying to KX\r\n");

  FillInMemberForm(door, answers);
  std::string application;
  for (std::size_t i = 0; i < questions.size(); ++i) {
    application += AnswerRecord(static_cast<int>(i) + 1, questions[i], answers[i]);
  }
  EXPECT_EQ(door_.Read("member-answers.txt"), application);
  EXPECT_EQ(door_.Read("post.dat"), application);
  EXPECT_EQ(recorder_.Read("posted.dat"), application);
  const std::string recorder = fs::canonical(recorder_.path()).string();
  // The tool read the application's own copy in the outbox, which went once
  // it was posted.
  const std::string outbox = (fs::canonical(door_.path()) / "outbox").string();
  EXPECT_TRUE(std::regex_match(recorder_.Read("mail-tool.log"),
                               std::regex(recorder + "\npost\n/F" + outbox +
                                          "/[0-9A-Za-z-]+/post.dat\n/B1\n/WQuill\n/RSystem\n"
                                          "/SApplication_Notification\n")))
      << recorder_.Read("mail-tool.log");
  EXPECT_TRUE(fs::is_empty(outbox));

  // The member form is done, so the highlight stands on the co-sysop form;
  // up skips the member form and wraps round to the leave item.
  ASSERT_TRUE(door.WaitFor(kMenuShown));
  door.Send("\x1b[A");
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor(kPrompt));
  EXPECT_FALSE(door_.Exists(kMarker));
  door.Send("\r");

  EXPECT_EQ(door.WaitForExit(), 0);
  const std::string& received = door.Received();
  EXPECT_NE(received.find(door_.Read("member-done.ans")), std::string::npos);
  EXPECT_NE(received.find(door_.Read("thanks.ans")), std::string::npos);
  EXPECT_EQ(received.find(door_.Read("bye.ans")), std::string::npos);
  EXPECT_TRUE(received.ends_with(kSeeYouFromFirstLetter))
      << received.substr(received.size() > 300 ? received.size() - 300 : 0);
  EXPECT_FALSE(door_.Exists(kMarker));
}

INSTANTIATE_TEST_SUITE_P(Lines, WholeApplication,
                         ::testing::Values(LineCase{.name = "PseudoTerminal",
                                                    .line = LineKind::kPseudoTerminal,
                                                    .dropFileName = "DORINFO1.DEF",
                                                    .dropFile = Dorinfo("30"),
                                                    .environment = {}},
                                           LineCase{.name = "SocketFromKestraLine",
                                                    .line = LineKind::kSocket,
                                                    .dropFileName = "DORINFO1.DEF",
                                                    .dropFile = Dorinfo("30"),
                                                    .environment = {"KESTRA_LINE=fd:3"}},
                                           LineCase{.name = "SocketFromDoor32Handle",
                                                    .line = LineKind::kSocket,
                                                    .dropFileName = "DOOR32.SYS",
                                                    .dropFile = kDoor32Socket,
                                                    .environment = {}}),
                         [](const ::testing::TestParamInfo<LineCase>& param_info) {
                           return param_info.param.name;
                         });

// WWIV 5 on Linux writes DOOR32.SYS with comm type 0 (local) for every call,
// telnet callers included, and the caller's seconds where the minutes go.
const char* const kWwivDoor32 =
    "0\n12\n38400\nWWIV 5.9.0\n1\nJohn Smith\nJOHNNY\n50\n15180\n1\n3\n";

struct NamedLineCase {
  const char* name;
  LineKind line;
  std::vector<std::string> environment;
  const char* lineLogged;  // the line in the call's first log line, as a regular expression
};

void PrintTo(const NamedLineCase& namedLineCase, std::ostream* out) {
  *out << namedLineCase.name;
}

const NamedLineCase kNamedLines[] = {
    {.name = "Stdio",
     .line = LineKind::kPseudoTerminal,
     .environment = {"KESTRA_LINE=stdio"},
     .lineLogged = "stdio"},
    {.name = "InheritedSocket",
     .line = LineKind::kSocket,
     .environment = {"KESTRA_LINE=fd:3"},
     .lineLogged = "fd:3"},
    {.name = "ConnectBack",
     .line = LineKind::kTcp,
     .environment = {},
     .lineLogged = "tcp:127\\.0\\.0\\.1:[0-9]+"},
    {.name = "UnixSocket",
     .line = LineKind::kUnix,
     .environment = {},
     .lineLogged = "unix:/tmp/kestra-bbs-[0-9A-Za-z]+/door\\.sock"},
};

class NamedLine : public DoorCall, public ::testing::WithParamInterface<NamedLineCase> {
 protected:
  // A shell for the sysop that notes each time it is opened.
  std::string RecordingShell() {
    recorder_.Write("shell", "#!/bin/sh\necho opened >> " + recorder_.File("shell.log") + "\n");
    fs::permissions(recorder_.File("shell"), fs::perms::owner_all);
    return "COMSPEC=" + recorder_.File("shell");
  }
  Launch CallOnTheNamedLine() {
    Launch launch = CallWith("door32.sys", kWwivDoor32);
    launch.line = GetParam().line;
    launch.environment.insert(launch.environment.end(), GetParam().environment.begin(),
                              GetParam().environment.end());
    launch.environment.push_back(RecordingShell());
    return launch;
  }
  // The same with the sysop's console on a terminal of its own.
  Launch CallOnTheNamedLine(const SysopConsole& sysop) {
    Launch launch = CallOnTheNamedLine();
    launch.environment[0] = "KESTRA_CONSOLE=" + sysop.path();
    return launch;
  }
};

// Alt+J, then Alt+X, Alt+H, Alt+minus and Alt+equals, as a terminal sends
// them.
const std::vector<std::string> kSysopAltKeys = {"\x1bj", "\x1bx\x1bh\x1b-\x1b="};

// The line the sysop names is the caller's, whatever the drop file says: the
// caller's Alt keys reach no sysop function, the status line is a remote
// call's, and the call goes on as the caller's.
TEST_P(NamedLine, TheCallersAltKeysAreNoSysopKeys) {
  SysopConsole sysop;
  RunningDoor door(CallOnTheNamedLine(sysop));
  ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
  for (const std::string& keys : kSysopAltKeys) {
    door.Send(keys);
    door.Pump(300);
  }
  EXPECT_FALSE(recorder_.Exists("shell.log"));
  EXPECT_EQ(door.Received().find("shelled"), std::string::npos);
  EXPECT_TRUE(door.WaitUntil([&] { return sysop.RowText(25).find("38400 Baud") != std::string::npos; }))
      << sysop.RowText(25);
  EXPECT_EQ(sysop.RowText(25).find("Local Mode"), std::string::npos);

  door.Send("\x1b[A\r");  // up from the first form wraps round to the leave item
  ASSERT_TRUE(door.WaitFor(kPrompt));
  door.Send("\r");
  EXPECT_EQ(door.WaitForExit(), 0);
  const std::vector<std::string> logged =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "call ");
  ASSERT_EQ(logged.size(), 2u) << door_.Read("kestra.log");
  EXPECT_TRUE(std::regex_match(
      logged[0], std::regex("call started: DOOR32\\.SYS " + door_.File("door32.sys") + ", line " +
                            GetParam().lineLogged +
                            " \\(KESTRA_LINE; the drop file says local\\), ANSI, CP437")))
      << logged[0];
  EXPECT_EQ(logged[1], "call ended: the caller left through the menu, 0 forms completed");
}

// The sysop's own keys still work from the console, and the log says the
// shell was the console's.
TEST_P(NamedLine, TheConsolesShellIsLoggedWithItsKeyboard) {
  SysopConsole sysop;
  RunningDoor door(CallOnTheNamedLine(sysop));
  ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
  sysop.Type("\x1bj");
  ASSERT_TRUE(door.WaitFor("Thanks for Waiting!")) << door.Received();
  EXPECT_TRUE(recorder_.Exists("shell.log"));
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(), 0);
  const std::vector<std::string> logged =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "sysop ");
  EXPECT_EQ(logged, (std::vector<std::string>{"sysop shell opened (key from console)",
                                              "sysop shell closed"}))
      << door_.Read("kestra.log");
}

// With no KESTRA_CONSOLE the door's own terminal is no sysop's keyboard
// either: with stdio it is the caller's, and beside a socket line the sysop
// named it may be the caller's too.
TEST_P(NamedLine, TheDoorsOwnTerminalIsNoSysopsKeyboard) {
  const bool stdio = GetParam().line == LineKind::kPseudoTerminal;
  Launch launch = CallOnTheNamedLine();
  launch.environment.erase(launch.environment.begin());  // no KESTRA_CONSOLE
  launch.ownTerminal = true;
  RunningDoor door(launch);
  ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
  for (const std::string& keys : kSysopAltKeys) {
    if (stdio) {
      door.Send(keys);
    } else {
      door.TypeOnOwnTerminal(keys);
    }
    door.Pump(300);
  }
  EXPECT_FALSE(recorder_.Exists("shell.log"));
  EXPECT_EQ(door.Received().find("shelled"), std::string::npos);
  if (!stdio) {
    // Left as the BBS gave it, where a console would be in raw mode.
    termios settings{};
    ASSERT_EQ(tcgetattr(door.OwnTerminalFd(), &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  }
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(), 0);
  const std::vector<std::string> ended =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "call ended");
  ASSERT_EQ(ended.size(), 1u);
  // The kernel's hang-up signal may come just after the door has seen the
  // terminal hang up.
  EXPECT_TRUE(std::regex_match(ended[0], std::regex(R"(call ended: carrier lost( \(SIGHUP received\))?)")))
      << ended[0];
}

INSTANTIATE_TEST_SUITE_P(Lines, NamedLine, ::testing::ValuesIn(kNamedLines),
                         [](const ::testing::TestParamInfo<NamedLineCase>& param_info) {
                           return param_info.param.name;
                         });

// The Enter that chose the door on the BBS, already on the line when the door
// starts, chooses nothing in it: the menu waits for the caller's own key.
class EarlyInput : public DoorCall, public ::testing::WithParamInterface<NamedLineCase> {};

TEST_P(EarlyInput, TheKeyThatChoseTheDoorChoosesNoForm) {
  Launch launch = CallWith("door32.sys", kWwivDoor32);
  launch.line = GetParam().line;
  launch.environment.insert(launch.environment.end(), GetParam().environment.begin(),
                            GetParam().environment.end());
  launch.typedBefore = "\r";
  RunningDoor door(launch);
  ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
  door.Send("\x1b[A\r");  // up from the first form wraps round to the leave item
  ASSERT_TRUE(door.WaitFor(kPrompt)) << door.Received();
  door.Send("\r");
  EXPECT_EQ(door.WaitForExit(), 0);
  const std::vector<std::string> logged =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "form");
  EXPECT_TRUE(logged.empty()) << door_.Read("kestra.log");
  const std::vector<std::string> ended =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "call ended");
  EXPECT_EQ(ended, std::vector<std::string>{
                       "call ended: the caller left through the menu, 0 forms completed"});
}

// Lines that can hold a key before the door has started: a connection the
// door opens itself cannot.
INSTANTIATE_TEST_SUITE_P(Lines, EarlyInput,
                         ::testing::Values(kNamedLines[0], kNamedLines[1]),
                         [](const ::testing::TestParamInfo<NamedLineCase>& param_info) {
                           return param_info.param.name;
                         });

// WWIV in "Listen Socket Port" mode forwards the Enter that chose the door
// about a third of a second after the door connects, after its first screen:
// the caller stays in the menu all the same, also when the Enter comes once
// the menu waits for its key, within the line's first second.
class LateEnter : public DoorCall, public ::testing::WithParamInterface<NamedLineCase> {};

TEST_P(LateEnter, TheBbssEnterAfterTheFirstScreenChoosesNoForm) {
  for (const bool atTheMenu : {false, true}) {
    SCOPED_TRACE(atTheMenu ? "as the menu is shown" : "300 ms after the first screen");
    Launch launch = CallWith("door32.sys", kWwivDoor32);
    launch.line = GetParam().line;
    launch.environment.insert(launch.environment.end(), GetParam().environment.begin(),
                              GetParam().environment.end());
    RunningDoor door(launch);
    if (atTheMenu) {
      ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    } else {
      ASSERT_TRUE(door.WaitUntil([&] { return !door.Received().empty(); })) << door.Errors();
      const auto forwardAt = Clock::now() + std::chrono::milliseconds(300);
      door.WaitUntil([&] { return Clock::now() >= forwardAt; });
    }
    door.SendAtOnce("\r");
    if (!atTheMenu) {
      ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    }
    // Still the menu: up from the first form wraps round to the leave item.
    door.Send("\x1b[A\r");
    ASSERT_TRUE(door.WaitFor(kPrompt)) << door.Received();
    door.Send("\r");
    EXPECT_EQ(door.WaitForExit(), 0);
    EXPECT_EQ(door.Received().find("1/2"), std::string::npos);
    const std::vector<std::string> logged =
        LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "form");
    EXPECT_TRUE(logged.empty()) << door_.Read("kestra.log");
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, LateEnter, ::testing::ValuesIn(kNamedLines),
                         [](const ::testing::TestParamInfo<NamedLineCase>& param_info) {
                           return param_info.param.name;
                         });

// KESTRA_NODE names the node of a drop file that gives none (CHAIN.TXT on a
// multi-node WWIV chain): the node marker file and the log are that node's.
// A node the drop file gives stands, and the log says the setting went unused.
TEST_F(DoorCall, KestraNodeNamesTheNodeADropFileLeavesOut) {
  const std::string chain = kestra::testing::ReadFile(fs::path(KESTRA_TEST_DATA) / "dropfiles" /
                                                      "wwiv" / "CHAIN.TXT");
  const struct {
    const char* name;
    std::string dropFileName;
    std::string dropFile;
    const char* setting;
    int node;
    std::string logged;  // the notice, "" for none
  } cases[] = {
      {"chain.txt takes it", "CHAIN.TXT", chain, "5", 5, ""},
      {"dorinfo's own node stands", "DORINFO1.DEF", Dorinfo("30"), "5", 3,
       "KESTRA_NODE 5 is not used: the drop file gives node 3"},
      {"not a node number", "CHAIN.TXT", chain, "two", 0,
       "KESTRA_NODE \"two\" is no node number (0 to 32767); node 0 stays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(door_.File("kestra.log"));
    Launch launch = CallWith(c.dropFileName, c.dropFile);
    launch.environment.push_back("KESTRA_LINE=stdio");
    launch.environment.push_back(std::string("KESTRA_NODE=") + c.setting);
    RunningDoor door(launch);
    ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    const std::string marker = "userdoes." + std::to_string(c.node);
    EXPECT_TRUE(door_.Exists(marker));
    door.HangUp();
    EXPECT_EQ(door.WaitForExit(), 0);
    const std::string caller = c.dropFileName == "CHAIN.TXT" ? "James Hook" : "John Smith";
    const std::vector<std::string> logged = LoggedTexts(
        door_.Read("kestra.log"), "node " + std::to_string(c.node) + " \"" + caller + "\"");
    ASSERT_GE(logged.size(), 2u) << door_.Read("kestra.log");
    EXPECT_TRUE(logged[0].starts_with("call started: ")) << logged[0];
    const bool noticed = std::find(logged.begin(), logged.end(), c.logged) != logged.end();
    EXPECT_EQ(noticed, !c.logged.empty()) << door_.Read("kestra.log");
    // A lost call leaves its marker for the BBS.
    fs::remove(door_.File(marker));
  }
}

// With KESTRA_LINE unset the same drop file makes a local call on the door's
// own terminal, as it always has, and the log warns of it.
TEST_F(DoorCall, ALocalDropFileWithoutANamedLineIsALocalCallAndTheLogWarns) {
  Launch launch = CallWith("door32.sys", kWwivDoor32);
  launch.environment.erase(launch.environment.begin());  // the door's own terminal
  RunningDoor door(launch);
  kestra::testing::VtTerminal screen(25, 80);
  std::size_t fed = 0;
  ASSERT_TRUE(door.WaitUntil([&] {
    screen.Feed(std::string_view(door.Received()).substr(fed));
    fed = door.Received().size();
    return screen.RowText(25).find("Local Mode") != std::string::npos;
  })) << screen.RowText(25);
  // WWIV 5's seconds in line 9 are taken as seconds.
  EXPECT_TRUE(std::regex_search(screen.RowText(25), std::regex("25[23] min"))) << screen.RowText(25);
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
  const std::vector<std::string> logged =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"");
  ASSERT_GE(logged.size(), 3u);
  EXPECT_EQ(logged[0], "call started: DOOR32.SYS " + door_.File("door32.sys") +
                           ", no line (local), ANSI, CP437");
  EXPECT_EQ(logged[1],
            "the drop file says the call is local, so the door's terminal has the sysop's keys "
            "(all but the shell, which needs KESTRA_CONSOLE): a BBS that writes \"local\" for "
            "remote callers hands them the sysop's keys unless KESTRA_LINE is set in its door "
            "command");
  // Said once for the call.
  EXPECT_EQ(logged[2], "DOOR32.SYS line 9 from WWIV 5.9.0 holds seconds: 15180 taken as 253 minutes");
  EXPECT_EQ(std::count(logged.begin(), logged.end(), logged[2]), 1);
}

// On the door's own terminal the shell is the sysop's only when the sysop
// started the door by hand: in a drop file's local call whoever sits there
// may be a caller (a BBS that writes "local" for every call), so Alt+J is
// refused on the status line and in the log while the other keys still work.
TEST_F(DoorCall, TheDoorsOwnTerminalOpensTheShellOnlyWithoutADropFile) {
  struct Case {
    const char* name;
    bool dropFile;
    std::string logged;  // what Alt+J leaves in the log
  } cases[] = {
      {"a drop file's local call", true,
       "sysop shell refused: the sysop's shell needs KESTRA_CONSOLE in a call from a drop file "
       "(key from door's terminal)"},
      {"no drop file", false, "sysop shell opened (key from door's terminal)"},
  };
  recorder_.Write("shell", "#!/bin/sh\necho opened >> " + recorder_.File("shell.log") + "\n");
  fs::permissions(recorder_.File("shell"), fs::perms::owner_all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(door_.File("kestra.log"));
    fs::remove(recorder_.File("shell.log"));
    Launch launch = CallWith("door32.sys", kWwivDoor32);
    if (!c.dropFile) launch.arguments.clear();
    launch.environment.erase(launch.environment.begin());  // the door's own terminal
    launch.environment.push_back("COMSPEC=" + recorder_.File("shell"));
    RunningDoor door(launch);
    kestra::testing::VtTerminal screen(25, 80);
    std::size_t fed = 0;
    const auto statusRow = [&] {
      screen.Feed(std::string_view(door.Received()).substr(fed));
      fed = door.Received().size();
      return screen.RowText(25);
    };
    // Keys typed before the menu would be flushed by it.
    ASSERT_TRUE(door.WaitUntil([&] {
      statusRow();
      return screen.RowText(18).find("Back to the board") != std::string::npos;
    })) << screen.RowText(18);
    door.Send("\x1bj");  // Alt+J
    if (c.dropFile) {
      EXPECT_TRUE(door.WaitUntil([&] {
        return statusRow().find("The sysop's shell needs KESTRA_CONSOLE") != std::string::npos;
      })) << statusRow();
    } else {
      // Hot keys typed before the door is back are dropped: the menu it
      // draws again over the shell's screen says it is.
      EXPECT_TRUE(door.WaitUntil([&] {
        statusRow();
        return screen.RowText(18).find("Back to the board") == std::string::npos;
      }));
      EXPECT_TRUE(door.WaitUntil([&] {
        statusRow();
        return screen.RowText(18).find("Back to the board") != std::string::npos;
      }));
      EXPECT_TRUE(recorder_.Exists("shell.log"));
    }
    door.Send("\x1bx");  // Alt+X: the other keys stay
    EXPECT_EQ(door.WaitForExit(), 0);
    EXPECT_EQ(recorder_.Exists("shell.log"), !c.dropFile);
    const std::string log = door_.Read("kestra.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("call ended: the sysop pressed Alt+X (back to the BBS, key from door's "
                       "terminal)"),
              std::string::npos)
        << log;
  }
}

// The example's own mail tool, run in its own directory as ./dev sets it up,
// or as an installed door runs it: from the door directory, with no change of
// directory before or after. Either way the finished application lands in
// the door directory's mail/applications as UTF-8 text.
struct MailToolCase {
  const char* name;
  std::string directory;  // KESTRA_MAIL_TOOL_DIRECTORY; DIR is the door directory
  std::string command;    // KESTRA_MAIL_TOOL_COMMAND
  std::string home;       // KESTRA_DOOR_HOME_DIRECTORY
};

void PrintTo(const MailToolCase& mailToolCase, std::ostream* out) {
  *out << mailToolCase.name;
}

class ExampleMailTool : public DoorCall, public ::testing::WithParamInterface<MailToolCase> {};

// The caller fills in the third form (five questions on one page), posts it
// and leaves through the menu; the answers given.
std::vector<std::string> ApplyAsAnArtist(RunningDoor& door) {
  EXPECT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
  door.Send("\x1b[B\x1b[B\r");
  EXPECT_TRUE(door.WaitFor("1/1"));
  const std::vector<std::string> answers = {"Inkblot", "ANSI art", "inkblot.example.org",
                                            "PabloDraw", "Gladly"};
  for (const std::string& answer : answers) door.Send(answer + "\r");
  EXPECT_TRUE(door.WaitFor(kPrompt));
  door.Send("\r");
  EXPECT_TRUE(door.WaitFor(" done!")) << door.Errors();
  EXPECT_TRUE(door.WaitFor(kMenuShown));
  door.Send("\r");  // the highlight has moved on to the leave item
  EXPECT_TRUE(door.WaitFor(kPrompt));
  door.Send("\r");
  EXPECT_EQ(door.WaitForExit(), 0);
  return answers;
}

// What the example tool filed in the door directory's mail/applications.
std::vector<fs::path> FiledApplications(const fs::path& doorDirectory) {
  std::vector<fs::path> filed;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(doorDirectory / "mail" / "applications", error)) {
    if (entry.path().extension() == ".txt") filed.push_back(entry.path());
  }
  return filed;
}

TEST_P(ExampleMailTool, FilesTheApplication) {
  const MailToolCase& c = GetParam();
  const auto inDoor = [this](std::string text) {
    for (std::size_t at; (at = text.find("DIR")) != std::string::npos;) {
      text.replace(at, 3, door_.path());
    }
    return text;
  };
  Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
  launch.environment = {"KESTRA_CONSOLE=none", "KESTRA_MAIL_TOOL_DIRECTORY=" + inDoor(c.directory),
                        "KESTRA_MAIL_TOOL_COMMAND=" + inDoor(c.command),
                        "KESTRA_DOOR_HOME_DIRECTORY=" + inDoor(c.home)};
  RunningDoor door(launch);
  const std::vector<std::string> answers = ApplyAsAnArtist(door);

  const std::vector<fs::path> filed = FiledApplications(door_.path());
  ASSERT_EQ(filed.size(), 1u);
  // Filed as privately as the result files.
  EXPECT_EQ(fs::status(filed[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = ReadFile(filed[0]);
  // Who applied, from which node, for which form.
  EXPECT_NE(text.find("From: John Smith (node 3)\nTo: System\n"
                      "Subject: Application Notification: Artist and musician (form 3)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nResult file: " + door_.File("artist-answers.txt") + "\n"),
            std::string::npos)
      << text;
  for (const std::string& answer : answers) {
    EXPECT_NE(text.find("\n  \u2502 " + answer + "\n"), std::string::npos) << answer;
  }
  EXPECT_EQ(text.find('\r'), std::string::npos);

  EXPECT_EQ(LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "form"),
            std::vector<std::string>{"form 3 begun: Artist and musician (artist-questions.txt)"});
  const std::vector<std::string> posted =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "application");
  EXPECT_EQ(WithoutIds(posted), std::vector<std::string>{"application ID posted (form 3, tool exit 0)"});
  EXPECT_TRUE(fs::is_empty(door_.File("outbox")));

  // The record is filed beside the text copy, both under the id the log
  // names, as privately, with the answers as typed.
  ASSERT_EQ(posted.size(), 1u);
  const std::string id = posted[0].substr(12, posted[0].find(' ', 12) - 12);
  EXPECT_EQ(filed[0].filename().string(), id + ".txt");
  const fs::path record = filed[0].parent_path() / (id + ".json");
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(fs::status(record).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const nlohmann::json json = nlohmann::json::parse(ReadFile(record));
  EXPECT_EQ(json.at("id"), id);
  EXPECT_EQ(json.at("form_number"), 3);
  std::vector<std::string> recorded;
  for (const auto& item : json.at("answers")) recorded.push_back(item.at("answer"));
  EXPECT_EQ(recorded, answers);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, ExampleMailTool,
    ::testing::Values(MailToolCase{.name = "InItsOwnDirectory",
                                   .directory = "DIR/mail",
                                   .command = "sh ./file-application post /F",
                                   .home = "DIR"},
                      MailToolCase{.name = "AsInstalled",
                                   .directory = "",
                                   .command = "DIR/mail/file-application post /F",
                                   .home = ""}),
    [](const ::testing::TestParamInfo<MailToolCase>& param_info) { return param_info.param.name; });

// Standard output of a shell command line.
std::string OutputOf(const std::string& commandLine) {
  std::string output;
  if (FILE* pipe = popen(commandLine.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
    pclose(pipe);
  }
  return output;
}

// Installed with `cmake --install --prefix` somewhere else than the build's
// prefix (with a blank in it, as a home directory may have), the door posts
// through the example tool installed beside it with no setting at all, and
// --check names that tool.
TEST_F(DoorCall, InstalledUnderAnotherPrefixPostsOutOfTheBox) {
  ScratchDirectory installed;
  const fs::path prefix = fs::path(installed.path()) / "my kestra";
  const std::string install = "'" KESTRA_CMAKE "' --install '" KESTRA_BUILD_ROOT "' --prefix '" +
                              prefix.string() + "' >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  fs::copy(prefix / "share" / "kestra" / "examples", door_.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const fs::path tool = prefix / "share" / "kestra" / "examples" / "mail" / "file-application";

  const std::string check = "cd '" + door_.path() + "' && env -u KESTRA_MAIL_TOOL_COMMAND '" +
                            (prefix / "bin" / "kestra").string() + "' --check";
  EXPECT_NE(OutputOf(check).find("mail tool " + tool.string() + " is executable"),
            std::string::npos)
      << OutputOf(check);

  Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
  launch.program = (prefix / "bin" / "kestra").string();
  launch.environment = {"KESTRA_CONSOLE=none"};
  RunningDoor door(launch);
  ApplyAsAnArtist(door);
  EXPECT_EQ(FiledApplications(door_.path()).size(), 1u) << door_.Read("kestra.log");
  EXPECT_EQ(WithoutIds(LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "application")),
            std::vector<std::string>{"application ID posted (form 3, tool exit 0)"});
}

// The applications the outbox of a door directory holds, by folder.
std::vector<fs::path> PendingEntries(const fs::path& doorDirectory) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(doorDirectory / "outbox", error)) {
    entries.push_back(entry.path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// `kestra --post-pending` in the door directory with the settings given; its
// output (diagnostics go to the log and standard error) and exit status.
using PendingRun = CommandRun;
PendingRun PostPendingIn(const fs::path& doorDirectory, const std::string& settings,
                         const std::string& arguments = "") {
  return RunShellCommand("cd '" + doorDirectory.string() + "' && env " + settings + " '" +
                         KESTRA_BINARY + "' --post-pending" + arguments + " 2>/dev/null");
}

// A caller fills in the artist's form and the tool fails: the application
// is kept in the outbox, and the BBS ends the call.
void KeepAnArtistsApplication(const Launch& launch, const std::string& answer = "answer") {
  RunningDoor door(launch);
  ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
  door.Send("\x1b[B\x1b[B\r");
  ASSERT_TRUE(door.WaitFor("1/1"));
  for (int k = 0; k < 5; ++k) door.Send(answer + "\r");
  ASSERT_TRUE(door.WaitFor(kPrompt));
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("kept for the sysop")) << door.Received();
  door.Signal(SIGTERM);
  door.WaitForExit();
}

// A tool that fails keeps the caller's application in the outbox; the sysop
// mends the tool, and --post-pending posts it with the same id and removes
// it, and tells of every entry on the way.
TEST_F(DoorCall, AFailedPostingIsKeptAndPostedAgain) {
  Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
  launch.environment = {"KESTRA_CONSOLE=none", "KESTRA_MAIL_TOOL_COMMAND=exit 3; : /F"};
  {
    RunningDoor door(launch);
    ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    door.Send("\x1b[B\x1b[B\r");
    ASSERT_TRUE(door.WaitFor("1/1"));
    for (const char* answer : {"Inkblot", "ANSI art", "inkblot.example.org", "PabloDraw", "Gl\x84" "dly"}) {
      door.Send(std::string(answer) + "\r");
    }
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Send("\r");
    ASSERT_TRUE(door.WaitFor("Wait - posting your application... not posted yet: kept for the sysop"))
        << door.Received();
    ASSERT_TRUE(door.WaitFor(kMenuShown));
    door.Send("\r");
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Send("\r");
    ASSERT_EQ(door.WaitForExit(), 0);
  }
  const std::vector<fs::path> kept = PendingEntries(door_.path());
  ASSERT_EQ(kept.size(), 1u);
  const std::string id = kept[0].filename().string();
  EXPECT_EQ(ReadFile(kept[0] / "post.dat"), door_.Read("post.dat"));
  EXPECT_EQ(WithoutIds(LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "application")),
            std::vector<std::string>{
                "application ID not posted (form 3): tool exit 3; kept in the outbox"});

  // Still the wrong tool: it fails again and stays.
  const std::string wrongTool = "KESTRA_MAIL_TOOL_COMMAND='exit 4; : /F'";
  PendingRun run = PostPendingIn(door_.path(), wrongTool);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(run.output, id + ": not posted (tool exit 4); kept in the outbox\n");
  EXPECT_EQ(PendingEntries(door_.path()), kept);

  // Busy while someone holds its lock (a tool still running): skipped.
  {
    const int held = open(kept[0].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    run = PostPendingIn(door_.path(), wrongTool);
    close(held);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, id + ": busy (a mail tool or another --post-pending has it)\n");
  }

  // The mended tool: the example tool in its own directory.
  run = PostPendingIn(door_.path(), "KESTRA_MAIL_TOOL_DIRECTORY='" + door_.File("mail") +
                                        "' KESTRA_MAIL_TOOL_COMMAND='sh ./file-application post /F'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, id + ": posted (tool exit 0)\n");
  EXPECT_TRUE(PendingEntries(door_.path()).empty());
  const std::vector<fs::path> filed = FiledApplications(door_.path());
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].filename().string(), id + ".txt");
  EXPECT_NE(ReadFile(filed[0]).find("From: John Smith (node 3)"), std::string::npos);
  EXPECT_NE(ReadFile(filed[0]).find("Gl\u00e4dly"), std::string::npos);
  EXPECT_TRUE(fs::exists(door_.File("mail/applications/" + id + ".json")));
  // The rounds' lines are the application's node and caller's, the tool's
  // failure too, and each says it came from a round.
  const std::string log = door_.Read("kestra.log");
  EXPECT_EQ(LoggedTexts(log, "node 3 \"John Smith\"", "--post-pending: "),
            (std::vector<std::string>{
                "--post-pending: mail tool: exit 4; : /F" + kept[0].string() +
                    "/post.dat /B1 /WQuill /RSystem /SApplication_Notification: tool exit 4; the "
                    "application was not posted",
                "--post-pending: application " + id +
                    " not posted (form 3): tool exit 4; kept in the outbox",
                "--post-pending: application " + id + " posted (form 3, tool exit 0)"}));
  EXPECT_EQ(LoggedTexts(log, "node - (no caller yet)"), std::vector<std::string>{});

  run = PostPendingIn(door_.path(), wrongTool);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "no applications pending\n");
}

// The door is killed (kill -9) while its tool runs: the tool keeps the
// entry's lock and reads its own copy while the next node runs a form, a
// --post-pending meanwhile leaves the entry alone, and the door's waiter
// takes the entry out once the tool has posted it.
TEST_F(DoorCall, TheToolOfAKilledDoorReadsItsOwnCopy) {
  recorder_.Write("slow-tool",
                  "for word in \"$@\"; do case $word in /F*) post=${word#/F} ;; esac; done\n"
                  "echo \"$KESTRA_APPLICATION_ID\" > \"$KESTRA_TEST_DIR/started\"\n"
                  "while [ ! -e \"$KESTRA_TEST_DIR/go\" ]; do sleep 0.05; done\n"
                  "cat \"$post\" > \"$KESTRA_TEST_DIR/read.part\"\n"
                  "mv \"$KESTRA_TEST_DIR/read.part\" \"$KESTRA_TEST_DIR/read\"\n");
  const fs::path test = recorder_.path();
  Launch first = CallWith("DORINFO1.DEF", Dorinfo("30"));
  first.environment = {"KESTRA_CONSOLE=none", "KESTRA_MAIL_TOOL_DIRECTORY=" + recorder_.path(),
                       "KESTRA_MAIL_TOOL_COMMAND=sh ./slow-tool post /F",
                       "KESTRA_TEST_DIR=" + test.string()};
  const std::vector<std::string> answers = {"First", "caller", "first.example.org", "vi", "yes"};
  std::string id;
  {
    RunningDoor door(first);
    ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    door.Send("\x1b[B\x1b[B\r");
    ASSERT_TRUE(door.WaitFor("1/1"));
    for (const std::string& answer : answers) door.Send(answer + "\r");
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Send("\r");
    ASSERT_TRUE(door.WaitUntil([&] { return fs::exists(test / "started"); }));
    door.Signal(SIGKILL);
    door.WaitForExit();
    id = Lines(ReadFile(test / "started"), "\n")[0];
  }
  // The waiter is this very program, and ps shows it under the door's own
  // path, not the /proc link it was started through.
  std::vector<std::string> waiter;
  for (const auto& process : fs::directory_iterator("/proc")) {
    const std::vector<std::string> words =
        Lines(ReadFile(process.path() / "cmdline"), std::string(1, '\0'));
    if (words.size() > 2 && words[1] == "--post-waiter" && words[2].ends_with("/" + id)) {
      waiter = words;
      std::error_code error;
      EXPECT_EQ(fs::read_symlink(process.path() / "exe", error), fs::canonical(KESTRA_BINARY));
    }
  }
  ASSERT_FALSE(waiter.empty()) << "no waiter of " << id;
  EXPECT_EQ(waiter[0], fs::canonical(KESTRA_BINARY).string());
  std::string firstCopy;
  const std::vector<std::string> questions = Questions("artist-questions.txt");
  for (std::size_t i = 0; i < answers.size(); ++i) {
    firstCopy += AnswerRecord(static_cast<int>(i) + 1, questions[i], answers[i]);
  }

  // The next node: its own form, its own post.dat. The same caller sends the
  // same form again, so the menu is told to hold back none.
  {
    Launch next = CallWith("DORINFO1.DEF", Dorinfo("30"));
    next.environment.push_back("KESTRA_APPLICANT_STATUS=0");
    RunningDoor door(next);
    ApplyAsAnArtist(door);
  }
  EXPECT_NE(door_.Read("post.dat"), firstCopy);
  const PendingRun run = PostPendingIn(door_.path(), "KESTRA_MAIL_TOOL_COMMAND='exit 0; : /F'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, id + ": busy (a mail tool or another --post-pending has it)\n");

  std::ofstream(test / "go") << "";
  // The tool is nobody's child now: its file is looked for until it is there.
  for (int tries = 0; tries < 1500 && !fs::exists(test / "read"); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(test / "read"));
  EXPECT_EQ(ReadFile(test / "read"), firstCopy);

  // The door's waiter outlived it: the tool's exit 0 took the entry out of
  // the outbox, and the log says so as the first caller's, so no later
  // round posts it again.
  const auto logged = [&] {
    return LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "posting waiter");
  };
  for (int tries = 0; tries < 1500 && logged().empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(logged(), std::vector<std::string>{"posting waiter, its door gone: application " + id +
                                               " posted (form 3, tool exit 0)"});
  EXPECT_TRUE(PendingEntries(door_.path()).empty());
  EXPECT_EQ(PostPendingIn(door_.path(), "KESTRA_MAIL_TOOL_COMMAND='exit 0; : /F'").output,
            "no applications pending\n");
}

// Two --post-pending at once over five kept applications: each is posted
// exactly once, and whatever one of them found busy the other posted.
TEST_F(DoorCall, TwoPostPendingAtOncePostEachApplicationOnce) {
  Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
  // The same caller sends the same form five times: the menu holds none back.
  launch.environment = {"KESTRA_CONSOLE=none", "KESTRA_MAIL_TOOL_COMMAND=exit 3; : /F",
                        "KESTRA_APPLICANT_STATUS=0"};
  for (int i = 0; i < 5; ++i) {
    ASSERT_NO_FATAL_FAILURE(KeepAnArtistsApplication(launch, "answer " + std::to_string(i)));
  }
  ASSERT_EQ(PendingEntries(door_.path()).size(), 5u);

  const std::string posted = (fs::path(recorder_.path()) / "posted").string();
  const std::string tool = "KESTRA_MAIL_TOOL_COMMAND='echo \"$KESTRA_APPLICATION_ID\" >> " + posted +
                           "; sleep 0.1; : /F'";
  std::vector<std::thread> rounds;
  PendingRun runs[2];
  for (PendingRun& run : runs) {
    rounds.emplace_back([&] { run = PostPendingIn(door_.path(), tool); });
  }
  for (std::thread& round : rounds) round.join();
  for (const PendingRun& run : runs) EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(PendingEntries(door_.path()).empty());
  std::vector<std::string> ids = Lines(ReadFile(posted), "\n");
  if (!ids.empty() && ids.back().empty()) ids.pop_back();
  ASSERT_EQ(ids.size(), 5u) << ReadFile(posted);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << ReadFile(posted);
  const std::string both = runs[0].output + runs[1].output;
  for (const std::string& id : ids) {
    EXPECT_NE(both.find(id + ": posted (tool exit 0)"), std::string::npos) << both;
  }
}

// What the tool writes where nobody sees it (no console) reaches the log:
// its last 2 KB, one line of the log per line, starting with a whole line,
// without control characters, each with the tool's status.
TEST_F(DoorCall, TheToolsWordsReachTheLog) {
  Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
  launch.environment = {
      "KESTRA_CONSOLE=none",
      "KESTRA_MAIL_TOOL_COMMAND=i=1; while [ $i -le 400 ]; do echo \"line $i\" >&2; "
      "i=$((i+1)); done; printf 'no \\033[1msendmail\\r\\n'; exit 1; : /F"};
  ASSERT_NO_FATAL_FAILURE(KeepAnArtistsApplication(launch));
  const std::string prefix = "mail tool said (tool exit 1): ";
  const std::vector<std::string> said =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", prefix);
  ASSERT_GT(said.size(), 2u);
  EXPECT_EQ(said.back(), prefix + "no [1msendmail");
  EXPECT_EQ(said[said.size() - 2], prefix + "line 400");
  std::size_t bytes = 0;
  for (const std::string& line : said) bytes += line.size() - prefix.size() + 1;
  EXPECT_LE(bytes, 2048u + 1);
  EXPECT_GT(bytes, 2048u - 16) << "the last 2 KB, from the first whole line";
  EXPECT_TRUE(std::regex_match(said[0], std::regex(".*: line [0-9]+"))) << said[0];
  EXPECT_NE(said[0], prefix + "line 1");
}

// What doors that died left in the outbox: an unfinished folder that is
// whole is posted, an incomplete one removed, a posted one's leftover
// removed, a private copy of post.dat that no tool reads removed, and an
// entry that lacks a file is refused, never posted; each is logged, with its
// id where it has one, as is an entry whose waiter ended before it knew what
// its tool did.
TEST_F(DoorCall, PostPendingFinishesLeftoversAndRefusesTornEntries) {
  Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
  launch.environment = {"KESTRA_CONSOLE=none", "KESTRA_MAIL_TOOL_COMMAND=exit 3; : /F"};
  ASSERT_NO_FATAL_FAILURE(KeepAnArtistsApplication(launch));
  const std::vector<fs::path> kept = PendingEntries(door_.path());
  ASSERT_EQ(kept.size(), 1u);
  const fs::path outbox = kept[0].parent_path();
  const std::string id = kept[0].filename().string();
  const auto copy = [&](const std::string& name, const char* without) {
    fs::copy(kept[0], outbox / name);
    if (without != nullptr) fs::remove(outbox / name / without);
    fs::last_write_time(outbox / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
  };
  const std::string whole = "20261230T230000Z-7-1-whole", torn = "20261230T230000Z-7-1-torn",
                    lacking = "20261230T230000Z-7-1-lacking";
  copy(".tmp-" + whole, nullptr);
  copy(".tmp-" + torn, "details.txt");
  copy(lacking, "application.json");
  copy(".done-20261230T230000Z-7-1-posted", "post.dat");
  // The door's entry as a waiter killed after starting its tool leaves it.
  std::ofstream(kept[0] / "posting.txt") << "started_at=1\n";
  // A fallback posting killed with its tool leaves its private copy.
  const fs::path privateCopy = outbox.parent_path() / ".kestra-post-Qx7a9b";
  fs::create_directory(privateCopy);
  std::ofstream(privateCopy / "post.dat") << "a caller's answers\r\n";

  const std::string posted = (fs::path(recorder_.path()) / "posted").string();
  const PendingRun run = PostPendingIn(
      door_.path(), "KESTRA_MAIL_TOOL_COMMAND='echo \"$KESTRA_APPLICATION_ID\" >> " + posted + "; : /F'");
  EXPECT_EQ(run.status, 1) << run.output;
  const std::vector<std::string> said = {
      "a private copy of post.dat left by a posting that ended (.kestra-post-Qx7a9b): removed",
      "application 20261230T230000Z-7-1-posted was posted; its leftover "
      ".done-20261230T230000Z-7-1-posted is removed",
      "application " + torn + " was left unfinished (.tmp-" + torn + ") and incomplete: removed",
      "application " + whole + " was left unfinished (.tmp-" + whole +
          ") but is whole: put in the outbox",
  };
  std::string expected;
  for (const std::string& line : said) expected += line + "\n";
  // Oldest first: the planted ones are older than the door's.
  expected += lacking + ": refused: application.json is missing; it is not posted\n";
  expected += whole + ": posted (tool exit 0)\n";
  expected += id + ": posted (tool exit 0)\n";
  EXPECT_EQ(run.output, expected);
  EXPECT_EQ(ReadFile(posted), whole + "\n" + id + "\n");
  EXPECT_EQ(PendingEntries(door_.path()), std::vector<fs::path>{outbox / lacking});
  EXPECT_FALSE(fs::exists(privateCopy));
  const std::string log = door_.Read("kestra.log");
  std::vector<std::string> logged;
  for (const std::string& line : said) logged.push_back("--post-pending: " + line);
  logged.push_back("--post-pending: application " + lacking +
                   " refused: application.json is missing; it is not posted");
  EXPECT_EQ(LoggedTexts(log, "node - (no caller yet)", "--post-pending: "), logged);
  EXPECT_EQ(LoggedTexts(log, "node 3 \"John Smith\"", "--post-pending: application " + id + " was"),
            std::vector<std::string>{"--post-pending: application " + id +
                                     " was being posted when its waiter ended, so whether the "
                                     "tool posted it is not known; it is posted again, perhaps a "
                                     "second time"});
}

TEST_F(DoorCall, PostPendingWithoutItsDoorDirectoryOrWithWords) {
  ScratchDirectory elsewhere;
  PendingRun run = PostPendingIn(elsewhere.path(), "");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(ReadFile(fs::path(elsewhere.path()) / "kestra.log").find("kestra.ini cannot be read"),
            std::string::npos);
  run = PostPendingIn(door_.path(), "", " now");
  EXPECT_EQ(run.status, 2) << run.output;
}

// 64 nodes on sockets apply to the member form at once, about a third of
// them hanging up at a random answer: no answer the register took is missing
// from the result file, none is there twice, and no application in the
// result file or post.dat holds another caller's record.
TEST_F(DoorCall, SixtyFourNodesAtOnceLoseNoAnswerAndMixNone) {
  constexpr int kNodes = 64;
  std::mt19937 random(27);
  std::vector<int> hangUpAt(kNodes + 1, 0);  // 0: the node completes its form
  for (int n = 1; n <= kNodes; ++n) {
    if (random() % 3 == 0) hangUpAt[n] = 1 + static_cast<int>(random() % 8);
  }
  const auto answer = [](int node, int question) {
    return "node" + std::to_string(node) + "-answer" + std::to_string(question);
  };
  std::mutex troubleLock;
  std::vector<std::string> troubles;  // a line for each node that did not get through
  std::vector<std::thread> nodes;
  for (int n = 1; n <= kNodes; ++n) {
    const std::string drop = "nodes/" + std::to_string(n) + "/DORINFO1.DEF";
    door_.Write(drop, "KESTRA TEST BOARD\r\nSAM\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n" +
                          std::to_string(n) + "\r\nCALLER\r\nNUMBER" + std::to_string(n) +
                          "\r\nSOMEWHERE\r\n1\r\n100\r\n30\r\n");
    Launch launch = CallOn(door_.File(drop));
    launch.line = LineKind::kSocket;
    launch.environment.push_back("KESTRA_LINE=fd:3");
    nodes.emplace_back([&, n, launch] {
      RunningDoor door(launch);
      bool fine = door.WaitFor(kMenuShown);
      if (fine) door.Send("\r");
      fine = fine && door.WaitFor("1/2");
      for (int q = 1; fine && q <= 8; ++q) {
        if (q == hangUpAt[n]) break;
        door.Send(answer(n, q) + "\r");
        if (q == 6) fine = door.WaitFor("2/2");
      }
      if (fine && hangUpAt[n] == 0) {
        fine = door.WaitFor(kPrompt);
        door.Send("\r");
        fine = fine && door.WaitFor(" done!");
      }
      door.HangUp();
      const int exit = door.WaitForExit();
      if (exit != 0 || !fine) {
        const std::string& seen = door.Received();
        const std::lock_guard<std::mutex> held(troubleLock);
        troubles.push_back("node " + std::to_string(n) + (fine ? "" : " stopped waiting") +
                           ", exit " + std::to_string(exit) + "; last on its line: " +
                           seen.substr(seen.size() > 120 ? seen.size() - 120 : 0) +
                           "; its errors: " + door.Errors());
      }
    });
  }
  for (std::thread& node : nodes) node.join();
  EXPECT_TRUE(troubles.empty()) << troubles.front();

  // What the register holds of each node, and what the result file holds.
  kestra::Result<kestra::Register> reg = kestra::Register::Open(door_.path());
  ASSERT_TRUE(reg.ok());
  std::map<int, std::size_t> registered;
  const auto listedAll = reg->List();
  ASSERT_TRUE(listedAll.ok()) << listedAll.failure().text;
  for (const kestra::RegisteredApplication& listed : listedAll.value()) {
    const auto full = reg->Get(listed.id);
    ASSERT_TRUE(full.ok()) << full.failure().text;
    const std::vector<kestra::RegisteredAnswer> answers = full->answers;
    if (answers.empty()) continue;
    registered[std::stoi(answers[0].answer.substr(4))] = answers.size();
  }
  std::map<int, std::size_t> filed;
  // Each application one node's, question after question; its node.
  const auto checkWhole = [&](const std::vector<kestra::ReadAnswer>& application) -> int {
    if (application.empty()) return 0;
    const int node = std::stoi(application[0].answer.substr(4));
    for (std::size_t i = 0; i < application.size(); ++i) {
      EXPECT_EQ(application[i].questionNumber, static_cast<int>(i) + 1);
      EXPECT_EQ(application[i].answer, answer(node, static_cast<int>(i) + 1)) << "mixed";
    }
    return node;
  };
  for (const auto& application : kestra::ReadApplications(door_.Read("member-answers.txt"))) {
    const int node = checkWhole(application);
    EXPECT_EQ(filed.count(node), 0u) << "node " << node << " filed twice";
    filed[node] = application.size();
  }
  EXPECT_EQ(filed, registered);
  for (const auto& [node, count] : registered) {
    if (filed[node] == count) continue;
    // What the log says of that caller, for whoever reads the failure.
    const std::string name = "node " + std::to_string(node) + " \"Caller Number" +
                             std::to_string(node) + "\"";
    for (const std::string& line : LoggedTexts(door_.Read("kestra.log"), name, "")) {
      ADD_FAILURE() << name << ": " << line;
    }
  }
  for (int n = 1; n <= kNodes; ++n) {
    if (hangUpAt[n] == 0) {
      EXPECT_EQ(registered[n], 8u) << "node " << n;
    }
  }
  const auto posted = kestra::ReadApplications(door_.Read("post.dat"));
  ASSERT_LE(posted.size(), 1u);
  for (const auto& application : posted) checkWhole(application);
  const auto unwritten = reg->RunsToWrite();
  ASSERT_TRUE(unwritten.ok()) << unwritten.failure().text;
  EXPECT_TRUE(unwritten->empty());
}

// The built door killed (kill -9) after two answers: they are in the
// register, the next door's start on the node writes them to both files once,
// and the caller can continue the form.
TEST_F(DoorCall, ADoorKilledMidFormLeavesItsAnswersToTheNextDoor) {
  const std::vector<std::string> questions = Questions("member-questions.txt");
  const std::string given =
      AnswerRecord(1, questions[0], "Johnny") + AnswerRecord(2, questions[1], "Springfield");
  {
    RunningDoor door(CallWith("DORINFO1.DEF", Dorinfo("30")));
    ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    door.Send("\r");
    ASSERT_TRUE(door.WaitFor("1/2"));
    door.Send("Johnny\rSpringfield\r");
    ASSERT_TRUE(WaitForUnfinishedAnswers(door_.path(), 2));
    door.Signal(SIGKILL);
    door.HangUp();
    door.WaitForExit();
  }
  EXPECT_EQ(door_.Read("member-answers.txt"), "");

  RunningDoor next(CallWith("DORINFO1.DEF", Dorinfo("30")));
  ASSERT_TRUE(next.WaitFor(kMenuShown)) << next.Errors();
  EXPECT_EQ(door_.Read("member-answers.txt"), given);
  EXPECT_EQ(door_.Read("post.dat"), given);
  const std::vector<std::string> logged =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "application ");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(", whose door has gone: 2 answers written to the result file and "
                           "post.dat"),
            std::string::npos)
      << logged[0];
  next.Send("\r");
  ASSERT_TRUE(next.WaitFor(" and answered 2 of 8 questions."));
  next.HangUp();
  EXPECT_EQ(next.WaitForExit(), 0);
  EXPECT_EQ(door_.Read("member-answers.txt"), given);
}

TEST_F(DoorCall, CallerHangsUpMidForm) {
  RunningDoor door(CallWith("DORINFO1.DEF", Dorinfo("30")));
  ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("1/2"));
  door.Send("Johnny\rSpringfield\r");
  const std::vector<std::string> questions = Questions("member-questions.txt");
  const std::string given =
      AnswerRecord(1, questions[0], "Johnny") + AnswerRecord(2, questions[1], "Springfield");
  // Both answers are in the register; the record files get them when the
  // call ends.
  ASSERT_TRUE(WaitForUnfinishedAnswers(door_.path(), 2));
  EXPECT_EQ(door_.Read("member-answers.txt"), "");

  door.HangUp();
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_EQ(door_.Read("member-answers.txt"), given);
  EXPECT_EQ(door_.Read("post.dat"), given);
  EXPECT_EQ(door_.Read(kMarker), "Applying to KX\r\n");
  EXPECT_FALSE(recorder_.Exists("mail-tool.log"));
  // The log tells how far the caller got before the call ended.
  const std::vector<std::string> logged =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "form");
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "form 1 begun: Member application (member-questions.txt)",
                        "form 1 left after 2 of " + std::to_string(questions.size()) +
                            " answers: hang-up",
                        "form 1 unfinished, kept for resuming"}));

  // The caller calls again and chooses the form: it continues at question
  // 3, the first two answers in their fields.
  RunningDoor again(CallWith("DORINFO1.DEF", Dorinfo("30")));
  ASSERT_TRUE(again.WaitFor(kMenuShown)) << again.Errors();
  again.Send("\r");
  ASSERT_TRUE(again.WaitFor(" and answered 2 of 8 questions."));
  ASSERT_TRUE(again.WaitFor("Continue where you left off? (Y/N)"));
  again.Send("y");
  ASSERT_TRUE(again.WaitFor("1/2"));
  ASSERT_TRUE(again.WaitFor("Springfield"));
  const std::vector<std::string> rest = {"", "The Garden", "1991", "Good company",
                                         "ANSI screens", "johnny@example.org"};
  for (int i = 0; i < 4; ++i) again.Send(rest[i] + "\r");
  ASSERT_TRUE(again.WaitFor("2/2"));
  for (int i = 4; i < 6; ++i) again.Send(rest[i] + "\r");
  ASSERT_TRUE(again.WaitFor(kPrompt));
  again.Send("\r");
  ASSERT_TRUE(again.WaitFor("Wait - posting your application... done!\r\n"));
  again.HangUp();
  EXPECT_EQ(again.WaitForExit(), 0);
  std::string whole = given;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    whole += AnswerRecord(static_cast<int>(i) + 3, questions[i + 2], rest[i]);
  }
  // The whole set follows the partial one the dropped call left.
  EXPECT_EQ(door_.Read("member-answers.txt"), given + whole);
  EXPECT_EQ(recorder_.Read("posted.dat"), whole);
  kestra::Result<kestra::Register> reg = kestra::Register::Open(door_.path());
  ASSERT_TRUE(reg.ok());
  const std::vector<kestra::RegisteredApplication> listed = reg->List().value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].state, kestra::ApplicationState::kPending);
  EXPECT_EQ(reg->Get(listed[0].id)->answers.size(), 8u);
  EXPECT_TRUE(reg->RunsToWrite()->empty());
  EXPECT_NE(LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "form 1 continued")
                .size(),
            0u);
}

// A caller who leaves a form with Esc is in the log with how far they got;
// the result file holds /END as that answer.
TEST_F(DoorCall, AFormLeftWithEscIsLogged) {
  RunningDoor door(CallWith("DORINFO1.DEF", Dorinfo("30")));
  ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
  door.Send("\x1b[B\x1b[B\r");  // the artist's form: five questions
  ASSERT_TRUE(door.WaitFor("1/1"));
  door.Send("Inkblot\r");
  // Esc alone, not the start of a cursor key.
  door.Pump(300);
  door.Send("\x1b");
  ASSERT_TRUE(door.WaitFor("Really quit?"));
  door.Send("y");
  ASSERT_TRUE(door.WaitFor(kMenuShown));
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(), 0);
  const std::vector<std::string> questions = Questions("artist-questions.txt");
  EXPECT_NE(door_.Read("artist-answers.txt").find("/END"), std::string::npos);
  EXPECT_EQ(LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "form"),
            (std::vector<std::string>{"form 3 begun: Artist and musician (artist-questions.txt)",
                                      "form 3 left after 1 of " +
                                          std::to_string(questions.size()) + " answers: Esc"}));
}

// Minutes beyond what the call clock can count are the most it can: the
// caller gets a normal call, not one out of time at once.
TEST_F(DoorCall, MoreMinutesThanTheClockHoldsGiveANormalCall) {
  for (const char* minutes : {"35791395", "99999999999"}) {
    SCOPED_TRACE(minutes);
    RunningDoor door(CallWith("DORINFO1.DEF", Dorinfo(minutes)));
    ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    // Up wraps round to the leave item.
    door.Send("\x1b[A\r");
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Send("\r");
    EXPECT_EQ(door.WaitForExit(), 0);
    EXPECT_EQ(door.Received().find("Time Limit Exceeded"), std::string::npos);
    const std::string log = door_.Read("kestra.log");
    EXPECT_NE(log.find("call ended: the caller left"), std::string::npos) << log;
    EXPECT_EQ(log.find("time limit"), std::string::npos) << log;
    door_.Write("kestra.log", "");
  }
}

// A process the door started is gone once it cannot be signalled any more
// (a killed one may linger a moment as a zombie until the system reaps it).
bool ProcessGone(pid_t pid) {
  const auto deadline = Clock::now() + kPatience;
  while (kill(pid, 0) == 0) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

pid_t PidIn(const ScratchDirectory& directory, const std::string& name) {
  const std::string text = directory.Read(name);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// The waiter keeps the tool's time-out: a tool still running then is ended
// with what it started, and the caller is told the application is kept.
TEST_F(DoorCall, TheWaiterEndsAToolThatOutrunsItsTime) {
  Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
  launch.environment = {"KESTRA_CONSOLE=none", "KESTRA_MAIL_TOOL_TIMEOUT=1",
                        "KESTRA_MAIL_TOOL_COMMAND=echo $$ > '" + recorder_.File("tool.pid") +
                            "'; sleep 300; : /F"};
  const auto started = Clock::now();
  ASSERT_NO_FATAL_FAILURE(KeepAnArtistsApplication(launch));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
  const std::vector<std::string> logged =
      LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "application");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(WithoutId(logged[0]),
            "application ID not posted (form 3): tool still running after 1 s, ended; kept in "
            "the outbox");
  EXPECT_TRUE(ProcessGone(PidIn(recorder_, "tool.pid")));
  EXPECT_EQ(PendingEntries(door_.path()).size(), 1u);
}

// While the mail tool runs, the caller's hang-up lets it finish (the
// application is complete), but the BBS's SIGTERM ends it and the door at
// once: the node is the BBS's again.
TEST_F(DoorCall, HangUpAndTerminateDuringThePosting) {
  struct Case {
    const char* name;
    const char* toolSeconds;  // how long the tool takes
    std::function<void(RunningDoor&)> end;
    bool toolFinishes;
  } cases[] = {
      {.name = "the caller hangs up",
       .toolSeconds = "1",
       .end = [](RunningDoor& door) { door.HangUp(); },
       .toolFinishes = true},
      {.name = "the BBS sends SIGTERM",
       .toolSeconds = "300",
       .end = [](RunningDoor& door) { door.Signal(SIGTERM); },
       .toolFinishes = false},
  };
  recorder_.Write(
      "slow-tool",
      "echo $$ > tool.pid\n"
      "sleep \"$KESTRA_TEST_TOOL_SECONDS\"\n"
      "for word in \"$@\"; do case $word in /F*) cat \"${word#/F}\" > posted.dat ;; esac; done\n"
      "echo finished > finished\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"tool.pid", "posted.dat", "finished"})
      fs::remove(recorder_.File(name));
    Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
    launch.environment = {"KESTRA_CONSOLE=none", "KESTRA_MAIL_TOOL_DIRECTORY=" + recorder_.path(),
                          "KESTRA_MAIL_TOOL_COMMAND=sh ./slow-tool post /F",
                          std::string("KESTRA_TEST_TOOL_SECONDS=") + c.toolSeconds,
                          // one caller, the same form in every case
                          "KESTRA_APPLICANT_STATUS=0"};
    RunningDoor door(launch);
    ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    door.Send("\x1b[B\x1b[B\r");  // the artist form: five questions on one page
    ASSERT_TRUE(door.WaitFor("1/1"));
    for (const char* answer : {"Inkblot", "ANSI art", "inkblot.example.org", "PabloDraw", "Yes"}) {
      door.Send(std::string(answer) + "\r");
    }
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Send("\r");
    ASSERT_TRUE(door.WaitFor("Wait - posting your application..."));
    ASSERT_TRUE(door.WaitUntil([&] { return recorder_.Exists("tool.pid"); }));
    const pid_t tool = PidIn(recorder_, "tool.pid");
    c.end(door);
    EXPECT_EQ(door.WaitForExit(), 0);
    EXPECT_TRUE(ProcessGone(tool));
    EXPECT_EQ(recorder_.Exists("finished"), c.toolFinishes);
    EXPECT_EQ(recorder_.Read("posted.dat") == door_.Read("post.dat"), c.toolFinishes);
    EXPECT_NE(door_.Read("artist-answers.txt").find("PabloDraw"), std::string::npos);
    if (!c.toolFinishes) {
      EXPECT_NE(door.Errors().find("not posted"), std::string::npos) << door.Errors();
    }
  }
}

// The sysop's shell (Alt+J on the sysop's terminal) does not keep a node once
// the call is over: the caller's hang-up and the BBS's SIGTERM hang the shell
// up and end the call.
TEST_F(DoorCall, HangUpAndTerminateDuringTheSysopsShell) {
  struct Case {
    const char* name;
    std::function<void(RunningDoor&)> end;
  } cases[] = {
      {"the caller hangs up", [](RunningDoor& door) { door.HangUp(); }},
      {"the BBS sends SIGTERM", [](RunningDoor& door) { door.Signal(SIGTERM); }},
  };
  // A shell that would sit at its prompt for good.
  recorder_.Write("shell",
                  "#!/bin/sh\necho $$ > " + recorder_.File("shell.pid") + "\nexec sleep 300\n");
  fs::permissions(recorder_.File("shell"), fs::perms::owner_all);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(recorder_.File("shell.pid"));
    // The sysop's terminal: a pseudo-terminal whose far end the test reads.
    const int console = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(console, 0);
    ASSERT_EQ(grantpt(console), 0);
    ASSERT_EQ(unlockpt(console), 0);
    fcntl(console, F_SETFL, O_NONBLOCK);
    const auto drain = [console] {
      char buffer[4096];
      while (read(console, buffer, sizeof buffer) > 0) {
      }
    };
    Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
    launch.environment.front() = std::string("KESTRA_CONSOLE=") + ptsname(console);
    launch.environment.push_back("COMSPEC=" + recorder_.File("shell"));
    RunningDoor door(launch);
    ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    ASSERT_EQ(write(console, "\x1bj", 2), 2);  // Alt+J
    ASSERT_TRUE(door.WaitUntil([&] {
      drain();
      return recorder_.Exists("shell.pid");
    })) << door.Errors();
    const pid_t shell = PidIn(recorder_, "shell.pid");
    c.end(door);
    EXPECT_TRUE(door.WaitUntil([&] {
      drain();
      return kill(shell, 0) != 0 || door.Received().find("No Carrier") != std::string::npos;
    }));
    EXPECT_EQ(door.WaitForExit(), 0);
    EXPECT_TRUE(ProcessGone(shell));
    close(console);
  }
}

// The sysop's shell, with the caller on the door's own terminal (the door's
// controlling terminal, as a BBS runs a native door) and the sysop's console
// on another: the shell leads a session of its own on a terminal of its own,
// so its /dev/tty is neither, nothing it writes reaches the caller, and its
// "exit" (a plain sh would otherwise stop at once, in the background of the
// caller's terminal) brings the sysop back to the door.
TEST_F(DoorCall, TheSysopsShellHasATerminalOfItsOwn) {
  std::vector<std::string> shells = {"/bin/sh"};
  if (access("/bin/bash", X_OK) == 0) shells.push_back("/bin/bash");
  for (const std::string& shell : shells) {
    SCOPED_TRACE(shell);
    fs::remove(door_.File("kestra.log"));
    SysopConsole sysop;
    Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
    launch.environment.front() = "KESTRA_CONSOLE=" + sysop.path();
    launch.environment.push_back("COMSPEC=" + shell);
    RunningDoor door(launch);
    ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    const std::string callersTerminal = ptsname(door.CallerFd());
    sysop.Type("\x1bj");  // Alt+J
    ASSERT_TRUE(door.WaitUntil([&] { return sysop.Shows("Type EXIT to return to door"); }));
    const std::string report = recorder_.File("tty.txt");
    // The quotes keep the echoed command line from reading as its output.
    sysop.Type("tty > " + report + "; echo se''cret-$((6*7)) > /dev/tty; exit\r");
    EXPECT_TRUE(door.WaitUntil([&] { return sysop.Shows("secret-42"); }));
    ASSERT_TRUE(door.WaitFor("Thanks for Waiting!")) << "exit returns to the door";
    std::string shellsTerminal = recorder_.Read("tty.txt");
    if (!shellsTerminal.empty() && shellsTerminal.back() == '\n') shellsTerminal.pop_back();
    EXPECT_TRUE(shellsTerminal.starts_with("/dev/pts/")) << shellsTerminal;
    EXPECT_NE(shellsTerminal, callersTerminal);
    EXPECT_NE(shellsTerminal, sysop.path());
    EXPECT_EQ(door.Received().find("secret"), std::string::npos) << door.Received();
    // The menu goes on as it stood: the caller leaves through it.
    door.Send("\x1b[A\r");  // up from the first form wraps round to the leave item
    ASSERT_TRUE(door.WaitFor(kPrompt));
    door.Send("\r");
    EXPECT_EQ(door.WaitForExit(), 0);
    EXPECT_EQ(door.Received().find("secret"), std::string::npos);
    const std::vector<std::string> logged =
        LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "sysop ");
    EXPECT_EQ(logged, (std::vector<std::string>{"sysop shell opened (key from console)",
                                                "sysop shell closed"}));
  }
}

TEST_F(DoorCall, TimeLimitRunsOutAtTheFirstTick) {
  RunningDoor door(CallWith("DORINFO1.DEF", Dorinfo("0")));
  EXPECT_TRUE(door.WaitFor("\a\r\n\r\n**** Time Limit Exceeded. Call Back Tomorrow ****\r\n\r\n"))
      << door.Received();
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_EQ(door.Received().find("loading..."), std::string::npos);
  EXPECT_FALSE(door_.Exists(kMarker));
}

enum class Ending { kLeaves, kSocketCloses, kTerminalHangsUp, kTerminated, kTimeLimit, kAltH };

struct EndingCase {
  const char* name;
  Ending ending;
  LineKind line;
  const char* logged;  // the call's last line in the log, as a regular expression
};

void PrintTo(const EndingCase& endingCase, std::ostream* out) {
  *out << endingCase.name;
}

class CallEndings : public DoorCall, public ::testing::WithParamInterface<EndingCase> {};

// Two nodes share the door directory and its log, and both calls run at
// once: each node's lines are whole and in order, whatever the other wrote.
TEST_P(CallEndings, EachNodeLogsTheStartAndHowTheCallEnded) {
  const EndingCase& endingCase = GetParam();
  struct Node {
    int number;
    std::string dropFile;
    std::unique_ptr<SysopConsole> console;
    std::unique_ptr<RunningDoor> door;
  };
  std::vector<Node> nodes;
  for (const int number : {3, 4}) {
    Node node{number, {}, {}, {}};
    const std::string name = "node" + std::to_string(number) + "/DORINFO1.DEF";
    door_.Write(name, Dorinfo(endingCase.ending == Ending::kTimeLimit ? "0" : "30", number));
    node.dropFile = door_.File(name);
    Launch launch = CallOn(node.dropFile);
    launch.line = endingCase.line;
    if (endingCase.line == LineKind::kSocket) launch.environment.push_back("KESTRA_LINE=fd:3");
    if (endingCase.ending == Ending::kAltH) {
      node.console = std::make_unique<SysopConsole>();
      launch.environment[0] = "KESTRA_CONSOLE=" + node.console->path();
    }
    node.door = std::make_unique<RunningDoor>(launch);
    nodes.push_back(std::move(node));
  }
  for (Node& node : nodes) {
    RunningDoor& door = *node.door;
    if (endingCase.ending != Ending::kTimeLimit) {
      ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    }
    switch (endingCase.ending) {
      case Ending::kLeaves:
        door.Send("\x1b[A\r");  // up from the first form wraps round to the leave item
        ASSERT_TRUE(door.WaitFor(kPrompt));
        door.Send("\r");
        break;
      case Ending::kSocketCloses:
      case Ending::kTerminalHangsUp:
        door.HangUp();
        break;
      case Ending::kTerminated:
        door.Signal(SIGTERM);
        break;
      case Ending::kAltH:
        node.console->Type("\x1bh");
        break;
      case Ending::kTimeLimit:
        break;
    }
  }
  for (Node& node : nodes) EXPECT_EQ(node.door->WaitForExit(), 0) << node.number;

  const std::string log = door_.Read("kestra.log");
  struct stat status;
  ASSERT_EQ(stat(door_.File("kestra.log").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  for (const Node& node : nodes) {
    const std::vector<std::string> logged =
        LoggedTexts(log, "node " + std::to_string(node.number) + " \"John Smith\"", "call ");
    ASSERT_EQ(logged.size(), 2u) << log;
    EXPECT_EQ(logged[0], "call started: DORINFO " + node.dropFile + ", line " +
                             (endingCase.line == LineKind::kSocket ? "fd:3" : "stdio") +
                             ", ANSI, CP437");
    EXPECT_TRUE(std::regex_match(logged[1], std::regex(endingCase.logged))) << logged[1];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallEndings,
    ::testing::Values(
        EndingCase{.name = "CallerLeaves",
                   .ending = Ending::kLeaves,
                   .line = LineKind::kPseudoTerminal,
                   .logged = "call ended: the caller left through the menu, 0 forms completed"},
        EndingCase{.name = "CarrierLost",
                   .ending = Ending::kSocketCloses,
                   .line = LineKind::kSocket,
                   .logged = "call ended: carrier lost"},
        EndingCase{.name = "TerminalHangsUp",
                   .ending = Ending::kTerminalHangsUp,
                   .line = LineKind::kPseudoTerminal,
                   // The kernel's hang-up signal may come just after the
                   // door has seen the terminal hang up.
                   .logged = R"(call ended: carrier lost( \(SIGHUP received\))?)"},
        EndingCase{.name = "BbsTerminates",
                   .ending = Ending::kTerminated,
                   .line = LineKind::kPseudoTerminal,
                   .logged = R"(call ended: carrier lost \(SIGTERM received\))"},
        EndingCase{.name = "TimeLimit",
                   .ending = Ending::kTimeLimit,
                   .line = LineKind::kPseudoTerminal,
                   .logged = "call ended: time limit reached"},
        EndingCase{.name = "SysopHangsUp",
                   .ending = Ending::kAltH,
                   .line = LineKind::kPseudoTerminal,
                   .logged = R"(call ended: the sysop pressed Alt\+H \(hang-up, key from console\))"}),
    [](const ::testing::TestParamInfo<EndingCase>& param_info) { return param_info.param.name; });

// The host's own diagnostics reach the log as well: a line that will not
// open, a console that will not either.
TEST_F(DoorCall, HostDiagnosticsAreLogged) {
  Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
  const std::string device = door_.path() + "/ttyS9";
  const std::string console = door_.path() + "/console";
  launch.environment[0] = "KESTRA_CONSOLE=" + console;
  launch.environment.push_back("KESTRA_LINE=" + device);
  RunningDoor door(launch);
  EXPECT_EQ(door.WaitForExit(), 0);
  const std::string log = door_.Read("kestra.log");
  EXPECT_EQ(LoggedTexts(log, "node - (no caller yet)"),
            std::vector<std::string>{"console " + console +
                                     ": No such file or directory; running without one"});
  const std::vector<std::string> expected = {
      "call started: DORINFO " + door_.File("DORINFO1.DEF") + ", line " + device + ", ANSI, CP437",
      "cannot open the caller's line \"" + device + "\": No such file or directory",
      "call ended: line could not be opened: " + device + ": No such file or directory"};
  EXPECT_EQ(LoggedTexts(log, "node 3 \"John Smith\""), expected) << log;
}
// A terminal for the sysop's console, read all the time so that the door's
// screen never waits for it; the test types the sysop's keys into it.
class SysopTerminal {
 public:
  SysopTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("posix_openpt");
    }
    path_ = ptsname(master_);
    // Held open so the terminal never looks hung up between the door's opens.
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, 50) > 0 && read(master_, buffer, sizeof buffer) <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
  }
  ~SysopTerminal() {
    stop_ = true;
    reader_.join();
    close(master_);
    if (slave_ >= 0) close(slave_);
  }
  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;

  const std::string& path() const { return path_; }
  // Alt+key as a terminal sends it: Esc and the key at once.
  void TypeAlt(char key) {
    const char bytes[] = {'\x1b', key};
    ASSERT_EQ(write(master_, bytes, sizeof bytes), 2);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

class SlowCaller : public DoorCall, public ::testing::WithParamInterface<LineCase> {};

// The closing screen is far more than the line holds and the caller's
// terminal takes 100 bytes a second: the sysop's Alt+H on the console still
// ends the call at once, with the whole application on disk.
TEST_P(SlowCaller, TheSysopHangsUpWhileTheClosingScreenIsOnItsWay) {
  const LineCase& lineCase = GetParam();
  std::string closing;
  while (closing.size() < 1024 * 1024) closing += "The closing screen goes on and on.\r\n";
  const std::string lastLine = "The last line of the closing screen.";
  door_.Write("member-done.ans", closing + lastLine);
  SysopTerminal sysop;
  Launch launch = CallWith(lineCase.dropFileName, lineCase.dropFile);
  launch.line = lineCase.line;
  launch.environment.insert(launch.environment.end(), lineCase.environment.begin(),
                            lineCase.environment.end());
  for (std::string& setting : launch.environment) {
    if (setting.starts_with("KESTRA_CONSOLE=")) setting = "KESTRA_CONSOLE=" + sysop.path();
  }
  const std::vector<std::string> questions = Questions("member-questions.txt");
  const std::vector<std::string> answers = {"Johnny", "Springfield",  "A friend", "The Garden",
                                            "1991",   "Good company", "ANSI",     "j@example.org"};
  std::string application;
  for (std::size_t i = 0; i < questions.size(); ++i) {
    application += AnswerRecord(static_cast<int>(i) + 1, questions[i], answers[i]);
  }

  RunningDoor door(launch);
  ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Received() << door.Errors();
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("1/2"));
  for (int i = 0; i < 6; ++i) door.Send(answers[i] + "\r");
  ASSERT_TRUE(door.WaitFor("2/2"));
  for (std::size_t i = 6; i < answers.size(); ++i) door.Send(answers[i] + "\r");
  const auto deadline = Clock::now() + kPatience;
  while (door_.Read("member-answers.txt") != application && Clock::now() < deadline) {
    ASSERT_EQ(door.ReadSlowly(std::chrono::milliseconds(100)), -1);
  }
  ASSERT_EQ(door_.Read("member-answers.txt"), application);
  // The screen is on its way now; the door waits for the line.
  ASSERT_EQ(door.ReadSlowly(std::chrono::seconds(1)), -1);

  sysop.TypeAlt('h');
  EXPECT_EQ(door.ReadSlowly(kPatience), 0) << door.Errors();
  EXPECT_EQ(door.Received().find(lastLine), std::string::npos);
  EXPECT_EQ(door_.Read("member-answers.txt"), application);
  EXPECT_EQ(door_.Read("post.dat"), application);
}

INSTANTIATE_TEST_SUITE_P(Lines, SlowCaller,
                         ::testing::Values(LineCase{.name = "PseudoTerminal",
                                                    .line = LineKind::kPseudoTerminal,
                                                    .dropFileName = "DORINFO1.DEF",
                                                    .dropFile = Dorinfo("30"),
                                                    .environment = {}},
                                           LineCase{.name = "Socket",
                                                    .line = LineKind::kSocket,
                                                    .dropFileName = "DOOR32.SYS",
                                                    .dropFile = kDoor32Socket,
                                                    .environment = {}}),
                         [](const ::testing::TestParamInfo<LineCase>& param_info) {
                           return param_info.param.name;
                         });

struct IniCase {
  const char* name;
  std::string from;  // replaced in the example's kestra.ini; empty: no kestra.ini at all
  std::string to;
  const char* message;
  std::vector<std::string> logged;  // the sysop's lines; DIR stands for the door directory
};

void PrintTo(const IniCase& iniCase, std::ostream* out) {
  *out << iniCase.name;
}

class BadConfiguration : public DoorCall, public ::testing::WithParamInterface<IniCase> {};

TEST_P(BadConfiguration, ShowsTheErrorWaitsForEnterAndReturns) {
  const IniCase& iniCase = GetParam();
  std::string ini = door_.Read("kestra.ini");
  if (iniCase.from.empty()) {
    fs::remove(door_.File("kestra.ini"));
  } else {
    const std::size_t at = ini.find(iniCase.from);
    ASSERT_NE(at, std::string::npos);
    door_.Write("kestra.ini", ini.replace(at, iniCase.from.size(), iniCase.to));
  }

  RunningDoor door(CallWith("DORINFO1.DEF", Dorinfo("30")));
  ASSERT_TRUE(door.WaitFor(std::string("INI file error: ") + iniCase.message + "\r\n"))
      << door.Received();
  ASSERT_TRUE(door.WaitFor("Press ENTER..."));
  door.Send("x\r");
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_EQ(door.Received().find(kMenuShown), std::string::npos);
  EXPECT_FALSE(door_.Exists(kMarker));
  EXPECT_TRUE(door_.Exists("kestra.ini"));

  std::vector<std::string> expected;
  for (std::string line : iniCase.logged) {
    expected.push_back(line.replace(line.find("DIR"), 3, door_.path()));
  }
  expected.push_back("call ended: kestra.ini error");
  std::vector<std::string> logged;
  for (const std::string& text : LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"")) {
    if (!text.starts_with("call started")) logged.push_back(text);
  }
  EXPECT_EQ(logged, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfiguration,
    ::testing::Values(
        IniCase{.name = "Missing",
                .from = "",
                .to = "",
                .message = "file does not exist",
                .logged = {"created DIR/kestra.ini empty: it was missing",
                           "DIR/kestra.ini: is missing or empty (file does not exist)"}},
        IniCase{
            .name = "BlankMenuScreen",
            .from = "MenuScreen=menu\r\n",
            .to = "MenuScreen=\r\n",
            .message = "mandatory option MENUSCREEN is blank in group [Global]",
            .logged =
                {"DIR/kestra.ini:69: [Global] QuitString given again; replaces the value of line "
                 "12",
                 "DIR/kestra.ini:17: [Global] MenuScreen is blank (mandatory option MENUSCREEN is "
                 "blank in group [Global])"}},
        IniCase{
            .name = "FormWithoutQuestions",
            .from = "Questfile=cosysop-questions.txt\r\n",
            .to = "",
            .message = "mandatory option QUESTFILE is blank in group 2",
            .logged =
                {"DIR/kestra.ini:68: [Global] QuitString given again; replaces the value of line "
                 "12",
                 "DIR/kestra.ini:43: [Selection2] Questfile is missing (mandatory option QUESTFILE "
                 "is blank in group 2)"}},
        IniCase{
            .name = "KeyWithABlank",
            .from = "Xpos=27\r\nYpos=14",
            .to = "Xpos =27\r\nYpos=14",
            .message = "mandatory option XPOS is blank in group 2",
            .logged =
                {"DIR/kestra.ini:45: \"Xpos \" is no key of [Selection2] (keys are taken exactly "
                 "as "
                 "written, blanks included); ignored",
                 "DIR/kestra.ini:69: [Global] QuitString given again; replaces the value of line "
                 "12",
                 "DIR/kestra.ini:43: [Selection2] Xpos is missing (mandatory option XPOS is blank "
                 "in group 2)"}}),
    [](const ::testing::TestParamInfo<IniCase>& param_info) { return param_info.param.name; });

// The sysop's screen on a second terminal: the drop-file error is shown there
// and on standard error, and nothing reaches the caller.
// Whether one of the node's lines in the log holds the text.
bool Logged(const std::string& log, const std::string& nodeAndCaller, const std::string& text) {
  const std::vector<std::string> texts = LoggedTexts(log, nodeAndCaller);
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// A named pipe in the place of each file the door reads or writes, which
// nobody ever writes to or reads from: the door never opens it, so the call
// goes on (or ends) as for a file it cannot use, the sysop is told what is in
// the file's place, and another node is not kept out of the form.
struct PipeCase {
  const char* name;
  const char* file;    // in the door directory, made a named pipe
  bool formChosen;     // the caller picks the first form and is told "Sorry"
  const char* logged;  // in one of the node's log lines
};

void PrintTo(const PipeCase& pipeCase, std::ostream* out) {
  *out << pipeCase.name;
}

class NamedPipeInAFilesPlace : public DoorCall, public ::testing::WithParamInterface<PipeCase> {};

constexpr const char* kSorry = "Sorry, this form cannot be filled in right now.";

TEST_P(NamedPipeInAFilesPlace, NeverHoldsTheCall) {
  const PipeCase& pipeCase = GetParam();
  fs::remove(door_.File(pipeCase.file));
  ASSERT_EQ(mkfifo(door_.File(pipeCase.file).c_str(), 0600), 0);
  RunningDoor door(CallWith("DORINFO1.DEF", Dorinfo("30")));
  if (std::string(pipeCase.file) == "kestra.ini") {
    ASSERT_TRUE(door.WaitFor("INI file error: kestra.ini is a named pipe\r\n")) << door.Received();
    ASSERT_TRUE(door.WaitFor("Press ENTER..."));
    door.Send("\r");
  } else {
    ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
    if (pipeCase.formChosen) {
      door.Send("\r");
      ASSERT_TRUE(door.WaitFor(kSorry)) << door.Received();
      // While this caller reads it, a caller on another node picks the form
      // and is told the same, not to wait for this one.
      door_.Write("node4/DORINFO1.DEF", Dorinfo("30", 4));
      RunningDoor other(CallOn(door_.File("node4/DORINFO1.DEF")));
      ASSERT_TRUE(other.WaitFor(kMenuShown)) << other.Errors();
      other.Send("\r");
      ASSERT_TRUE(other.WaitFor(kSorry)) << other.Received();
      EXPECT_EQ(other.Received().find("Another caller is applying"), std::string::npos);
      other.HangUp();
      EXPECT_EQ(other.WaitForExit(), 0);
    }
    door.HangUp();
  }
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_TRUE(Logged(door_.Read("kestra.log"), "node 3 \"John Smith\"", pipeCase.logged))
      << door_.Read("kestra.log");
  EXPECT_NE(door.Errors().find(pipeCase.logged), std::string::npos) << door.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Places, NamedPipeInAFilesPlace,
    ::testing::Values(PipeCase{.name = "KestraIni",
                               .file = "kestra.ini",
                               .formChosen = false,
                               .logged = "kestra.ini: is a named pipe"},
                      PipeCase{.name = "MenuScreen",
                               .file = "menu.ans",
                               .formChosen = false,
                               .logged = "menu.ans is a named pipe; taken as empty"},
                      PipeCase{.name = "NodeMarker",
                               .file = kMarker,
                               .formChosen = false,
                               .logged = "userdoes.3 not written: is a named pipe"},
                      PipeCase{.name = "QuestionFile",
                               .file = "member-questions.txt",
                               .formChosen = true,
                               .logged = "question file member-questions.txt: is a named pipe"},
                      PipeCase{.name = "ResultFile",
                               .file = "member-answers.txt",
                               .formChosen = true,
                               .logged = "result file member-answers.txt: is a named pipe"},
                      PipeCase{.name = "PostDat",
                               .file = "post.dat",
                               .formChosen = true,
                               .logged = "post.dat post.dat: is a named pipe"}),
    [](const ::testing::TestParamInfo<PipeCase>& param_info) { return param_info.param.name; });

// The data directory on a file system that fills up during the form (a small
// tmpfs of the test's own mount namespace; skipped where none can be
// mounted): the caller is told, the earlier application in the result file
// stays whole and readable, and no part of the unfinished record is left for
// the next application to be read into.
TEST_F(DoorCall, AFullDiskLeavesTheEarlierApplicationsWhole) {
  ScratchDirectory data;
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("kestra-test", data.path().c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{data.path()};
  for (const char* name : {"menu.ans", "member.ans", "member-done.ans", "member-questions.txt"}) {
    fs::copy_file(door_.File(name), data.File(name));
  }
  std::string ini = door_.Read("kestra.ini");
  const std::string from = "Directory=\r\n";
  ASSERT_NE(ini.find(from), std::string::npos);
  door_.Write("kestra.ini",
              ini.replace(ini.find(from), from.size(), "Directory=" + data.path() + "/\r\n"));
  // An earlier application that ends 30 bytes before the end of a block of
  // the file system, which is then filled: the first answer's record fits
  // only in part.
  struct statvfs disk {};
  ASSERT_EQ(statvfs(data.path().c_str(), &disk), 0);
  const std::size_t block = disk.f_bsize;
  std::string earlier = AnswerRecord(1, "Earlier?", "") + AnswerRecord(2, "Still?", "yes");
  const std::size_t padding = block - earlier.size() % block - 30;
  earlier =
      AnswerRecord(1, "Earlier?", std::string(padding, 'x')) + AnswerRecord(2, "Still?", "yes");
  ASSERT_EQ(earlier.size() % block, block - 30);
  data.Write("member-answers.txt", earlier);
  {
    std::ofstream filler(data.File("filler"), std::ios::binary);
    const std::string chunk(block, 'f');
    while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) &&
           filler.flush()) {
    }
  }
  struct statvfs full {};
  ASSERT_EQ(statvfs(data.path().c_str(), &full), 0);
  ASSERT_EQ(full.f_bavail, 0u);

  RunningDoor door(CallWith("DORINFO1.DEF", Dorinfo("30")));
  ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("1/2"));
  door.Send("Johnny\r");
  ASSERT_TRUE(door.WaitFor(kSorry)) << door.Received();
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor(kMenuShown));
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_NE(door.Errors().find("No space left on device"), std::string::npos) << door.Errors();

  const std::string stored = data.Read("member-answers.txt");
  EXPECT_EQ(stored, earlier);
  EXPECT_EQ(data.Read("post.dat"), "");
  // As the sysop reads it with kestra-show --results.
  EXPECT_EQ(kestra::ApplicationsText(stored), "Application 1\n  1. Earlier?\n     " +
                                                  std::string(padding, 'x') +
                                                  "\n  2. Still?\n     yes\n");
  EXPECT_FALSE(recorder_.Exists("mail-tool.log"));
}

// A log that cannot be written (the guide's example of a log elsewhere,
// before its directory exists) leaves the call as it is; the sysop is told on
// standard error, which is not the caller's line, and nothing is created.
TEST_F(DoorCall, ALogThatCannotBeWrittenIsToldOnStandardError) {
  Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
  const std::string log = door_.path() + "/log/node.log";
  launch.environment.push_back("KESTRA_LOG=" + log);
  RunningDoor door(launch);
  ASSERT_TRUE(door.WaitFor(kMenuShown)) << door.Errors();
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(), 0);
  const std::string told = "kestra: log " + log + ": No such file or directory\n";
  EXPECT_NE(door.Errors().find(told), std::string::npos) << door.Errors();
  // Once for the reason, not once for each line lost.
  EXPECT_EQ(door.Errors().find(told), door.Errors().rfind(told));
  EXPECT_FALSE(fs::exists(door_.path() + "/log"));
}

TEST_F(DoorCall, MissingDropFile) {
  const int console = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(console, 0);
  ASSERT_EQ(grantpt(console), 0);
  ASSERT_EQ(unlockpt(console), 0);
  const std::string missing = door_.File("nodes/node3/DORINFO1.DEF");
  Launch launch = CallOn(missing);
  launch.environment[0] = std::string("KESTRA_CONSOLE=") + ptsname(console);

  RunningDoor door(launch);
  EXPECT_EQ(door.WaitForExit(), 0);
  const std::string error = "ERROR: " + missing + " not found or BBS type not recognized";
  EXPECT_NE(door.Errors().find(error + "\n"), std::string::npos) << door.Errors();
  EXPECT_EQ(door.Received(), "");

  std::string shown;
  char buffer[4096];
  pollfd fd = {console, POLLIN, 0};
  while (poll(&fd, 1, 200) > 0) {
    const ssize_t n = read(console, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  close(console);
  // The renderer skips the blanks between words.
  const std::vector<std::string> words = {"ERROR:", missing, "recognized"};
  for (const std::string& word : words) {
    EXPECT_NE(shown.find(word), std::string::npos) << word;
  }
}

}  // namespace

namespace {

// --- the sysop's console ---

// A pseudo-terminal for the sysop's console that the test never reads, as a
// terminal window left open on a node and forgotten: already full of what
// was written to it before.
class UnreadTerminal {
 public:
  UnreadTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("posix_openpt");
    }
    path_ = ptsname(master_);
    const int earlier = open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const std::string text(4096, 'x');
    while (write(earlier, text.data(), text.size()) > 0) {
    }
    close(earlier);
  }
  ~UnreadTerminal() { close(master_); }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
};

TEST_F(DoorCall, AConsoleNobodyReadsNeverHoldsTheCall) {
  UnreadTerminal console;
  Launch launch = CallWith("DORINFO1.DEF", Dorinfo("45"));
  launch.environment[0] = "KESTRA_CONSOLE=" + console.path();
  RunningDoor door(launch);
  ASSERT_TRUE(door.WaitFor(kMenuShown));
  // The caller moves the bar and reads along, while the sysop's screen
  // cannot take a byte.
  for (int batch = 0; batch < 40; ++batch) {
    for (int move = 0; move < 20; ++move) door.Send("\x1b[B");
    door.Pump(20);
  }
  door.Send("\x1b[B");
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(), 0);
}

// How a local call is ended from outside.
struct LocalEndCase {
  const char* name;
  std::function<void(RunningDoor&)> end;
  bool terminalStays;  // the sysop's terminal is still there to look at after
};

class LocalCallEnd : public DoorCall, public ::testing::WithParamInterface<LocalEndCase> {};

TEST_P(LocalCallEnd, EndsAtOnceOnAnEmptyScreenWithTheCursorHomeAndTheTerminalRestored) {
  const LocalEndCase& c = GetParam();
  Launch launch;
  launch.directory = door_.path();  // no drop file: a local call on the door's own terminal
  RunningDoor door(launch);
  kestra::testing::VtTerminal screen(25, 80);
  std::size_t fed = 0;
  const auto feed = [&] {
    screen.Feed(std::string_view(door.Received()).substr(fed));
    fed = door.Received().size();
  };
  ASSERT_TRUE(door.WaitUntil([&] {
    feed();
    return screen.RowText(18).find("Back to the board") != std::string::npos;
  })) << screen.RowText(18);
  c.end(door);
  EXPECT_EQ(door.WaitForExit(), 0);

  if (!c.terminalStays) return;
  feed();
  EXPECT_TRUE(kestra::testing::ShowsNothing(screen, 1, 1, 25, 80))
      << screen.RowText(1) << "/" << screen.RowText(25);
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 1);
  termios settings{};
  ASSERT_EQ(tcgetattr(door.CallerFd(), &settings), 0);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  // Every setting as it was before the call, not only the line editing.
  const termios& before = door.TerminalBefore();
  EXPECT_EQ(settings.c_iflag, before.c_iflag);
  EXPECT_EQ(settings.c_oflag, before.c_oflag);
  EXPECT_EQ(settings.c_cflag, before.c_cflag);
  EXPECT_EQ(settings.c_lflag, before.c_lflag);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(settings.c_cc), NCCS),
            std::string(reinterpret_cast<const char*>(before.c_cc), NCCS));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LocalCallEnd,
    ::testing::Values(
        LocalEndCase{"SysopLeavesThroughTheMenu",
                     [](RunningDoor& door) {
                       // Space moves the bar at the door's own keyboard; the
                       // closing screen waits for Enter.
                       door.Send("   \r");
                       ASSERT_TRUE(door.WaitFor("continue..."));
                       door.Send("\r");
                     },
                     true},
        LocalEndCase{"Sighup", [](RunningDoor& door) { door.Signal(SIGHUP); }, true},
        LocalEndCase{"Sigterm", [](RunningDoor& door) { door.Signal(SIGTERM); }, true},
        // A sysop's kill -INT or a script's Ctrl+C, and kill -QUIT.
        LocalEndCase{"Sigint", [](RunningDoor& door) { door.Signal(SIGINT); }, true},
        LocalEndCase{"Sigquit", [](RunningDoor& door) { door.Signal(SIGQUIT); }, true},
        LocalEndCase{"TerminalClosed", [](RunningDoor& door) { door.HangUp(); }, false}),
    [](const ::testing::TestParamInfo<LocalEndCase>& param_info) { return param_info.param.name; });

// KESTRA_CHARSET=auto: the caller's terminal is asked before the first
// screen. The caller's terminal here is libvterm, set to UTF-8 or taking
// every byte as one character as a CP437 terminal does, answering the
// door's cursor-position requests (or never answering them).
struct TerminalCase {
  const char* name;
  const char* charset;  // KESTRA_CHARSET; "" unset
  bool utf8;            // the terminal's own character set
  bool answers;
  std::vector<std::string> logged;  // the call's "terminal:" lines
};

void PrintTo(const TerminalCase& terminalCase, std::ostream* out) {
  *out << terminalCase.name;
}

class CallerTerminal : public DoorCall, public ::testing::WithParamInterface<TerminalCase> {};

// A screen with the PC's pictures in it: a heart, four arrows and a house.
constexpr const char* kPicturesMenu = "\x1b[0m\x1b[2J\x1b[3;5H\x03 \x1e\x1f\x10\x11 \x7f";
constexpr const char* kPicturesCp437 = "\x03 \x1e\x1f\x10\x11 \x7f";
constexpr const char* kPicturesUtf8 =
    "\xe2\x99\xa5 \xe2\x96\xb2\xe2\x96\xbc\xe2\x96\xba\xe2\x97\x84 \xe2\x8c\x82";

TEST_P(CallerTerminal, ScreensGoOutAsTheTerminalShowsThemAndItsLateReportsAreNoKeys) {
  const TerminalCase& c = GetParam();
  door_.Write("menu.ans", kPicturesMenu);
  Launch launch = CallWith("DORINFO1.DEF", Dorinfo("30"));
  if (*c.charset != '\0') launch.environment.push_back(std::string("KESTRA_CHARSET=") + c.charset);
  RunningDoor door(launch);
  kestra::testing::VtTerminal terminal(25, 80, c.utf8);
  std::size_t fed = 0;
  const auto follow = [&] {
    terminal.Feed(std::string_view(door.Received()).substr(fed));
    fed = door.Received().size();
    const std::string answers = terminal.TakeAnswers();
    if (c.answers && !answers.empty()) door.SendAtOnce(answers);
  };
  const auto shown = [&](const std::string& text) {
    return door.WaitUntil([&] {
      follow();
      return door.Received().find(text) != std::string::npos;
    });
  };
  const bool asked = std::string(c.charset) == "auto";
  if (asked) {
    ASSERT_TRUE(shown("\x1b[6n")) << door.Errors();
  }
  // A terminal that never answers still gets the menu, with nothing typed.
  ASSERT_TRUE(shown(kMenuShown)) << door.Errors();
  const std::string& received = door.Received();
  EXPECT_EQ(received.find("\x1b[6n") != std::string::npos, asked);
  const bool utf8Out = asked && c.utf8 && c.answers;
  EXPECT_NE(received.find(utf8Out ? kPicturesUtf8 : kPicturesCp437), std::string::npos);
  if (utf8Out) {
    // The caller's screen shows the pictures the sysop's screen shows.
    const std::string row = terminal.RowText(3).substr(4, 8);
    EXPECT_EQ(row, kPicturesCp437);
    EXPECT_EQ(terminal.Cell(3, 5).character, 3);  // U+2665, read back as CP437
  }
  EXPECT_EQ(LoggedTexts(door_.Read("kestra.log"), "node 3 \"John Smith\"", "terminal:"), c.logged);
  if (!asked) {
    door.HangUp();
    EXPECT_EQ(door.WaitForExit(), 0);
    return;
  }

  // A report that comes late, as the menu is shown, is no key: the Enter
  // chooses the first form, the answer is the caller's alone.
  door.SendAtOnce("\x1b[12;40R");
  door.Send("\r");
  ASSERT_TRUE(door.WaitFor("1/2"));
  door.Send("Johnny\r");
  const std::string given = AnswerRecord(1, Questions("member-questions.txt")[0], "Johnny");
  const auto deadline = Clock::now() + kPatience;
  while (UnfinishedAnswerCount(door_.path()) < 1 && Clock::now() < deadline) {
    door.Pump(20);
  }
  door.HangUp();
  EXPECT_EQ(door.WaitForExit(), 0);
  EXPECT_EQ(door_.Read("member-answers.txt"), given);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CallerTerminal,
    ::testing::Values(TerminalCase{"Utf8Terminal", "auto", true, true, {"terminal: UTF-8, 80x25"}},
                      TerminalCase{"Cp437Terminal", "auto", false, true, {"terminal: CP437, 80x25"}},
                      TerminalCase{"SilentTerminal",
                                   "auto",
                                   true,
                                   false,
                                   {"terminal: no answer within 500 ms, CP437"}},
                      TerminalCase{"NotAskedByDefault", "", true, true, {}}),
    [](const ::testing::TestParamInfo<TerminalCase>& param_info) { return param_info.param.name; });

}  // namespace
