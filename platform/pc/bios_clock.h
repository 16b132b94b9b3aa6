// The BIOS tick count of a call. The count is placed in the day once, from
// the local time of day when the door starts, and from then on moved only by
// a clock that never steps, so that daylight-saving time, NTP or a sysop's
// `date` during a call move no caller's minutes, inactivity count or midnight.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/machine_services.h"

namespace kestra {

// BIOS ticks at a time of day given in microseconds since local midnight:
// floor(time * 1193180 / 65536), kept below one day's count.
std::int32_t TicksForTimeOfDay(std::int64_t microsecondsSinceMidnight);
// Whole BIOS ticks in a reading of the steady clock: floor(time * 1193180 /
// 65536), exact for any reading.
std::int64_t TicksForSteadyTime(std::chrono::nanoseconds steady);
// The earliest steady reading that holds the ticks whole (the inverse of
// TicksForSteadyTime), for a virtual clock that counts in ticks.
std::chrono::nanoseconds SteadyTimeForTicks(std::int64_t ticks);

class BiosClock {
 public:
  // Places the count in the day: the local time of day when the steady clock
  // read `steady`.
  void Place(std::int64_t microsecondsSinceMidnight, std::chrono::nanoseconds steady);
  // The count at a later steady reading, restarting at 0 at midnight's count.
  std::int32_t TickCount(std::chrono::nanoseconds steady) const;

 private:
  std::int32_t placedTicks_ = 0;
  std::int64_t placedSteadyTicks_ = 0;
};

}  // namespace kestra
