// The login name of a user, as the sysop knows it.
#pragma once

#include <sys/types.h>

#include <string>

namespace kestra {

// The user's login name from the user database; empty when it has none.
std::string UserNameOf(uid_t uid);

}  // namespace kestra
