// The host machine services: the BIOS clock's arithmetic, the console chosen
// from the settings, the sysop's keys and screen on a real pseudo-terminal,
// and what commands and the shell get.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/linux/host.h"
#include "platform/linux/host_internal.h"
#include "tests/support/fd_reading.h"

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
    const std::int64_t seconds = MicrosecondsSinceLocalMidnight() / 1'000'000;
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
    auto machine = MakeHostMachine(c.settings);
    EXPECT_EQ(machine->DetectMultitasker(), 0) << c.name;
    machine->ConsolePrint("Hello");
    EXPECT_EQ(machine->Video().At(1, 1).character, 'H') << c.name;
    EXPECT_EQ(machine->Video().cursorRow, 2) << c.name;
    machine->GiveUpTimeSlice();
    EXPECT_FALSE(machine->LocalKeyWaiting()) << c.name;
    EXPECT_FALSE(machine->AltHeld()) << c.name;
    EXPECT_EQ(machine->ReadLocalKey(), 0) << c.name;
    EXPECT_EQ(machine->RunCommand(""), -1) << c.name << ": no terminal to hand the shell";
  }
}

// A host machine whose console is the slave side of a pseudo-terminal named by
// KESTRA_CONSOLE, the caller on standard input and output.
class ConsoleMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ScopedEnv console("KESTRA_CONSOLE", ttyname(slave_));
    machine_ = MakeHostMachine(ConsoleSettingsFromEnvironment(true));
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

  EXPECT_EQ(machine_->RunCommand(""), 5);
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
  EXPECT_EQ(machine_->RunCommand("echo mail tool says hi; exit 4"), 4);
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
  auto machine = MakeHostMachine({"none", true});
  const int status = machine->RunCommand("read line; echo \"got $line\"; exit 2");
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
