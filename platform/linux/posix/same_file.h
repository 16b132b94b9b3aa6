// Whether two descriptors, or a path seen earlier and now, are the same file:
// the same device and inode.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kestra {

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// The file open on fd; nothing when fd is not open.
std::optional<FileIdentity> IdentityOf(int fd);
// The file at path itself, a link not followed; nothing when there is none.
std::optional<FileIdentity> IdentityOfPath(const std::string& path);
// False when either descriptor is not open.
bool SameFile(int a, int b);

}  // namespace kestra
