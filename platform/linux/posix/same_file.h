// Whether two descriptors, or a path seen earlier and now, are the same file:
// the same device and inode.
#pragma once

#include <sys/stat.h>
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
// Whether two looks (stat, fstat) saw the same file.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace kestra
