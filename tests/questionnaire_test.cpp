// Whole questionnaire runs on a temporary data directory: a caller on a real
// line or the sysop's scripted keyboard, the record files as the sysop and the
// mail tool find them, and two nodes applying at the same time.
#include "app/forms/questionnaire.h"
#include "app/forms/run_records.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/forms/posting.h"
#include "app/forms/record_files.h"
#include "platform/record_file.h"
#include "tests/support/door_fixture.h"
#include "tests/support/fd_reading.h"
#include "tests/support/run_answers.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using testing::CallerTerminal;
using testing::CallSetup;
using testing::DoorFixture;

const fs::path kForms = fs::path(KESTRA_TEST_DATA) / "forms";
const std::string kTail = "post.dat /B1 /WQuill /RSystem /SApplication_Notification";
const char* const kSettings[] = {"KESTRA_MAIL_TOOL_DIRECTORY",    "KESTRA_MAIL_TOOL_COMMAND",
                                 "KESTRA_MAIL_TOOL_COMMAND_TAIL", "KESTRA_DOOR_HOME_DIRECTORY",
                                 "KESTRA_TEST_MAIL_LOG",          "KESTRA_TEST_MAIL_EXIT",
                                 "KESTRA_MAIL_TOOL_TIMEOUT"};

using ::kestra::testing::Slurp;

void Put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every file under a directory with its bytes, to see that nothing changed.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    files[entry.path().string()] = entry.is_regular_file() ? Slurp(entry.path()) : "<dir>";
  }
  return files;
}

void MakeFifo(const fs::path& path) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

// A question file of n questions "Question i" and its closing line.
std::string QuestionFile(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "Question " + std::to_string(i) + "\r\n";
  return text + "That was all.\r\n";
}

std::string Records(const std::vector<std::string>& answers) {
  std::string bytes;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    bytes += AnswerRecord(static_cast<int>(i + 1), "Question " + std::to_string(i + 1), answers[i]);
  }
  return bytes;
}

// Runs action on the door's first idle pass (once it waits for a key or for
// the lock), then lets the clock move on as usual.
void OnFirstWait(DoorFixture& fixture, std::function<void()> action) {
  fixture.machine.onIdle = [action, done = false](TestMachine& machine) mutable {
    machine.AdvanceTicks(1);
    if (done) return;
    done = true;
    action();
  };
}

// The applications kept in a data directory's outbox, by folder.
std::vector<fs::path> OutboxEntries(const fs::path& data) {
  std::vector<fs::path> entries;
  if (!fs::is_directory(data / "outbox")) return entries;
  for (const auto& entry : fs::directory_iterator(data / "outbox")) entries.push_back(entry.path());
  return entries;
}

// The application's id in a posting line of the log: "application ID ...".
std::string IdInEvent(const std::string& event) {
  std::smatch match;
  return std::regex_search(event, match, std::regex("^application ([0-9A-Za-z-]+) "))
             ? match[1].str()
             : std::string();
}

// The data directory as the lock sees it.
std::string FolderOf(const std::string& directory) {
  return fs::path(directory).parent_path().string();
}

class QuestionnaireTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestra-form-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = fs::canonical(pattern);
    data_ = root_ / "data";
    for (const fs::path& dir : {data_, MailDir(), HomeDir(), LogDir()}) fs::create_directory(dir);
    for (const char* name : {"apply.txt", "main.ans", "close.ans"}) {
      fs::copy_file(kForms / name, data_ / name);
    }
    fs::copy_file(kForms / "imthings", MailDir() / "imthings");
    savedDirectory_ = fs::current_path();
    setenv("KESTRA_MAIL_TOOL_DIRECTORY", MailDir().c_str(), 1);
    setenv("KESTRA_MAIL_TOOL_COMMAND", "./imthings post /F", 1);
    setenv("KESTRA_MAIL_TOOL_COMMAND_TAIL", kTail.c_str(), 1);
    setenv("KESTRA_DOOR_HOME_DIRECTORY", HomeDir().c_str(), 1);
    setenv("KESTRA_TEST_MAIL_LOG", LogDir().c_str(), 1);
    config_.value[kGroupGlobal][kKeyDirectory] = data_.string() + "/";
  }

  void TearDown() override {
    fs::current_path(savedDirectory_);
    for (const char* name : kSettings) unsetenv(name);
    fs::remove_all(root_);
  }

  fs::path MailDir() const { return root_ / "imail"; }
  fs::path HomeDir() const { return root_ / "home"; }
  fs::path LogDir() const { return root_ / "log"; }

  void StartDoor(DoorFixture& fixture, bool local) {
    CallSetup setup;
    if (local) setup.commPort = "0";
    fixture.Prepare(setup);
    fixture.Start();
    fixture.door->diagnostic = [this](const std::string& line) { diagnostics_.push_back(line); };
    fixture.door->event = [this](const std::string& line) { events_.push_back(line); };
  }

  // Runs the form; the exit code when the call ended inside it.
  std::optional<int> Run(DoorFixture& fixture, const std::string& questFile, int append,
                         std::int16_t& completed, const std::string& resultFile = "result.txt",
                         const FormIdentity& form = {}) {
    return fixture.RunToEnd([&] {
      RunQuestionnaire(*fixture.door, config_, questFile, resultFile, "main", "close", append,
                       completed, form);
    });
  }

  fs::path root_, data_, savedDirectory_;
  IniConfig config_;
  std::vector<std::string> diagnostics_;
  std::vector<std::string> events_;
};

