// A whole call while the host's wall clock steps: NTP or a sysop's `date`
// moves it an hour either way, or the zone's daylight-saving time begins or
// ends in the middle of a question. The caller's minutes follow the time that
// really passed; nobody is hung up for inactivity or told the time is up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/forms/record_files.h"
#include "app/main_flow.h"
#include "platform/host_clock.h"
#include "tests/support/app_door.h"

namespace kestra {
namespace {

using testing::CallerTerminal;
using testing::DoorFixture;
using testing::ScratchDirectory;

constexpr std::int64_t kMicro = 1'000'000;
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr std::int64_t kSummerDay = 1'780'308'000;     // 2026-06-01 10:00 UTC
constexpr std::int64_t kSpringSwitch = 1'774'746'000;  // 2026-03-29 01:00 UTC
constexpr std::int64_t kAutumnSwitch = 1'792'890'000;  // 2026-10-25 01:00 UTC
// The caller is asked the second question from 85 to 165 door seconds in.
constexpr int kMidQuestionTwo = 125;

// Sets TZ for the test and puts the old value back afterwards.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    old_ ? setenv("TZ", old_->c_str(), 1) : unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

void WriteFormDoor(const ScratchDirectory& dir) {
  dir.Write("kestra.ini",
            "[Global]\r\nDirectory=" + dir.path() +
                "/\r\nQuitString=Bye\r\nCaptions=2\r\nAppendAnsi=Press ENTER\r\n"
                "MenuScreen=menu\r\nCloseScreenNormal=bye\r\nCloseScreenFillout=thanks\r\n"
                "CursorPosX=10\r\nCursorPosY=20\r\nCursorColour=14\r\n"
                "[Selection1]\r\nCaption=Form\r\nXpos=5\r\nYpos=5\r\nAppMain=main\r\n"
                "AppClose=close\r\nQuestfile=q.txt\r\nResultfile=result.txt\r\nAppend=0\r\n"
                "[Selection2]\r\nCaption=Leave\r\nXpos=5\r\nYpos=7\r\n");
  dir.Write("thanks.ans", "THANKS-SCREEN");
  dir.Write("q.txt", "Question 1\r\nQuestion 2\r\nQuestion 3\r\nQuestion 4\r\nDone.\r\n");
}

struct StepCase {
  const char* name;
  const char* zone;
  std::int64_t switchedOnAt;  // wall clock, seconds since the epoch
  std::int64_t step;          // seconds the wall clock is set on, mid-question
  std::int64_t localJump;     // how far the local time of day jumps beyond real time
};

struct CallSeen {
  std::optional<int> exitCode;
  std::string clockField;  // the status line's minutes, mid-question four
  std::string callerReceived;
  std::vector<std::string> statusRows;  // rows 24 and 25 at every pause
  std::int64_t localJump = 0;           // seconds
  std::string results;
};

CallSeen RunCall(const StepCase& c) {
  ScopedZone zone(c.zone);
  ScratchDirectory dir;
  dir.EnterAsCurrent();
  WriteFormDoor(dir);
  setenv("KESTRA_MAIL_TOOL_DIRECTORY", dir.path().c_str(), 1);
  setenv("KESTRA_DOOR_HOME_DIRECTORY", dir.path().c_str(), 1);

  DoorFixture fixture;
  fixture.machine.runCommandsForReal = false;
  fixture.machine.SwitchOnAt(c.switchedOnAt * kMicro);
  const std::int64_t steadyAtStart = fixture.machine.TotalTicks();
  const std::int64_t localAtStart =
      LocalMicrosecondsSinceMidnight(fixture.machine.WallMicroseconds());

  // The caller thinks 80 door seconds over each answer: long, but inside the
  // inactivity warning's 90.
  const std::vector<std::pair<int, std::string>> script = {
      {5, "\r"},       {85, "one\r"}, {165, "two\r"}, {245, "three\r"},
      {325, "four\r"}, {330, "\r"},   {335, "\r"},    {340, "\r"}};
  std::size_t next = 0;
  CallSeen seen;
  fixture.machine.onIdle = [&](TestMachine& machine) {
    const int second =
        static_cast<int>((machine.TotalTicks() - steadyAtStart) / 18);  // door seconds in
    if (second == kMidQuestionTwo && c.step != 0) {
      machine.StepWallClock(c.step * kMicro);
    }
    if (second == 300) seen.clockField = fixture.RowAt(25, 72, 9);
    if (next < script.size() && second >= script[next].first) {
      fixture.CallerSends(script[next++].second);
    }
    machine.AdvanceDoorSeconds(1);
  };

  CallerTerminal terminal(fixture);
  CallRecord record = testing::AnsiCaller();
  seen.exitCode = fixture.RunToEnd([&] { RunDoor(*fixture.door, record); });
  seen.callerReceived = terminal.Stop();
  for (const auto& wait : fixture.machine.waits) {
    seen.statusRows.push_back(wait.row24 + wait.row25);
  }
  const std::int64_t realMicro =
      (fixture.machine.TotalTicks() - steadyAtStart) * 65536 * kMicro / 1193180;
  const std::int64_t localMicro =
      LocalMicrosecondsSinceMidnight(fixture.machine.WallMicroseconds()) - localAtStart;
  seen.localJump = std::llround(static_cast<double>(localMicro - realMicro) / kMicro);
  seen.results = dir.Read("result.txt");
  unsetenv("KESTRA_MAIL_TOOL_DIRECTORY");
  unsetenv("KESTRA_DOOR_HOME_DIRECTORY");
  return seen;
}

TEST(WallClockSteps, MinutesFollowRealTimeOnly) {
  const StepCase cases[] = {
      {.name = "a quiet wall clock",
       .zone = "UTC0",
       .switchedOnAt = kSummerDay,
       .step = 0,
       .localJump = 0},
      {.name = "an hour back",
       .zone = "UTC0",
       .switchedOnAt = kSummerDay,
       .step = -3600,
       .localJump = -3600},
      {.name = "an hour forward",
       .zone = "UTC0",
       .switchedOnAt = kSummerDay,
       .step = 3600,
       .localJump = 3600},
      {.name = "five seconds back",
       .zone = "UTC0",
       .switchedOnAt = kSummerDay,
       .step = -5,
       .localJump = -5},
      {.name = "summer time begins",
       .zone = kCentralEurope,
       .switchedOnAt = kSpringSwitch - kMidQuestionTwo,
       .step = 0,
       .localJump = 3600},
      {.name = "summer time ends",
       .zone = kCentralEurope,
       .switchedOnAt = kAutumnSwitch - kMidQuestionTwo,
       .step = 0,
       .localJump = -3600},
  };
  const std::string answers =
      AnswerRecord(1, "Question 1", "one") + AnswerRecord(2, "Question 2", "two") +
      AnswerRecord(3, "Question 3", "three") + AnswerRecord(4, "Question 4", "four");
  std::optional<std::string> quietClockField;
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CallSeen seen = RunCall(c);
    // The scene really happened: the local time of day jumped.
    EXPECT_EQ(seen.localJump, c.localJump);
    // About 300 door seconds of a 60-minute call have gone: 55 minutes started.
    EXPECT_EQ(seen.clockField, " 55 min. ");
    if (!quietClockField) quietClockField = seen.clockField;
    EXPECT_EQ(seen.clockField, *quietClockField);
    EXPECT_EQ(seen.exitCode, 0);
    EXPECT_EQ(seen.results, answers) << "the caller finished the form";
    EXPECT_NE(seen.callerReceived.find("THANKS-SCREEN"), std::string::npos)
        << "left through the menu";
    EXPECT_EQ(seen.callerReceived.find("Exceeded"), std::string::npos);
    EXPECT_EQ(seen.callerReceived.find("Time Limit"), std::string::npos);
    EXPECT_EQ(seen.callerReceived.find("inactivity"), std::string::npos);
    EXPECT_EQ(seen.callerReceived.find("Warning"), std::string::npos);
    for (const std::string& rows : seen.statusRows) {
      EXPECT_EQ(rows.find("Exceeded"), std::string::npos) << rows;
      EXPECT_EQ(rows.find("Hanging Up"), std::string::npos) << rows;
    }
  }
}

}  // namespace
}  // namespace kestra
