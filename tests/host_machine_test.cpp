// The host machine services: the BIOS clock's arithmetic, the console chosen
// from the settings, the sysop's keys and screen on a real pseudo-terminal,
// and what commands and the shell get.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/host_clock.h"
#include "platform/linux/host.h"
#include "platform/linux/process/child_process.h"
#include "platform/pc/bios_clock.h"
#include "tests/support/fd_reading.h"
#include "tests/support/quiet_wake.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
    tzset();
  }
  ~ScopedEnv() {
    old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_);
    tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

CommandRequest Command(const std::string& commandLine) {
  CommandRequest request;
  request.commandLine = commandLine;
  return request;
}

TEST(HostClockTest, TicksAtTheBiosRate) {
  struct Case {
    const char* name;
    std::int64_t microseconds;
    std::int32_t ticks;
  } cases[] = {
      {"midnight", 0, 0},
      {"just short of one tick", 54'900, 0},
      {"one tick", 55'000, 1},
      {"one second", 1'000'000, 18},
      {"one hour", 3'600'000'000, 65543},
      {"noon", 43'200'000'000, 786520},
      {"a second before midnight", 86'399'000'000, 1573021},
      {"the last instant of the day", 86'399'999'999, kTicksPerDay - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(TicksForTimeOfDay(c.microseconds), c.ticks) << c.name;
  EXPECT_EQ(TicksForTimeOfDay(86'399'999'999) / 18, 87391) << "the door's seconds in a day";
}

TEST(HostClockTest, CountsFromLocalMidnight) {
  struct Case {
    const char* zone;
    long offsetSeconds;  // local time minus UTC
  } cases[] = {{"UTC0", 0}, {"EST5", -5 * 3600}, {"IST-5:30", 5 * 3600 + 1800}};
  for (const Case& c : cases) {
    ScopedEnv zone("TZ", c.zone);
    // The same clock the door reads: time() may lag it by a few milliseconds.
    const auto wall = [] {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      return now.tv_sec;
    };
    const std::time_t before = wall();
    const std::int64_t seconds = LocalMicrosecondsSinceMidnight(HostWallMicroseconds()) / 1'000'000;
    const std::time_t after = wall();
    const auto local = [&](std::time_t t) {
      return ((t + c.offsetSeconds) % 86400 + 86400) % 86400;
    };
    // Read between two clock readings: equal to one of them unless midnight fell in between.
    if (local(before) <= local(after)) {
      EXPECT_GE(seconds, local(before)) << c.zone;
      EXPECT_LE(seconds, local(after)) << c.zone;
    }
  }
}

// The local time of day at fixed instants, where the count is placed in the
// day: zone offsets, and both sides of both daylight-saving switches.
TEST(HostClockTest, LocalTimeOfDayAtAnInstant) {
  constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
  constexpr std::int64_t kSpringSwitch = 1'774'746'000;  // 2026-03-29 01:00 UTC
  constexpr std::int64_t kAutumnSwitch = 1'792'890'000;  // 2026-10-25 01:00 UTC
  struct Case {
    const char* name;
    const char* zone;
    std::int64_t wallSeconds;
    std::int64_t localSeconds;  // since local midnight
  } cases[] = {
      {.name = "UTC",
       .zone = "UTC0",
       .wallSeconds = kSpringSwitch + 1,
       .localSeconds = 1 * 3600 + 1},
      {.name = "west of UTC, the day before",
       .zone = "EST5",
       .wallSeconds = kSpringSwitch,
       .localSeconds = 20 * 3600},
      {.name = "half-hour zone",
       .zone = "IST-5:30",
       .wallSeconds = kSpringSwitch,
       .localSeconds = 6 * 3600 + 1800},
      {.name = "before the spring switch",
       .zone = kCentralEurope,
       .wallSeconds = kSpringSwitch - 1,
       .localSeconds = 1 * 3600 + 3599},
      {.name = "after the spring switch",
       .zone = kCentralEurope,
       .wallSeconds = kSpringSwitch,
       .localSeconds = 3 * 3600},
      {.name = "before the autumn switch",
       .zone = kCentralEurope,
       .wallSeconds = kAutumnSwitch - 1,
       .localSeconds = 2 * 3600 + 3599},
      {.name = "after the autumn switch",
       .zone = kCentralEurope,
       .wallSeconds = kAutumnSwitch,
       .localSeconds = 2 * 3600},
      {.name = "before the epoch",
       .zone = "UTC0",
       .wallSeconds = -1,
       .localSeconds = 23 * 3600 + 3599},
  };
  for (const Case& c : cases) {
    ScopedEnv zone("TZ", c.zone);
    EXPECT_EQ(LocalMicrosecondsSinceMidnight(c.wallSeconds * 1'000'000 + 250'000),
              c.localSeconds * 1'000'000 + 250'000)
        << c.name;
  }
}

// Steady readings in ticks: exact however long the host has been up, and the
// virtual clock's inverse lands on the first nanosecond of each tick.
TEST(HostClockTest, SteadyTimeInTicks) {
  using std::chrono::nanoseconds;
  struct Case {
    const char* name;
    std::int64_t nanoseconds;
    std::int64_t ticks;
  } cases[] = {
      {"boot", 0, 0},
      {"one tick less a nanosecond", 54'925'493, 0},
      {"one tick", 54'925'494, 1},
      {"one second", 1'000'000'000, 18},
      {"3276.8 seconds hold 59659 ticks exactly", 3'276'800'000'000, 59659},
      {"up 100 days", 8'640'000'000'000'000, 157'304'003},
      {"up 290 years", 9'151'488'000'000'000'000, 166'616'400'937},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TicksForSteadyTime(nanoseconds(c.nanoseconds)), c.ticks) << c.name;
  }
  for (std::int64_t ticks :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{17}, std::int64_t{59658},
        std::int64_t{59659}, std::int64_t{1'573'041}, std::int64_t{166'616'400'937}}) {
    const nanoseconds first = SteadyTimeForTicks(ticks);
    EXPECT_EQ(TicksForSteadyTime(first), ticks) << ticks;
    if (ticks > 0) {
      EXPECT_EQ(TicksForSteadyTime(first - nanoseconds(1)), ticks - 1) << ticks;
    }
  }
}

// The count is placed once and then follows the steady clock alone, restarting
// at 0 when it reaches midnight's count.
TEST(HostClockTest, PlacedOnceThenSteadyWrappingAtMidnight) {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kSecond = 1'000'000'000;
  constexpr std::int64_t kTick = 54'925'494;        // rounded up: n of them hold n ticks
  const nanoseconds upLong(8'640'000'000'000'000);  // a host up for 100 days
  struct Case {
    const char* name;
    std::int64_t placedAtMicroseconds;  // since local midnight
    nanoseconds placedAtSteady;
    std::int64_t laterNanoseconds;  // steady time since placing
    std::int32_t ticks;
  } cases[] = {
      {.name = "at placing",
       .placedAtMicroseconds = 43'200'000'000,
       .placedAtSteady = nanoseconds(0),
       .laterNanoseconds = 0,
       .ticks = 786520},
      {.name = "a second on",
       .placedAtMicroseconds = 43'200'000'000,
       .placedAtSteady = nanoseconds(0),
       .laterNanoseconds = kSecond,
       .ticks = 786520 + 18},
      {.name = "an hour on",
       .placedAtMicroseconds = 43'200'000'000,
       .placedAtSteady = nanoseconds(0),
       .laterNanoseconds = 3600 * kSecond,
       .ticks = 786520 + 65543},
      {.name = "a long-running host: its tick already under way at placing",
       .placedAtMicroseconds = 43'200'000'000,
       .placedAtSteady = upLong,
       .laterNanoseconds = 3600 * kSecond,
       .ticks = 786520 + 65544},
      {.name = "the last tick of the day",
       .placedAtMicroseconds = 86'399'000'000,
       .placedAtSteady = nanoseconds(0),
       .laterNanoseconds = 18 * kTick,
       .ticks = kTicksPerDay - 1},
      {.name = "midnight",
       .placedAtMicroseconds = 86'399'000'000,
       .placedAtSteady = nanoseconds(0),
       .laterNanoseconds = 19 * kTick,
       .ticks = 0},
      {.name = "three seconds on, past midnight",
       .placedAtMicroseconds = 86'399'000'000,
       .placedAtSteady = upLong,
       .laterNanoseconds = 3 * kSecond,
       .ticks = 1573021 + 55 - kTicksPerDay},
      {.name = "a whole day on",
       .placedAtMicroseconds = 43'200'000'000,
       .placedAtSteady = nanoseconds(0),
       .laterNanoseconds = 86400 * kSecond,
       .ticks = 786520},
  };
  for (const Case& c : cases) {
    BiosClock clock;
    clock.Place(c.placedAtMicroseconds, c.placedAtSteady);
    EXPECT_EQ(clock.TickCount(c.placedAtSteady + nanoseconds(c.laterNanoseconds)), c.ticks)
        << c.name;
  }
}

// The host machine reads the local time once: a zone that changes under a
// running door (as the local time does at a daylight-saving switch) moves
// its count no more than the moments between two readings.
TEST(HostClockTest, HostMachinePlacesTheCountOnce) {
  ScopedEnv zone("TZ", "UTC0");
  auto machine = MakeHostMachine(ConsoleSettings{"none", false}, QuietWake());
  const std::int32_t placed =
      TicksForTimeOfDay(LocalMicrosecondsSinceMidnight(HostWallMicroseconds()));
  const std::int32_t before = machine->TickCount();
  const auto ticksBetween = [](std::int32_t from, std::int32_t to) {
    return ((to - from) % kTicksPerDay + kTicksPerDay) % kTicksPerDay;
  };
  constexpr std::int32_t kAMinute = 18 * 60;
  EXPECT_LT(std::min(ticksBetween(placed, before), ticksBetween(before, placed)), kAMinute)
      << "placed at the local time of day";
  ScopedEnv later("TZ", "EST5");  // the local time of day is five hours earlier now
  const std::int32_t after = machine->TickCount();
  EXPECT_LT(ticksBetween(before, after), kAMinute);
}

TEST(HostMachineTest, ConsoleSettingsFromTheEnvironment) {
  {
    ScopedEnv console("KESTRA_CONSOLE", nullptr);
    const ConsoleSettings settings = ConsoleSettingsFromEnvironment(true);
    EXPECT_EQ(settings.console, "");
    EXPECT_TRUE(settings.callerOnStdio);
  }
  ScopedEnv console("KESTRA_CONSOLE", "/dev/pts/7");
  const ConsoleSettings settings = ConsoleSettingsFromEnvironment(false);
  EXPECT_EQ(settings.console, "/dev/pts/7");
  EXPECT_FALSE(settings.callerOnStdio);
}

TEST(HostMachineTest, HeadlessMachineKeepsItsVideoBufferAndHasNoKeys) {
  struct Case {
    const char* name;
    ConsoleSettings settings;
  } cases[] = {
      {"none", {"none", false}},
      {"not a terminal", {"/dev/null", true}},
      {"no such device", {"/dev/kestra-no-such-terminal", true}},
  };
  for (const Case& c : cases) {
    auto machine = MakeHostMachine(c.settings, QuietWake());
    EXPECT_EQ(machine->DetectMultitasker(), 0) << c.name;
    machine->ConsolePrint("Hello");
    EXPECT_EQ(machine->Video().At(1, 1).character, 'H') << c.name;
    EXPECT_EQ(machine->Video().cursorRow, 2) << c.name;
    machine->GiveUpTimeSlice();
    EXPECT_FALSE(machine->LocalKeyWaiting()) << c.name;
    EXPECT_FALSE(machine->AltHeld()) << c.name;
    EXPECT_EQ(machine->ReadLocalKey(), 0) << c.name;
    EXPECT_EQ(machine->RunCommand({}).end, CommandResult::End::kNotStarted)
        << c.name << ": no terminal to hand the shell";
  }
}

// A host machine whose console is the slave side of a pseudo-terminal named by
// KESTRA_CONSOLE, the caller on standard input and output.
class ConsoleMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ScopedEnv console("KESTRA_CONSOLE", ttyname(slave_));
    machine_ = MakeHostMachine(ConsoleSettingsFromEnvironment(true), QuietWake());
  }
  void TearDown() override {
    machine_.reset();
    close(master_);
    close(slave_);
  }

  std::string Drain() { return testing::ReadUntilQuiet(master_, 50); }

  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Idles as the door's key wait does until a key waits (a few seconds at most).
  bool WaitForLocalKey() {
    for (int pass = 0; pass < 100; ++pass) {
      if (machine_->LocalKeyWaiting()) return true;
      machine_->GiveUpTimeSlice();
    }
    return false;
  }

  tcflag_t LocalModes() {
    termios settings{};
    tcgetattr(slave_, &settings);
    return settings.c_lflag & (ECHO | ICANON | ISIG);
  }

  int master_ = -1;
  int slave_ = -1;
  std::unique_ptr<HostMachine> machine_;
};

TEST_F(ConsoleMachineTest, ScreenIsDrawnOnTheSysopsTerminal) {
  machine_->WriteToVideo("\x01 Sam Caller", 25, 2, 0x1F);
  EXPECT_EQ(Drain(), "") << "video writes alone are drawn at the next wait or cursor move";
  machine_->ConsoleCursor(5, 1, true);
  const std::string shown = Drain();
  EXPECT_NE(shown.find("\x1b[0;97;44m\u263A Sam Caller"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[5;1H"), std::string::npos);
  machine_->GiveUpTimeSlice();
  EXPECT_EQ(Drain(), "") << "nothing changed";
  machine_->ConsoleClear();
  // The blanks after the name are already grey on black on the terminal: only
  // the cells that changed, with no colour, then the cursor home.
  EXPECT_EQ(Drain(), "\x1b[25;2H" + std::string(12, ' ') + "\x1b[1;1H");
}

TEST_F(ConsoleMachineTest, AltKeyIsHeldForTheKeyAtTheFront) {
  Type("\x1bjq\x1b[A");
  ASSERT_TRUE(WaitForLocalKey());
  EXPECT_TRUE(machine_->AltHeld());
  EXPECT_EQ(machine_->ReadLocalKey(), -36);
  EXPECT_FALSE(machine_->AltHeld());
  EXPECT_EQ(machine_->ReadLocalKey(), 'q');
  EXPECT_EQ(machine_->ReadLocalKey(), -72);
  EXPECT_EQ(machine_->ReadLocalKey(), 0);
}

TEST_F(ConsoleMachineTest, LoneEscReachesTheDoorAsEsc) {
  Type("\x1b");
  ASSERT_TRUE(WaitForLocalKey());
  EXPECT_FALSE(machine_->AltHeld());
  EXPECT_EQ(machine_->ReadLocalKey(), 27);
}

TEST_F(ConsoleMachineTest, TerminalIsRawUntilRestored) {
  EXPECT_EQ(LocalModes(), 0u);
  machine_->RestoreConsole();
  EXPECT_EQ(LocalModes(), static_cast<tcflag_t>(ECHO | ICANON | ISIG));
}

TEST_F(ConsoleMachineTest, DestructionRestoresTheTerminal) {
  machine_.reset();
  EXPECT_EQ(LocalModes(), static_cast<tcflag_t>(ECHO | ICANON | ISIG));
  EXPECT_NE(Drain().find("\x1b[0m\x1b[?25h"), std::string::npos);
}

TEST_F(ConsoleMachineTest, ShellGetsTheTerminalInItsNormalModeAndGivesItBack) {
  char directory[] = "/tmp/kestra-shell-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const fs::path shell = fs::path(directory) / "shell";
  const fs::path report = fs::path(directory) / "stty.txt";
  std::ofstream(shell) << "#!/bin/sh\n[ -t 0 ] && [ -t 1 ] && stty -a > " << report.string()
                       << "\nexit 5\n";
  fs::permissions(shell, fs::perms::owner_all);
  ScopedEnv comspec("COMSPEC", shell.c_str());

  EXPECT_EQ(machine_->RunCommand({}).status, 5);
  std::stringstream modes;
  modes << std::ifstream(report).rdbuf();
  EXPECT_NE(modes.str().find(" icanon"), std::string::npos) << modes.str();
  EXPECT_EQ(modes.str().find("-echo "), std::string::npos) << modes.str();
  EXPECT_EQ(LocalModes(), 0u) << "raw again for the door";
  Drain();
  machine_->GiveUpTimeSlice();
  EXPECT_NE(Drain().find("\x1b[2J"), std::string::npos) << "the screen repainted after the shell";
  fs::remove_all(directory);
}

TEST_F(ConsoleMachineTest, CommandOutputGoesToTheSysopsScreenNotTheCaller) {
  Drain();
  EXPECT_EQ(machine_->RunCommand(Command("echo mail tool says hi; exit 4")).status, 4);
  EXPECT_NE(Drain().find("mail tool says hi"), std::string::npos);
}

TEST(HostMachineTest, CommandNeverTouchesTheCallersStdioLine) {
  // The caller is on standard input and output and there is no console: the
  // command must neither read the caller's typing nor write onto the line.
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(write(input[1], "secret\n", 7), 7);
  const int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
  dup2(input[0], STDIN_FILENO);
  dup2(output[1], STDOUT_FILENO);
  auto machine = MakeHostMachine({"none", true}, QuietWake());
  const int status = machine->RunCommand(Command("read line; echo \"got $line\"; exit 2")).status;
  dup2(savedIn, STDIN_FILENO);
  dup2(savedOut, STDOUT_FILENO);
  close(savedIn);
  close(savedOut);
  close(output[1]);
  EXPECT_EQ(status, 2);
  char buffer[64];
  EXPECT_EQ(read(output[0], buffer, sizeof buffer), 0) << "nothing written to the caller";
  EXPECT_EQ(read(input[0], buffer, 7), 7) << "the caller's typing left for the door";
  for (int fd : {input[0], input[1], output[0]}) close(fd);
}

}  // namespace
}  // namespace kestra