TEST(QuestionFile, LinesEndAtLfWithAnOptionalCr) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"dos line ends", "a\r\nb\r\n", {"a", "b"}},
      {"linux line ends, last unterminated", "a\nb", {"a", "b"}},
      {"empty line inside is a line", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"cr inside a line stays", "a\rb\r\n", {"a\rb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(QuestionFileLines(c.bytes), c.lines) << c.name;
}

// A caller on the line fills in a twelve-question form.
TEST_F(QuestionnaireTest, WholeFormOverTheLineByteForByte) {
  config_.value[kGroupGlobal][kKeyAppendAnsi] = "Press ENTER to post your application";
  const std::string longAnswer = "I have been on the scene since the eighties, long ago!!";
  const std::string sixty = "Sixty characters of text typed into a field of fifty-five!!x";
  const std::string keys = "Sam Caller\r  spaced out  \r\r" + longAnswer + "\rAmigx\ba\rabc\x7f" +
                           "d\r" + sixty + "\ryes\r\rcaf\x82\rno\rsam@example.org\r" +
                           "\r";  // Enter after the closing screen's prompt
  DoorFixture fixture;
  StartDoor(fixture, false);
  VideoBuffer firstPage;
  OnFirstWait(fixture, [&] {
    firstPage = fixture.machine.Video();
    fixture.CallerSends(keys);
  });
  CallerTerminal terminal(fixture);
  std::int16_t completed = 0;
  EXPECT_EQ(Run(fixture, "apply.txt", 0, completed), std::nullopt);
  const std::string sent = terminal.Stop();

  const std::string expected = Slurp(kForms / "apply.expected");
  EXPECT_EQ(Slurp(data_ / "result.txt"), expected);
  EXPECT_EQ(Slurp(data_ / "post.dat"), expected);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(fixture.UnreadByDoor(), 0u);

  // The first page as the caller waited for the first answer: the opening
  // screen, the counter 9 on 3 and the questions 15 on 3 every other row.
  auto text = [&](int row, int column, int n) {
    std::string s;
    for (int c = column; c < column + n; ++c)
      s += static_cast<char>(firstPage.At(row, c).character);
    return s;
  };
  EXPECT_EQ(text(1, 1, 16), "Application form");
  EXPECT_EQ(text(2, 74, 3), "1/2");
  EXPECT_EQ(firstPage.At(2, 74).attribute, 0x39);
  EXPECT_EQ(text(7, 18, 22), "\xFE Your name or handle:");
  EXPECT_EQ(firstPage.At(7, 18).attribute, 0x3F);
  EXPECT_EQ(text(17, 18, 24), "\xFE Your favourite editor:");
  EXPECT_EQ(text(8, 18, 55), std::string(55, '.'));
  EXPECT_EQ(firstPage.At(8, 18).attribute, 0x31);
  EXPECT_EQ(text(10, 18, 1), " ");  // the next field opens only after this answer

  // Closing screen, the prompt, then the posting.
  const std::size_t close = sent.find("Thank you, your application is complete.");
  const std::size_t prompt = sent.find("\r\nPress ENTER to post your application");
  const std::size_t posting = sent.find("Wait - posting your application... done!\r\n");
  ASSERT_NE(close, std::string::npos);
  EXPECT_LT(close, prompt);
  EXPECT_LT(prompt, posting);
  EXPECT_NE(posting, std::string::npos);
  EXPECT_NE(sent.rfind("\x1b[0m\x1b[2J\x1b[H", close), std::string::npos);  // cleared before it

  // The mail tool ran in its directory and read the application's copy in
  // the outbox, which went once it was posted.
  std::string id;
  for (const std::string& event : events_) {
    if (id.empty()) id = IdInEvent(event);
  }
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(fixture.machine.commandsRun.size(), 1u);
  EXPECT_EQ(fixture.machine.commandsRun[0],
            "./imthings post /F" + (data_ / "outbox" / id).string() + "/" + kTail);
  EXPECT_TRUE(OutboxEntries(data_).empty());
  EXPECT_EQ(Slurp(LogDir() / "pwd.1"), MailDir().string() + "\n");
  EXPECT_EQ(Slurp(LogDir() / "post.1"), expected);
  EXPECT_EQ(fs::current_path(), HomeDir());
  EXPECT_TRUE(diagnostics_.empty());
}

TEST_F(QuestionnaireTest, PageCountersAndEveryQuestionAsked) {
  struct Case {
    int questions;
    std::vector<std::string> counters;
  } cases[] = {
      {0, {}},
      {1, {"1/1"}},
      {6, {"1/1"}},
      {7, {"1/2", "2/2"}},
      {8, {"1/2", "2/2"}},
      {19, {"1/4", "2/4", "3/4", "4/4"}},
      {25, {"1/5", "2/5", "3/5", "4/5", "5/5"}},  // more than twenty question lines
  };
  int postings = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.questions);
    Put(data_ / "q.txt", QuestionFile(c.questions));
    DoorFixture fixture;
    StartDoor(fixture, false);
    fixture.CallerSends(std::string(static_cast<std::size_t>(c.questions), '\r'));
    CallerTerminal terminal(fixture);
    std::int16_t completed = 0;
    EXPECT_EQ(Run(fixture, "q.txt", 0, completed), std::nullopt);
    const std::string sent = terminal.Stop();

    std::vector<std::string> counters;
    const std::string at = "\x1b[2;74H";
    for (std::size_t i = sent.find(at); i != std::string::npos; i = sent.find(at, i + 1)) {
      const std::size_t start = i + at.size();
      counters.push_back(sent.substr(start, sent.find_first_not_of("0123456789/", start) - start));
    }
    EXPECT_EQ(counters, c.counters);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(Slurp(data_ / "post.dat"),
              Records(std::vector<std::string>(static_cast<std::size_t>(c.questions), "")));
    EXPECT_EQ(Slurp(LogDir() / ("post." + std::to_string(++postings))), Slurp(data_ / "post.dat"));
    fs::current_path(savedDirectory_);
  }
}

TEST_F(QuestionnaireTest, SecondPageStartsAtTheTopAfterTheAreaIsCleared) {
  Put(data_ / "q.txt", QuestionFile(7));
  DoorFixture fixture;
  StartDoor(fixture, false);
  fixture.CallerSends(std::string(7, '\r'));
  CallerTerminal terminal(fixture);
  std::int16_t completed = 0;
  Run(fixture, "q.txt", 0, completed);
  const std::string sent = terminal.Stop();
  std::size_t at = sent.find("\xFE Question 6");
  ASSERT_NE(at, std::string::npos);
  for (int row = 6; row <= 19; ++row) {
    at = sent.find("\x1b[" + std::to_string(row) + ";18H" + std::string(60, ' '), at);
    ASSERT_NE(at, std::string::npos) << row;
  }
  EXPECT_NE(sent.find("\x1b[2;74H2/2", at), std::string::npos);
  const std::size_t seventh = sent.find("\x1b[7;18H", at);
  EXPECT_LT(seventh, sent.find("\xFE Question 7", at));
  EXPECT_EQ(sent.find("\x1b[9;18H\xFE", at), std::string::npos);  // one question on page 2
}

// The same form twice in one call, as a second form with the same result file.
TEST_F(QuestionnaireTest, AppendOneKeepsEveryApplicationOtherValuesOnlyTheLast) {
  struct Case {
    int append;
    bool keepsFirst;
  } cases[] = {{1, true}, {0, false}, {2, false}};
  Put(data_ / "q.txt", QuestionFile(2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.append);
    fs::remove(data_ / "result.txt");
    DoorFixture fixture;
    StartDoor(fixture, true);
    fixture.machine.PushText("one\rtwo\rthree\rfour\r");
    std::int16_t first = 0, second = 0;
    EXPECT_EQ(Run(fixture, "q.txt", c.append, first), std::nullopt);
    EXPECT_EQ(Run(fixture, "q.txt", c.append, second), std::nullopt);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    const std::string later = Records({"three", "four"});
    EXPECT_EQ(Slurp(data_ / "result.txt"), (c.keepsFirst ? Records({"one", "two"}) : "") + later);
    EXPECT_EQ(Slurp(data_ / "post.dat"), later);
    fs::current_path(savedDirectory_);
  }
}

