// MachineServices for tests: virtual clocks that only move when the door
// waits, and a scripted sysop keyboard. As on the host, the BIOS count is
// placed in the day once, when the machine is switched on, and then follows
// the steady clock; the wall clock beside it can be set and stepped on its
// own. Files, directories and the command shell are the host's own, so tests
// use real files.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine_services.h"
#include "platform/pc/bios_clock.h"

namespace kestra {

class TestMachine : public MachineServices {
 public:
  struct Key {
    int code;  // character code, or minus the scan code
    bool alt;  // typed with Alt held
  };

  TestMachine();

  // --- the virtual clocks ---
  // Switches the machine on at that local time of day: the BIOS count starts
  // there.
  void SetTimeOfDay(int hours, int minutes, int seconds);
  // Switches the machine on at that wall-clock instant (microseconds since
  // the epoch): the BIOS count starts at its local time, as the host places it.
  void SwitchOnAt(std::int64_t wallMicroseconds);
  // Sets the wall clock as NTP or a sysop's `date` does; the steady clock and
  // the BIOS count go on untouched.
  void StepWallClock(std::int64_t microseconds) { wallMinusSteady_ += microseconds; }
  std::int64_t WallMicroseconds() const;
  // Real time passes: both clocks move on.
  void AdvanceTicks(std::int64_t ticks);
  // Door seconds are 18 ticks.
  void AdvanceDoorSeconds(std::int64_t seconds) { AdvanceTicks(seconds * 18); }
  std::int64_t TotalTicks() const { return steadyTicks_; }
  std::int32_t DoorSecond() { return TickCount() / 18; }

  // Called on every idle pass (GiveUpTimeSlice) instead of the default, which
  // advances the clock by one tick. A scripted caller can answer from here.
  std::function<void(TestMachine&)> onIdle;
  // When set, IdleFor sleeps as long as the door asked, as the host does when
  // nothing arrives meanwhile, and notes each request (in ticks).
  bool sleepsUntilDue = false;
  std::vector<std::int32_t> idleRequests;

  // --- the scripted keyboard ---
  void PushKey(int code) { keys_.push_back({code, false}); }
  void PushAltKey(int scanCode) { keys_.push_back({-scanCode, true}); }
  void PushText(const std::string& text);
  std::size_t KeysLeft() const { return keys_.size(); }

  // --- what the door asked for ---
  std::vector<std::string> commandsRun;
  std::vector<CommandRequest> requests;  // every RunCommand in full
  int runCommandResult = 0;
  bool runCommandsForReal = true;         // false: only record them
  std::vector<std::string> consoleLines;  // every ConsolePrint
  int idlePasses = 0;
  int multitasker = 0;
  bool keyboardGone = false;                     // the sysop's terminal has gone away
  std::string keyboardName = "door's terminal";  // where the scripted keys come from
  std::string shellRefusal;  // why this keyboard may not open the shell; empty: it may

  std::int32_t TickCount() override;
  void WaitTicks(std::int32_t n) override;
  int DetectMultitasker() override { return multitasker; }
  void GiveUpTimeSlice() override;
  void IdleFor(std::int32_t ticks) override;
  bool AltHeld() override;
  int ReadLocalKey() override;
  bool LocalKeyWaiting() override { return !keys_.empty(); }
  bool KeyboardGone() override { return keyboardGone; }
  std::string KeyboardName() const override { return keyboardName; }
  std::string ShellRefusal() const override { return shellRefusal; }
  VideoBuffer& Video() override { return video_; }
  void WriteToVideo(std::string_view text, int row, int column, std::uint8_t attribute) override;
  void ConsoleClear() override;
  void ConsoleCursor(int row, int column, bool visible) override;
  void ConsolePrint(std::string_view text) override;
  bool FileExists(const std::string& pattern) override;
  bool ChangeDirectory(const std::string& path) override;
  CommandResult RunCommand(const CommandRequest& request) override;

  // Row `row` of the video buffer as text (characters only).
  std::string RowText(int row) const;

 private:
  std::chrono::nanoseconds SteadyTime() const;

  std::int64_t steadyTicks_ = 0;      // the steady clock, counted in whole ticks
  std::int64_t wallMinusSteady_ = 0;  // microseconds
  BiosClock clock_;
  std::deque<Key> keys_;
  VideoBuffer video_;
};

}  // namespace kestra
