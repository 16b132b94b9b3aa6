// What a HostFileOwner holds on Linux: an open descriptor, closed with it.
#pragma once

#include "platform/linux/posix/unique_fd.h"
#include "platform/record_file.h"

namespace kestra {

// Held only while the descriptor is open.
struct HostFile {
  UniqueFd fd;
};

}  // namespace kestra