TEST_F(QuestionnaireTest, ReallyQuitYesEndsTheFormUnpostedNoGoesOn) {
  Put(data_ / "q.txt", QuestionFile(3));
  {
    DoorFixture fixture;
    StartDoor(fixture, true);
    fixture.machine.PushText("first\r\x1by");
    std::int16_t completed = 0;
    EXPECT_EQ(Run(fixture, "q.txt", 1, completed), std::nullopt);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(Slurp(data_ / "result.txt"), Records({"first", "/END"}));
    EXPECT_EQ(Slurp(data_ / "post.dat"), Records({"first", "/END"}));
    EXPECT_TRUE(fixture.machine.commandsRun.empty());
    EXPECT_EQ(fs::current_path(), savedDirectory_);
    EXPECT_EQ(fixture.Row(20).find("Really quit?"), std::string::npos);  // back to a clear screen
  }
  {
    DoorFixture fixture;
    StartDoor(fixture, true);
    fixture.machine.PushText("first\r\x1bnsecond\rthird\r");
    std::int16_t completed = 0;
    EXPECT_EQ(Run(fixture, "q.txt", 1, completed), std::nullopt);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(Slurp(data_ / "post.dat"), Records({"first", "second", "third"}));
    EXPECT_EQ(Slurp(data_ / "result.txt"),
              Records({"first", "/END"}) + Records({"first", "second", "third"}));
    EXPECT_EQ(fixture.machine.commandsRun.size(), 1u);
  }
}

