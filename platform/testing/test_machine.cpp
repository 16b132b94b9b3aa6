/*
 * One tick counter drives the steady time, and the wall clock and BIOS count are worked out from
 * it, so a test decides how fast time passes. Keys come from a queue the test fills, and screen
 * output lands in a video buffer it can read back. Commands are recorded before they are run on
 * the host or answered with the scripted result.
 */
#include "platform/testing/test_machine.h"

#include "platform/commands.h"
#include "platform/dos_services.h"
#include "platform/host_clock.h"
#include "platform/pc/video_ops.h"

namespace kestra {

TestMachine::TestMachine() {
  VideoClearAll(video_);
  SetTimeOfDay(12, 0, 0);
}

void TestMachine::SetTimeOfDay(int hours, int minutes, int seconds) {
  // The 64-bit factor keeps the product from overflowing an int: noon is 43,200 seconds, or
  // 43,200,000,000 microseconds.
  clock_.Place((hours * 3600 + minutes * 60 + seconds) * std::int64_t{1000000}, SteadyTime());
}

void TestMachine::SwitchOnAt(std::int64_t wallMicroseconds) {
  wallMinusSteady_ = wallMicroseconds - SteadyTime().count() / 1000;
  clock_.Place(LocalMicrosecondsSinceMidnight(wallMicroseconds), SteadyTime());
}

std::int64_t TestMachine::WallMicroseconds() const {
  return SteadyTime().count() / 1000 + wallMinusSteady_;
}

std::chrono::nanoseconds TestMachine::SteadyTime() const {
  return SteadyTimeForTicks(steadyTicks_);
}

void TestMachine::AdvanceTicks(std::int64_t ticks) {
  steadyTicks_ += ticks;
}

std::int32_t TestMachine::TickCount() {
  return clock_.TickCount(SteadyTime());
}

void TestMachine::WaitTicks(std::int32_t n) {
  // A negative count waits for its magnitude; widening before the negation keeps the lowest 32-bit
  // value from overflowing.
  steadyTicks_ += n < 0 ? -static_cast<std::int64_t>(n) : n;
}

void TestMachine::GiveUpTimeSlice() {
  ++idlePasses;
  if (onIdle) {
    // The callback replaces the default tick, so time stands still unless it advances the clock
    // itself.
    onIdle(*this);
  } else {
    AdvanceTicks(1);
  }
}

void TestMachine::IdleFor(std::int32_t ticks) {
  if (!sleepsUntilDue) {
    GiveUpTimeSlice();
    return;
  }
  ++idlePasses;
  idleRequests.push_back(ticks);
  AdvanceTicks(ticks);
}

void TestMachine::PushText(const std::string& text) {
  // Unsigned, so that bytes 128-255 stay positive and are not taken for negated scan codes.
  for (unsigned char c : text) keys_.push_back({c, false});
}

bool TestMachine::AltHeld() {
  // Alt belongs to the key still at the front, so ask before ReadLocalKey removes it.
  return !keys_.empty() && keys_.front().alt;
}

int TestMachine::ReadLocalKey() {
  if (keys_.empty()) return 0;
  const Key key = keys_.front();
  keys_.pop_front();
  return key.code;
}

void TestMachine::WriteToVideo(std::string_view text, int row, int column, std::uint8_t attribute) {
  VideoWrite(video_, text, row, column, attribute);
}

void TestMachine::ConsoleClear() {
  VideoClearAll(video_);
}

void TestMachine::ConsoleCursor(int row, int column, bool visible) {
  video_.cursorRow = row;
  video_.cursorColumn = column;
  video_.cursorVisible = visible;
}

void TestMachine::ConsolePrint(std::string_view text) {
  consoleLines.emplace_back(text);
  VideoPrintLine(video_, text);
}

bool TestMachine::FileExists(const std::string& pattern) {
  return HostFileExists(pattern);
}

bool TestMachine::ChangeDirectory(const std::string& path) {
  return HostChangeDirectory(path);
}

CommandResult TestMachine::RunCommand(const CommandRequest& request) {
  commandsRun.push_back(request.commandLine);
  requests.push_back(request);
  if (!runCommandsForReal || request.commandLine.empty()) {
    // A scripted -1 returns a default CommandResult instead of an exit status.
    if (runCommandResult == -1) return {};
    return {CommandResult::End::kExited, runCommandResult};
  }
  return HostRunCommand(request);
}

std::string TestMachine::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= VideoBuffer::kColumns; ++column) {
    text.push_back(static_cast<char>(video_.At(row, column).character));
  }
  return text;
}

}  // namespace kestra
