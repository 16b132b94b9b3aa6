#include "platform/pc/bios_clock.h"

#include <algorithm>

namespace kestra {

namespace {

// 1193180 / 65536 ticks a second in lowest terms per nanosecond: 59659 ticks
// take exactly 3276.8 seconds. Working in whole periods keeps the products
// within 64 bits however long the host has been up.
constexpr std::int64_t kPeriodTicks = 59659;
constexpr std::int64_t kPeriodNanoseconds = 3'276'800'000'000;

}  // namespace

std::int32_t TicksForTimeOfDay(std::int64_t microsecondsSinceMidnight) {
  const std::int64_t ticks = microsecondsSinceMidnight * 1193180 / (std::int64_t{65536} * 1000000);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(ticks, 0, kTicksPerDay - 1));
}

std::int64_t TicksForSteadyTime(std::chrono::nanoseconds steady) {
  const std::int64_t ns = std::max<std::int64_t>(steady.count(), 0);
  return ns / kPeriodNanoseconds * kPeriodTicks +
         ns % kPeriodNanoseconds * kPeriodTicks / kPeriodNanoseconds;
}

std::chrono::nanoseconds SteadyTimeForTicks(std::int64_t ticks) {
  const std::int64_t rest = ticks % kPeriodTicks * kPeriodNanoseconds;
  return std::chrono::nanoseconds(ticks / kPeriodTicks * kPeriodNanoseconds +
                                  (rest + kPeriodTicks - 1) / kPeriodTicks);
}

void BiosClock::Place(std::int64_t microsecondsSinceMidnight, std::chrono::nanoseconds steady) {
  placedTicks_ = TicksForTimeOfDay(microsecondsSinceMidnight);
  placedSteadyTicks_ = TicksForSteadyTime(steady);
}

std::int32_t BiosClock::TickCount(std::chrono::nanoseconds steady) const {
  const std::int64_t elapsed =
      std::max<std::int64_t>(TicksForSteadyTime(steady) - placedSteadyTicks_, 0);
  return static_cast<std::int32_t>((placedTicks_ + elapsed) % kTicksPerDay);
}

}  // namespace kestra