// A form left before its end tells the sysop's log how far the caller got
// and why, before the log says how the call ended.
TEST_F(QuestionnaireTest, AFormLeftBeforeItsEndIsLogged) {
  struct Case {
    const char* name;
    bool local;
    std::function<void(DoorFixture&)> leave;  // at the second question, one answer given
    std::vector<std::string> logged;
    // The clock stands still from then on: the door must see the hang-up
    // come through the socket, however long that takes, before any time-out.
    bool clockStops = false;
  } cases[] = {
      {"Esc and Y",
       true,
       [](DoorFixture& fixture) { fixture.machine.PushText("\x1by"); },
       {"form 2 left after 1 of 3 answers: Esc"}},
      {"the caller hangs up",
       false,
       [](DoorFixture& fixture) { fixture.CallerHangsUp(); },
       {"form 2 left after 1 of 3 answers: hang-up", "call ended: carrier lost"},
       true},
      {"the time runs out",
       false,
       [](DoorFixture& fixture) { fixture.machine.AdvanceDoorSeconds(2 * 3600); },
       {"form 2 left after 1 of 3 answers: time limit", "call ended: time limit reached"}},
      {"the caller is idle",
       false,
       [](DoorFixture& fixture) { fixture.machine.AdvanceDoorSeconds(1000); },
       {"form 2 left after 1 of 3 answers: inactivity",
        "call ended: the caller was inactive for 120 seconds"}},
      {"the sysop sends the caller back",
       false,
       [](DoorFixture& fixture) { fixture.machine.PushAltKey(45); },
       {"form 2 left after 1 of 3 answers: sysop",
        "call ended: the sysop pressed Alt+X (back to the BBS, key from door's terminal)"}},
  };
  Put(data_ / "q.txt", QuestionFile(3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    DoorFixture fixture;
    StartDoor(fixture, c.local);
    int idle = 0;
    if (c.local) {
      fixture.machine.PushText("first\r");
      c.leave(fixture);
    } else {
      fixture.machine.onIdle = [&, left = false](TestMachine& machine) mutable {
        if (!c.clockStops || !left) machine.AdvanceTicks(1);
        if (++idle == 1) fixture.CallerSends("first\r");
        // Waiting for the second answer once the first is in the register.
        if (!left && testing::UnfinishedAnswerCount(data_.string()) >= 1) {
          left = true;
          c.leave(fixture);
        }
      };
    }
    CallerTerminal terminal(fixture);
    std::int16_t completed = 0;
    Run(fixture, "q.txt", 0, completed, "result.txt", {2, "Member", 3});
    terminal.Stop();
    EXPECT_EQ(completed, 0);
    std::vector<std::string> logged = {"form 2 begun: Member (q.txt)"};
    logged.insert(logged.end(), c.logged.begin(), c.logged.end());
    EXPECT_EQ(events_, logged);
    fs::current_path(root_);
  }
}

TEST_F(QuestionnaireTest, ACallEndingMidFormLeavesTheAnswersGiven) {
  Put(data_ / "q.txt", QuestionFile(4));
  DoorFixture fixture;
  StartDoor(fixture, false);
  CallerTerminal terminal(fixture);
  int idle = 0;
  fixture.machine.onIdle = [&](TestMachine& machine) {
    machine.AdvanceTicks(1);
    if (++idle == 1) fixture.CallerSends("first\rsecond\r");
    if (idle == 2) {  // waiting for the third answer
      terminal.Stop();
      fixture.CallerHangsUp();
    }
  };
  std::int16_t completed = 0;
  EXPECT_EQ(Run(fixture, "q.txt", 0, completed), std::optional<int>(0));
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(Slurp(data_ / "result.txt"), Records({"first", "second"}));
  EXPECT_EQ(Slurp(data_ / "post.dat"), Records({"first", "second"}));
  EXPECT_TRUE(fixture.machine.commandsRun.empty());
}

// A caller whose terminal takes 100 bytes a second, ten every tenth of a
// second, from another thread while the door runs.
class SlowCaller {
 public:
  explicit SlowCaller(DoorFixture& fixture)
      : thread_([this, &fixture] {
          while (!stop_) {
            received_ += fixture.ReadCallerEnd(0, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~SlowCaller() { Stop(); }
  std::string Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return received_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::string received_;
  std::thread thread_;
};

struct SlowCallerCase {
  const char* name;
  testing::CallerEnd end;
  // What ends the call while the closing screen waits for the line.
  enum class Ending { kTimeLimit, kSysopHangsUp, kInactivity } ending;
};

void PrintTo(const SlowCallerCase& slowCase, std::ostream* out) {
  *out << slowCase.name;
}

class SlowCallerTest : public QuestionnaireTest,
                       public ::testing::WithParamInterface<SlowCallerCase> {};

// The closing screen is far more than the line holds, and the caller reads it
// at 100 bytes a second: the door keeps watching the call while it waits for
// the line, so the time limit or the sysop's hang-up ends it on time, with the
// answers given on disk.
TEST_P(SlowCallerTest, TheCallEndsOnTimeWhileTheLineIsFull) {
  const SlowCallerCase& slowCase = GetParam();
  Put(data_ / "q.txt", QuestionFile(3));
  std::string longScreen;
  for (int i = 0; i < 8000; ++i)
    longScreen += "A line of the closing screen, the caller reads on.\r\n";
  const std::string lastLine = "The very last line of the closing screen.";
  Put(data_ / "close.ans", longScreen + lastLine);
  DoorFixture fixture(slowCase.end);
  CallSetup setup;
  setup.minutesLeft = slowCase.ending == SlowCallerCase::Ending::kTimeLimit ? "1" : "60";
  fixture.Prepare(setup);
  fixture.Start();
  const std::int64_t start = fixture.machine.TotalTicks();
  bool answered = false;
  bool hotKeyPushed = false;
  std::int64_t hotKeyAt = -1;
  fixture.machine.onIdle = [&](TestMachine& machine) {
    machine.AdvanceTicks(1);
    if (!answered) {
      answered = true;
      fixture.CallerSends("one\rtwo\rthree\r");
    }
    if (slowCase.ending == SlowCallerCase::Ending::kSysopHangsUp && !hotKeyPushed &&
        fixture.door->outputWaiting && machine.TotalTicks() - start > 5 * 18) {
      hotKeyPushed = true;
      hotKeyAt = machine.TotalTicks();
      machine.PushAltKey(35);
    }
  };
  SlowCaller caller(fixture);
  std::int16_t completed = 0;
  EXPECT_EQ(Run(fixture, "q.txt", 0, completed), std::optional<int>(0));
  const std::string received = caller.Stop();
  const std::int64_t ended = fixture.machine.TotalTicks();

  EXPECT_EQ(Slurp(data_ / "result.txt"), Records({"one", "two", "three"}));
  EXPECT_EQ(Slurp(data_ / "post.dat"), Records({"one", "two", "three"}));
  EXPECT_EQ(fixture.CallerReceives(0).find(lastLine), std::string::npos);
  EXPECT_EQ(received.find(lastLine), std::string::npos);
  EXPECT_TRUE(fixture.CallerSeesEnd());
  ASSERT_FALSE(fixture.machine.waits.empty());
  bool hangingUpShown = false;
  for (const auto& wait : fixture.machine.waits) {
    hangingUpShown = hangingUpShown || wait.row25.find("Hanging Up...") != std::string::npos;
  }
  EXPECT_TRUE(hangingUpShown);
  if (slowCase.ending == SlowCallerCase::Ending::kInactivity) {
    // The count starts with the wait for the line, once the answers are in.
    EXPECT_GE(ended - start, 121 * 18);
    EXPECT_LE(ended - start, 126 * 18);
    EXPECT_NE(fixture.RowAt(24, 70, 8), "Exceeded");
  } else if (slowCase.ending == SlowCallerCase::Ending::kSysopHangsUp) {
    ASSERT_TRUE(hotKeyPushed);
    EXPECT_LE(ended - hotKeyAt, 2 * 18);
    EXPECT_NE(fixture.RowAt(24, 70, 8), "Exceeded");
  } else {
    // One minute allowed: over within two seconds of it.
    EXPECT_GE(ended - start, 58 * 18);
    EXPECT_LE(ended - start, 62 * 18);
    EXPECT_EQ(fixture.RowAt(24, 70, 8), "Exceeded");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SlowCallerTest,
    ::testing::Values(SlowCallerCase{"TimeLimitOnASocket", testing::CallerEnd::kSocket,
                                     SlowCallerCase::Ending::kTimeLimit},
                      SlowCallerCase{"TimeLimitOnAPseudoTerminal",
                                     testing::CallerEnd::kPseudoTerminal,
                                     SlowCallerCase::Ending::kTimeLimit},
                      SlowCallerCase{"SysopHangsUpOnASocket", testing::CallerEnd::kSocket,
                                     SlowCallerCase::Ending::kSysopHangsUp},
                      SlowCallerCase{"SysopHangsUpOnAPseudoTerminal",
                                     testing::CallerEnd::kPseudoTerminal,
                                     SlowCallerCase::Ending::kSysopHangsUp},
                      SlowCallerCase{"InactivityOnASocket", testing::CallerEnd::kSocket,
                                     SlowCallerCase::Ending::kInactivity}),
    [](const ::testing::TestParamInfo<SlowCallerCase>& param_info) { return param_info.param.name; });

TEST_F(QuestionnaireTest, AFormThatCannotRunTellsBothAndTouchesNothing) {
  struct Case {
    const char* name;
    std::function<void(QuestionnaireTest&)> arrange;
    std::string questFile;
    std::string reported;  // in the sysop's diagnostic
  } cases[] = {
      {.name = "missing question file",
       .arrange = [](QuestionnaireTest&) {},
       .questFile = "none.txt",
       .reported = "none.txt"},
      {.name = "empty question file",
       .arrange = [](QuestionnaireTest& t) { Put(t.data_ / "empty.txt", ""); },
       .questFile = "empty.txt",
       .reported = "empty.txt: the file is empty"},
      {.name = "missing data directory",
       .arrange =
           [](QuestionnaireTest& t) {
             t.config_.value[kGroupGlobal][kKeyDirectory] = (t.root_ / "gone").string() + "/";
           },
       .questFile = "apply.txt",
       .reported = "gone: No such file or directory"},
      {.name = "result file cannot be written",
       .arrange =
           [](QuestionnaireTest& t) {
             fs::remove(t.data_ / "result.txt");
             fs::create_directory(t.data_ / "result.txt");
           },
       .questFile = "apply.txt",
       .reported = "result.txt: is a directory"},
      {.name = "post.dat cannot be written",
       .arrange = [](QuestionnaireTest& t) { fs::create_directory(t.data_ / "post.dat"); },
       .questFile = "apply.txt",
       .reported = "post.dat: is a directory"},
      // A named pipe that nobody writes would hold the door in open() for
      // good, with the data directory's lock.
      {.name = "question file is a named pipe",
       .arrange = [](QuestionnaireTest& t) { MakeFifo(t.data_ / "pipe.txt"); },
       .questFile = "pipe.txt",
       .reported = "pipe.txt: is a named pipe"},
      {.name = "result file is a named pipe",
       .arrange =
           [](QuestionnaireTest& t) {
             fs::remove(t.data_ / "result.txt");
             MakeFifo(t.data_ / "result.txt");
           },
       .questFile = "apply.txt",
       .reported = "result.txt: is a named pipe"},
      {.name = "post.dat is a named pipe",
       .arrange = [](QuestionnaireTest& t) { MakeFifo(t.data_ / "post.dat"); },
       .questFile = "apply.txt",
       .reported = "post.dat: is a named pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(data_ / "result.txt", "an earlier application\r\n");
    c.arrange(*this);
    const auto before = Contents(root_);
    diagnostics_.clear();
    DoorFixture fixture;
    StartDoor(fixture, true);
    // While the caller reads the message another node may run a form.
    std::optional<DirectoryLock::Result> otherNode;
    OnFirstWait(fixture, [&] {
      DirectoryLock lock;
      otherNode = lock.TryTake(FolderOf(config_.Directory()));
      fixture.machine.PushText("x\r");
    });
    std::int16_t completed = 0;
    EXPECT_EQ(Run(fixture, c.questFile, 0, completed), std::nullopt);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(fixture.machine.KeysLeft(), 0u);  // it waited for Enter
    ASSERT_TRUE(otherNode.has_value());
    EXPECT_NE(*otherNode, DirectoryLock::Result::kBusy);
    EXPECT_EQ(fixture.RowAt(1, 1, 47), "Sorry, this form cannot be filled in right now.");
    EXPECT_EQ(fixture.RowAt(2, 1, 14), "Press ENTER...");
    ASSERT_EQ(diagnostics_.size(), 1u);
    EXPECT_NE(diagnostics_[0].find(c.reported), std::string::npos) << diagnostics_[0];
    EXPECT_EQ(Contents(root_), before);
    EXPECT_TRUE(fixture.machine.commandsRun.empty());
    fs::remove_all(data_ / "post.dat");
    fs::remove_all(data_ / "result.txt");
    fs::remove_all(data_ / "pipe.txt");
    config_.value[kGroupGlobal][kKeyDirectory] = data_.string() + "/";
  }
}

TEST_F(QuestionnaireTest, MailToolDirectoryMissingShowsNotPostedFormStillCompleted) {
  Put(data_ / "q.txt", QuestionFile(1));
  setenv("KESTRA_MAIL_TOOL_DIRECTORY", (root_ / "no-imail").c_str(), 1);
  DoorFixture fixture;
  StartDoor(fixture, false);
  fixture.CallerSends("yes\r");
  CallerTerminal terminal(fixture);
  std::int16_t completed = 0;
  EXPECT_EQ(Run(fixture, "q.txt", 0, completed), std::nullopt);
  EXPECT_EQ(completed, 1);
  EXPECT_NE(terminal.Stop().find(
                "Wait - posting your application... not posted yet: kept for the sysop\r\n"),
            std::string::npos);
  EXPECT_EQ(Slurp(data_ / "result.txt"), Records({"yes"}));
  const std::vector<fs::path> kept = OutboxEntries(data_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Slurp(kept[0] / "post.dat"), Records({"yes"}));
  ASSERT_EQ(diagnostics_.size(), 1u);
  EXPECT_NE(diagnostics_[0].find("no-imail"), std::string::npos);
  EXPECT_EQ(fs::current_path(), HomeDir());
}

// Every way a posting can end, through a whole form: what the caller is told,
// what the sysop's diagnostic and log say, and what the files hold after.
TEST_F(QuestionnaireTest, MailToolOutcomes) {
  struct Case {
    const char* name;
    std::string command = "./imthings post /F";  // KESTRA_MAIL_TOOL_COMMAND
    std::string toolEnds = "0";                  // the stand-in's exit status, kill or hang
    std::string dataFolder = "data";             // under the test's root
    bool removePostDatMidForm = false;
    bool outboxBlocked = false;  // a plain file where the outbox would be
    bool copyRefused = false;    // and no folder can be made for a copy
    std::string callerSees{};  // after "Wait - posting your application..."
    std::string diagnostic{};  // part of the one diagnostic line; empty: none
    std::string event{};       // part of the log's event line
    bool toolRead = true;      // the tool ran and read the whole application
  } cases[] = {
      {.name = "exit 0 is posted",
       .callerSees = " done!",
       .event = " posted (form 2, tool exit 0)"},
      {.name = "exit 3",
       .toolEnds = "3",
       .callerSees = " not posted yet: kept for the sysop",
       .diagnostic = "tool exit 3",
       .event = " not posted (form 2): tool exit 3; kept in the outbox"},
      {.name = "exit 127: the tool is not there",
       .command = "./no-such-tool post /F",
       .callerSees = " not posted yet: kept for the sysop",
       .diagnostic = "tool exit 127",
       .event = " not posted (form 2): tool exit 127",
       .toolRead = false},
      // A tool's own exit 130 is an exit, not a signal, though a shell
      // reports a command killed by SIGINT so too.
      {.name = "exit 130",
       .toolEnds = "130",
       .callerSees = " not posted yet: kept for the sysop",
       .diagnostic = "tool exit 130",
       .event = " not posted (form 2): tool exit 130 (also a shell's status for a command killed "
                "by signal 2); kept in the outbox"},
      {.name = "killed",
       .toolEnds = "kill",
       .callerSees = " not posted yet: kept for the sysop",
       .diagnostic = "killed by signal 9",
       .event = "killed by signal 9"},
      {.name = "never ends: the time-out",
       .toolEnds = "hang",
       .callerSees = " not posted yet: kept for the sysop",
       .diagnostic = "tool still running after 1 s, ended",
       .event = " not posted (form 2): tool still running"},
      {.name = "a blank in the data directory",
       .dataFolder = "door with blank",
       .callerSees = " done!",
       .event = " posted (form 2"},
      // The outbox's copy is the application as the caller gave it.
      {.name = "post.dat removed mid-form: the outbox's copy is posted",
       .removePostDatMidForm = true,
       .callerSees = " done!",
       .event = " posted (form 2, tool exit 0)"},
      // No entry: post.dat in the data directory is posted as it always was.
      {.name = "outbox cannot be written, posted",
       .outboxBlocked = true,
       .callerSees = " done!",
       .diagnostic = "cannot be kept in the outbox (outbox " + (root_ / "data" / "outbox").string() +
                     " refused: not a folder); posting a private copy of post.dat, " +
                     (root_ / "data").string() + "/.kestra-post-",
       .event = " posted (form 2, tool exit 0)"},
      // Nor a copy: the data directory's post.dat, its lock handed to the tool.
      {.name = "outbox and copy cannot be written, posted",
       .outboxBlocked = true,
       .copyRefused = true,
       .callerSees = " done!",
       .diagnostic = "refused: not a folder); posting post.dat from the data directory, whose "
                     "lock the tool keeps (no copy: ",
       .event = " posted (form 2, tool exit 0)"},
      {.name = "outbox cannot be written, not posted",
       .toolEnds = "3",
       .outboxBlocked = true,
       .callerSees = " not posted",
       .event = " not posted (form 2): tool exit 3"},
  };
  setenv("KESTRA_MAIL_TOOL_TIMEOUT", "1", 1);
  Put(data_ / "q.txt", QuestionFile(2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a folder nobody may write to refuses the copy, and root writes to any.
    if (c.copyRefused && geteuid() == 0) continue;
    const fs::path data = root_ / c.dataFolder;
    fs::create_directories(data);
    if (data != data_) Put(data / "q.txt", QuestionFile(2));
    config_.value[kGroupGlobal][kKeyDirectory] = data.string() + "/";
    setenv("KESTRA_MAIL_TOOL_COMMAND", c.command.c_str(), 1);
    setenv("KESTRA_TEST_MAIL_EXIT", c.toolEnds.c_str(), 1);
    for (const auto& entry : fs::directory_iterator(LogDir())) fs::remove(entry.path());
    fs::remove_all(data / "outbox");
    if (c.outboxBlocked) Put(data / "outbox", "not a folder");
    diagnostics_.clear();
    events_.clear();
    fs::current_path(root_);

    DoorFixture fixture;
    StartDoor(fixture, false);
    int idle = 0;
    fixture.machine.onIdle = [&](TestMachine& machine) {
      machine.AdvanceTicks(1);
      if (++idle == 1) fixture.CallerSends("first\r");
      if (idle == 2) {  // waiting for the second answer
        if (c.removePostDatMidForm) fs::remove(data / "post.dat");
        if (c.copyRefused) {
          fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
          setenv("TMPDIR", (root_ / "no-such-folder").c_str(), 1);
        }
        fixture.CallerSends("second\r");
      }
    };
    CallerTerminal terminal(fixture);
    std::int16_t completed = 0;
    EXPECT_EQ(fixture.RunToEnd([&] {
      RunQuestionnaire(*fixture.door, config_, "q.txt", "result.txt", "main", "close", 0, completed,
                       {.number = 2, .caption = "Member", .node = 3});
    }),
              std::nullopt);
    const std::string sent = terminal.Stop();
    fs::permissions(data, fs::perms::owner_all);
    unsetenv("TMPDIR");
    EXPECT_EQ(completed, 1);
    EXPECT_NE(sent.find("Wait - posting your application..." + c.callerSees + "\r\n"),
              std::string::npos);

    // The form begun, one posting line naming the application; the log also
    // names each screen created empty.
    std::vector<std::string> postings;
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_[0], "form 2 begun: Member (q.txt)");
    for (const std::string& event : std::vector(events_.begin() + 1, events_.end())) {
      if (event.starts_with("application ")) {
        postings.push_back(event);
      } else {
        EXPECT_TRUE(event.starts_with("created ")) << event;
      }
    }
    ASSERT_EQ(postings.size(), 1u);
    EXPECT_NE(postings[0].find(c.event), std::string::npos) << postings[0];
    const std::string id = IdInEvent(postings[0]);
    ASSERT_FALSE(id.empty()) << postings[0];
    const bool posted = c.callerSees == " done!";

    // The tool was given the entry's folder; when there is no entry, a
    // private copy's, gone after the posting, or the data directory's with
    // its lock.
    std::string told;
    {
      std::ifstream args(LogDir() / "args.1");
      std::getline(args, told);
      std::getline(args, told);
    }
    fs::path toolFolder = c.copyRefused ? data : data / "outbox" / id;
    if (c.outboxBlocked && !c.copyRefused) {
      toolFolder = fs::path(told.substr(2)).parent_path();
      EXPECT_EQ(toolFolder.parent_path(), data);
      EXPECT_TRUE(toolFolder.filename().string().starts_with(".kestra-post-")) << toolFolder;
      EXPECT_FALSE(fs::exists(toolFolder)) << "the copy goes once the posting is over";
    }
    ASSERT_FALSE(fixture.machine.requests.empty());
    EXPECT_GE(fixture.machine.requests.back().inheritedDescriptor, 0)
        << "the tool keeps the entry's lock, the private copy's, or the data directory's";
    const std::string command = c.command + ShellWord(toolFolder.string() + "/") + kTail;
    const std::size_t fallback = c.outboxBlocked ? 1 : 0;
    if (c.diagnostic.empty()) {
      EXPECT_EQ(diagnostics_.size(), fallback + (posted ? 0 : 1));
    } else {
      ASSERT_FALSE(diagnostics_.empty());
      EXPECT_NE(diagnostics_[0].find(c.diagnostic), std::string::npos) << diagnostics_[0];
      EXPECT_EQ(diagnostics_.size(), posted ? 1u : 1u + fallback);
      if (!posted) {
        EXPECT_NE(diagnostics_.back().find(command), std::string::npos) << diagnostics_.back();
      }
    }
    if (!posted && !c.outboxBlocked) {
      EXPECT_NE(postings[0].find("application " + id + " not posted"), std::string::npos);
    }

    // A posted application leaves no entry; one that was not stays whole,
    // private, with the caller's answers and its record.
    const std::vector<fs::path> kept = OutboxEntries(data);
    if (c.outboxBlocked) {
      EXPECT_TRUE(fs::is_regular_file(data / "outbox"));
    } else if (posted) {
      EXPECT_TRUE(kept.empty());
    } else {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].filename(), id);
      EXPECT_EQ(fs::status(kept[0]).permissions(), fs::perms::owner_all);
      for (const char* file : {"post.dat", "application.json"}) {
        EXPECT_EQ(fs::status(kept[0] / file).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write)
            << file;
      }
      EXPECT_EQ(Slurp(kept[0] / "post.dat"), Records({"first", "second"}));
      EXPECT_NE(Slurp(kept[0] / "application.json").find("\"" + id + "\""),
                std::string::npos);
    }

    // The answers stay where the door wrote them, whatever the tool did.
    const std::string answers = Records({"first", "second"});
    EXPECT_EQ(Slurp(data / "result.txt"), answers);
    // post.dat is written as the run ends: one removed before is there again.
    EXPECT_EQ(Slurp(data / "post.dat"), answers);
    EXPECT_EQ(fs::exists(LogDir() / "post.1") && Slurp(LogDir() / "post.1") == answers, c.toolRead);
    if (c.toolRead) {
      std::ifstream args(LogDir() / "args.1");
      std::string first, second;
      std::getline(args, first);
      std::getline(args, second);
      EXPECT_EQ(second, "/F" + (toolFolder / "post.dat").string())
          << "one word, however it is named";
    }
    EXPECT_EQ(fs::current_path(), HomeDir());
  }
}

// A caller who answered every question has a complete application even when
// they drop, or their time runs out, at the closing screen's prompt: it is
// posted on the way out, before the door ends.
TEST_F(QuestionnaireTest, CompleteApplicationIsPostedWhenTheCallEndsAtTheClosingPrompt) {
  struct Case {
    const char* name;
    std::function<void(DoorFixture&)> endTheCall;
  } cases[] = {
      {"the caller hangs up", [](DoorFixture& fixture) { fixture.CallerHangsUp(); }},
      {"the time runs out",
       [](DoorFixture& fixture) { fixture.machine.AdvanceDoorSeconds(2 * 3600); }},
  };
  config_.value[kGroupGlobal][kKeyAppendAnsi] = "Press ENTER to post your application";
  Put(data_ / "q.txt", QuestionFile(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(LogDir())) fs::remove(entry.path());
    events_.clear();
    DoorFixture fixture;
    StartDoor(fixture, false);
    CallerTerminal terminal(fixture);
    int idle = 0;
    fixture.machine.onIdle = [&](TestMachine& machine) {
      machine.AdvanceTicks(1);
      if (++idle == 1) fixture.CallerSends("yes\r");
      if (idle == 2) c.endTheCall(fixture);  // at the closing screen's prompt
    };
    std::int16_t completed = 0;
    EXPECT_EQ(Run(fixture, "q.txt", 0, completed), std::optional<int>(0));
    terminal.Stop();
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(Slurp(LogDir() / "post.1"), Records({"yes"}));
    // How the call ended is logged first; the posting follows on the way out.
    // The form was not left: every question has its answer.
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(events_[0], "form begun:  (q.txt)");
    EXPECT_TRUE(events_[1].starts_with("call ended: ")) << events_[1];
    EXPECT_NE(events_[2].find(" posted (form"), std::string::npos) << events_[2];
    EXPECT_FALSE(IdInEvent(events_[2]).empty()) << events_[2];
    EXPECT_TRUE(OutboxEntries(data_).empty());
    fs::current_path(root_);
  }
}

// Another node holds the data directory for a write that does not end (a
// stalled disk): the caller has the form at once, and only the write of the
// records at its end waits, shown after a second; Escape goes back to the
// menu and a hang-up ends the call, the answers kept in the register either
// way, and the next writer writes them once the lock is free.
TEST_F(QuestionnaireTest, OnlyAStalledWriteIsWaitedFor) {
  Put(data_ / "q.txt", QuestionFile(1));
  DirectoryLock otherNode;
  ASSERT_EQ(otherNode.TryTake(data_.string()), DirectoryLock::Result::kTaken);
  {
    DoorFixture fixture;
    StartDoor(fixture, true);
    fixture.machine.PushText("yes\r");
    std::string shown;
    OnFirstWait(fixture, [&] {
      shown = fixture.RowAt(1, 1, 36);
      fixture.machine.PushText("\x1b");
    });
    std::int16_t completed = 0;
    EXPECT_EQ(Run(fixture, "q.txt", 0, completed), std::nullopt);
    EXPECT_EQ(shown, "Another caller is applying right now");
    EXPECT_TRUE(fixture.machine.commandsRun.empty());
  }
  {
    DoorFixture fixture;
    StartDoor(fixture, false);
    CallerTerminal terminal(fixture);
    int idle = 0;
    bool hungUp = false;
    fixture.machine.onIdle = [&](TestMachine& machine) {
      machine.AdvanceTicks(1);
      if (++idle == 1) fixture.CallerSends("no\r");
      // In the wait for the write, once the answer is in the register.
      if (idle > 1 && !hungUp && testing::UnfinishedAnswerCount(data_.string()) >= 2) {
        hungUp = true;
        fixture.CallerHangsUp();
      }
    };
    std::int16_t completed = 0;
    EXPECT_EQ(Run(fixture, "q.txt", 0, completed), std::optional<int>(0));
    terminal.Stop();
  }
  EXPECT_FALSE(fs::exists(data_ / "result.txt"));
  EXPECT_TRUE(OutboxEntries(data_).empty());
  otherNode.Release();
  // The next door's start: both complete applications written and kept for
  // posting, in the order they began.
  const DeadRunReport report = WriteDeadRunsNow(data_.string());
  EXPECT_EQ(report.written, 2);
  EXPECT_EQ(Slurp(data_ / "result.txt"), Records({"no"}));
  EXPECT_EQ(OutboxEntries(data_).size(), 2u);
  EXPECT_EQ(WriteDeadRunsNow(data_.string()).written, 0);
}

pid_t Fork(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A disk that fills up in the middle of the form (a file size limit in a
// process of its own): the caller is told, the sysop learns why, the answers
// stored so far stay whole, the torn one is cut off and nothing is posted.
TEST_F(QuestionnaireTest, ARecordThatCannotBeWrittenEndsTheFormUnposted) {
  Put(data_ / "q.txt", QuestionFile(6));
  const pid_t node = Fork([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{200, 200};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
    DoorFixture fixture;
    StartDoor(fixture, true);
    fixture.machine.PushText("one\rtwo\rthree\rfour\rfive\rsix\r\r");
    std::int16_t completed = 0;
    Run(fixture, "q.txt", 0, completed);
    if (completed != 0) return 1;
    if (!fixture.machine.commandsRun.empty()) return 2;
    if (fixture.RowAt(1, 1, 47) != "Sorry, this form cannot be filled in right now.") return 3;
    // The register is a file too, and cannot take the run: the records go
    // to the files as they are given.
    if (diagnostics_.size() != 2) return 4;
    if (diagnostics_[0].find("the register cannot take its answers") == std::string::npos) {
      return 6;
    }
    if (diagnostics_[1].find("result.txt: File too large") == std::string::npos) return 5;
    return 0;
  });
  EXPECT_EQ(ExitStatus(node), 0);
  // The answers whole before the limit; the fifth goes past it.
  const std::string given = Records({"one", "two", "three", "four"});
  ASSERT_LT(given.size(), 200u);
  ASSERT_GT(Records({"one", "two", "three", "four", "five"}).size(), 200u);
  EXPECT_EQ(Slurp(data_ / "result.txt"), given);
  EXPECT_EQ(Slurp(data_ / "post.dat"), given);
}

// Two nodes, two processes: the second caller picks the form while the first
// is in the middle of it, applies at once without waiting, and ends first;
// both applications arrive whole, in the order they ended, in the result file
// (appended to, or holding the last alone) and at the mail tool.
TEST_F(QuestionnaireTest, TwoNodesOverlappingLeaveBothApplicationsWhole) {
  Put(data_ / "q.txt", QuestionFile(3));
  for (const int append : {1, 0}) {
    SCOPED_TRACE("Append " + std::to_string(append));
    fs::remove(data_ / "result.txt");
    for (const auto& entry : fs::directory_iterator(LogDir())) fs::remove(entry.path());
    int midForm[2], goOn[2];
    ASSERT_EQ(pipe(midForm), 0);
    ASSERT_EQ(pipe(goOn), 0);
    const pid_t first = Fork([&] {
      // Each side keeps only its own ends, so a side that dies is seen at once.
      close(midForm[0]);
      close(goOn[1]);
      DoorFixture fixture;
      StartDoor(fixture, true);
      fixture.machine.PushText("A1\r");
      OnFirstWait(fixture, [&] {  // first answer stored, waiting for the second
        char c = 'm';
        if (write(midForm[1], &c, 1) != 1 || read(goOn[0], &c, 1) != 1) _exit(98);
        fixture.machine.PushText("A2\rA3\r");
      });
      std::int16_t completed = 0;
      Run(fixture, "q.txt", append, completed);
      return completed == 1 ? 0 : 1;
    });
    close(midForm[1]);
    close(goOn[0]);

    char c = 0;
    ASSERT_EQ(read(midForm[0], &c, 1), 1);
    {
      DoorFixture fixture;
      StartDoor(fixture, true);
      fixture.machine.PushText("B1\rB2\rB3\r");
      std::int16_t completed = 0;
      EXPECT_EQ(Run(fixture, "q.txt", append, completed), std::nullopt);
      EXPECT_EQ(completed, 1);
    }
    char go = 'g';
    ASSERT_EQ(write(goOn[1], &go, 1), 1);
    EXPECT_EQ(ExitStatus(first), 0);

    const std::string a = Records({"A1", "A2", "A3"});
    const std::string b = Records({"B1", "B2", "B3"});
    EXPECT_EQ(Slurp(data_ / "result.txt"), append == 1 ? b + a : a);
    EXPECT_EQ(Slurp(data_ / "post.dat"), a);
    EXPECT_EQ(Slurp(LogDir() / "post.1"), b);
    EXPECT_EQ(Slurp(LogDir() / "post.2"), a);
    for (int fd : {midForm[0], goOn[1]}) close(fd);
  }
}

// A call drops at question 3 of 4; the same caller chooses the form on the
// next call. It continues where they left off only when they say so, when
// its questions are those they began with and when no other node of theirs
// has taken it up first; otherwise it starts afresh, the one begun given up.
// A continued call that drops before a new answer adds nothing to the result
// file, which holds those answers already, and the form stays kept.
TEST_F(QuestionnaireTest, AFormEndedByTheCallContinuesOnlyAsItWasBegun) {
  const FormIdentity form{.number = 2, .caption = "Member", .node = 3, .resumeDays = 30,
                          .localCall = false};
  struct Case {
    const char* name;
    std::function<void(QuestionnaireTest&, const std::string& kept, RunLock& otherNode)> arrange;
    const char* keys;  // what the caller types on the next call
    const char* told;  // the line the caller reads first
    std::string resultAfter;  // after the partial set of the dropped call
    ApplicationState keptAfter;  // the state of the one begun on the dropped call
    bool dropsAgain = false;  // the next call ends too, once the form is open again
  } cases[] = {
      {"the caller continues", [](QuestionnaireTest&, const std::string&, RunLock&) {},
       "yc\rd\r", "Continue where you left off? (Y/N)", Records({"a", "b", "c", "d"}),
       ApplicationState::kPending},
      {"the caller starts afresh", [](QuestionnaireTest&, const std::string&, RunLock&) {},
       "nw\rx\ry\rz\r", "Continue where you left off? (Y/N)", Records({"w", "x", "y", "z"}),
       ApplicationState::kAbandoned},
      {"its question file shrank",
       [](QuestionnaireTest& t, const std::string&, RunLock&) {
         Put(t.data_ / "q.txt", QuestionFile(3));
       },
       "\rx\ry\rz\r", "The questions of this form have changed since you began it",
       Records({"x", "y", "z"}), ApplicationState::kAbandoned},
      {"another node of theirs took it up",
       [](QuestionnaireTest& t, const std::string& kept, RunLock& otherNode) {
         ASSERT_TRUE(otherNode.Take(t.data_.string(), kept));
       },
       "y\rw\rx\ry\rz\r", "This form is being continued on another node",
       Records({"w", "x", "y", "z"}), ApplicationState::kUnfinished},
      {"the call drops again before a new answer",
       [](QuestionnaireTest&, const std::string&, RunLock&) {}, "y",
       "Continue where you left off? (Y/N)", "", ApplicationState::kUnfinished, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_ / "kestra.db");
    for (const char* name : {"kestra.db-wal", "kestra.db-shm", "result.txt"}) {
      fs::remove(data_ / name);
    }
    Put(data_ / "q.txt", QuestionFile(4));
    {
      DoorFixture fixture;
      StartDoor(fixture, false);
      int idle = 0;
      bool hungUp = false;
      fixture.machine.onIdle = [&](TestMachine& machine) {
        machine.AdvanceTicks(1);
        if (++idle == 1) fixture.CallerSends("a\rb\r");
        if (!hungUp && testing::UnfinishedAnswerCount(data_.string()) == 2) {
          hungUp = true;
          fixture.CallerHangsUp();
        }
      };
      std::int16_t completed = 0;
      CallerTerminal terminal(fixture);
      fixture.RunToEnd([&] {
        RunQuestionnaire(*fixture.door, config_, "q.txt", "result.txt", "main", "close", 1,
                         completed, form);
      });
      terminal.Stop();
    }
    const std::string partial = Records({"a", "b"});
    ASSERT_EQ(Slurp(data_ / "result.txt"), partial);
    Result<Register> reg = Register::Open(data_.string());
    ASSERT_TRUE(reg.ok());
    const std::vector<RegisteredApplication> before = reg->List().value();
    ASSERT_EQ(before.size(), 1u);
    const std::string kept = before[0].id;

    RunLock otherNode;
    c.arrange(*this, kept, otherNode);
    events_.clear();
    DoorFixture fixture;
    StartDoor(fixture, false);
    int idle = 0;
    bool hungUp = false;
    fixture.machine.onIdle = [&](TestMachine& machine) {
      machine.AdvanceTicks(1);
      if (++idle == 1) fixture.CallerSends(c.keys);
      if (c.dropsAgain && !hungUp) {
        Result<FormRunRecord> run = reg->GetRun(kept);
        if (run && run->end == RunEnd::kRunning) {
          hungUp = true;
          fixture.CallerHangsUp();
        }
      }
    };
    std::int16_t completed = 0;
    CallerTerminal terminal(fixture);
    fixture.RunToEnd([&] {
      RunQuestionnaire(*fixture.door, config_, "q.txt", "result.txt", "main", "close", 1,
                       completed, form);
    });
    const std::string sent = terminal.Stop();
    EXPECT_EQ(completed, c.dropsAgain ? 0 : 1);
    EXPECT_NE(sent.find(c.told), std::string::npos);
    EXPECT_EQ(Slurp(data_ / "result.txt"), partial + c.resultAfter);
    // post.dat holds what the last call gave, whole.
    EXPECT_EQ(Slurp(data_ / "post.dat"), c.dropsAgain ? partial : c.resultAfter);
    if (c.dropsAgain) {
      EXPECT_EQ(reg->KeptRunCount().value(), 1);
    }
    const std::vector<RegisteredApplication> after = reg->List().value();
    const bool continued = std::string(c.name) == "the caller continues" || c.dropsAgain;
    ASSERT_EQ(after.size(), continued ? 1u : 2u);
    for (const RegisteredApplication& application : after) {
      const bool old = application.id == kept;
      EXPECT_EQ(application.state, old ? c.keptAfter : ApplicationState::kPending)
          << application.id;
    }
    const bool logged =
        std::find(events_.begin(), events_.end(), "form 2 continued at question 3") !=
        events_.end();
    EXPECT_EQ(logged, continued);
    otherNode.Release();
  }
}

}  // namespace
}  // namespace kestra
