// MachineServices for tests: a virtual BIOS clock that only moves when the
// door waits, and a scripted sysop keyboard. Files, directories and the
// command shell are the host's own, so tests use real files.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine_services.h"

namespace kestra {

class TestMachine : public MachineServices {
 public:
  struct Key {
    int code;  // character code, or minus the scan code
    bool alt;  // typed with Alt held
  };

  TestMachine();

  // --- the virtual clock ---
  void SetTimeOfDay(int hours, int minutes, int seconds);
  void AdvanceTicks(std::int64_t ticks);
  // Door seconds are 18 ticks.
  void AdvanceDoorSeconds(std::int64_t seconds) { AdvanceTicks(seconds * 18); }
  std::int64_t TotalTicks() const { return ticks_; }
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
  int runCommandResult = 0;
  bool runCommandsForReal = true;         // false: only record them
  std::vector<std::string> consoleLines;  // every ConsolePrint
  int idlePasses = 0;
  int multitasker = 0;

  std::int32_t TickCount() override;
  void WaitTicks(std::int32_t n) override;
  int DetectMultitasker() override { return multitasker; }
  void GiveUpTimeSlice() override;
  void IdleFor(std::int32_t ticks) override;
  bool AltHeld() override;
  int ReadLocalKey() override;
  bool LocalKeyWaiting() override { return !keys_.empty(); }
  VideoBuffer& Video() override { return video_; }
  void WriteToVideo(std::string_view text, int row, int column, std::uint8_t attribute) override;
  void ConsoleClear() override;
  void ConsoleCursor(int row, int column, bool visible) override;
  void ConsolePrint(std::string_view text) override;
  bool FileExists(const std::string& pattern) override;
  bool ChangeDirectory(const std::string& path) override;
  int RunCommand(const std::string& commandLine) override;

  // Row `row` of the video buffer as text (characters only).
  std::string RowText(int row) const;

 private:
  std::int64_t ticks_ = 0;
  std::deque<Key> keys_;
  VideoBuffer video_;
};

}  // namespace kestra
