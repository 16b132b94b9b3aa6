// An exclusive flock waited for in the kernel, up to a time: the waiter
// sleeps until the holder lets go and takes it at once, where trying again
// every millisecond wakes every waiter a thousand times a second and leaves
// the lock idle between tries.
#pragma once

#include <chrono>

#include "platform/result.h"

namespace kestra {

// Done once fd holds LOCK_EX; kBusy when another still holds it after
// `within`; another failure when flock itself fails. A signal that arrives
// meanwhile (a hang-up) has its handler run, and the wait goes on.
Result<Done> FlockWithin(int fd, std::chrono::milliseconds within);

}  // namespace kestra
