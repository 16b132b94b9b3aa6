// The host's clocks, shared by the host and test machines: the wall clock
// places the BIOS count in the day when the door starts, the steady clock
// moves it on from there.
#pragma once

#include <chrono>
#include <cstdint>

namespace kestra {

// The host's monotonic clock, which no setting of the time of day moves.
std::chrono::nanoseconds HostSteadyTime();
// The wall clock, in microseconds since the epoch.
std::int64_t HostWallMicroseconds();
// Microseconds since local midnight (the TZ setting's local time) at an
// instant of the wall clock.
std::int64_t LocalMicrosecondsSinceMidnight(std::int64_t wallMicroseconds);

}  // namespace kestra
