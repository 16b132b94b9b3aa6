#include "platform/linux/posix/user_name.h"

#include <pwd.h>

#include <vector>

namespace kestra {

std::string UserNameOf(uid_t uid) {
  std::vector<char> buffer(4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return found->pw_name;
}

}  // namespace kestra
