/*
 * Identifies files by device and inode, so two descriptors of one file compare equal.
 */
#include "platform/linux/posix/same_file.h"

#include <sys/stat.h>

namespace kestra {

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<FileIdentity> IdentityOfPath(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

bool SameFile(int a, int b) {
  const std::optional<FileIdentity> first = IdentityOf(a);
  // Without the test of first, two closed descriptors would match, nullopt equalling nullopt.
  return first && first == IdentityOf(b);
}

}  // namespace kestra
