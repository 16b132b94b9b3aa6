// The address of a Unix-domain socket at a path (the console's, a node's).
#pragma once

#include <sys/un.h>

#include <string>

namespace kestra {

// Fills address for path; false when the path is empty or too long for a
// socket's name.
bool UnixAddress(const std::string& path, sockaddr_un& address);

}  // namespace kestra
