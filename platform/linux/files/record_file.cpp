#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/posix/write_all.h"

namespace kestra {

namespace {
std::string SystemError(int error) {
  return std::strerror(error);
}

int RetryOpen(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Applications are the callers' own: nobody else on the machine reads them.
constexpr mode_t kPrivateMode = 0600;
// A chain of links longer than this is refused, as the system refuses loops.
constexpr int kMostLinks = 8;

// open() with the link rule of record_file.h; errno is set on failure
// (EACCES for a link of another user).
int OpenFollowingOwnLinks(const std::string& path, int flags, mode_t mode = 0) {
  std::string current = path;
  for (int links = 0; links <= kMostLinks; ++links) {
    const int fd = RetryOpen(current.c_str(), flags | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != ELOOP) return fd;
    // The last component is a link: its owner is read on the link itself and
    // its target from that same descriptor.
    const UniqueFd link(RetryOpen(current.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link.valid()) return -1;
    struct stat info {};
    if (::fstat(link.get(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
      errno = EACCES;
      return -1;
    }
    char target[4096];
    const ssize_t length = ::readlinkat(link.get(), "", target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
      errno = ELOOP;
      return -1;
    }
    std::string next(target, static_cast<std::size_t>(length));
    if (next.front() != '/') {
      const std::size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = next;
    flags &= ~(O_CREAT | O_EXCL);  // what a link points at must exist already
  }
  errno = ELOOP;
  return -1;
}
}  // namespace

bool RecordFile::Open(const std::string& hostPath, Mode mode) {
  Close();
  path_ = hostPath;
  mode_ = mode;
  created_ = false;
  error_.clear();
  const int flags = O_WRONLY | O_CLOEXEC | (mode == Mode::kAppend ? O_APPEND : 0);
  // Try to create first, so that a failed run can tell whether it made the file.
  fd_.reset(OpenFollowingOwnLinks(hostPath, flags | O_CREAT | O_EXCL, kPrivateMode));
  if (fd_.valid()) {
    created_ = true;
  } else if (errno == EEXIST) {
    fd_.reset(OpenFollowingOwnLinks(hostPath, flags));
  }
  if (!fd_.valid()) {
    error_ = SystemError(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd_.get(), &info) == 0 && !S_ISREG(info.st_mode)) {
    error_ = "not a regular file";
    Close();
    return false;
  }
  return true;
}

bool RecordFile::Start() {
  if (!fd_.valid()) return false;
  if (mode_ == Mode::kAppend) return true;
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) < 0) {
    error_ = SystemError(errno);
    return false;
  }
  return true;
}

bool RecordFile::Write(std::string_view bytes) {
  if (!fd_.valid()) return false;
  if (WriteAll(fd_.get(), bytes).end != WriteResult::End::kDone) {
    error_ = SystemError(errno);
    return false;
  }
  return true;
}

bool RecordFile::Sync() {
  if (!fd_.valid()) return false;
  if (::fsync(fd_.get()) != 0) {
    error_ = SystemError(errno);
    return false;
  }
  return true;
}

void RecordFile::Close() {
  fd_.reset();
}

void RecordFile::Discard() {
  const bool remove = fd_.valid() && created_;
  Close();
  if (remove) ::unlink(path_.c_str());
  created_ = false;
}

bool RecordFile::StillInPlace(std::string& why) const {
  struct stat open {
  }, named{};
  if (!fd_.valid() || ::fstat(fd_.get(), &open) != 0) {
    why = "is not open";
    return false;
  }
  if (open.st_nlink == 0 || ::stat(path_.c_str(), &named) != 0) {
    why = "was removed";
    return false;
  }
  if (open.st_dev != named.st_dev || open.st_ino != named.st_ino) {
    why = "was replaced";
    return false;
  }
  return true;
}

DirectoryLock::Result DirectoryLock::TryTake(const std::string& hostDirectory) {
  if (held_ && hostDirectory == directory_) return Result::kTaken;
  if (!fd_.valid() || hostDirectory != directory_) {
    Release();
    directory_ = hostDirectory;
    fd_.reset(RetryOpen(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_.valid()) {
      error_ = SystemError(errno);
      return Result::kFailed;
    }
  }
  int status;
  do {
    status = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
  } while (status != 0 && errno == EINTR);
  if (status == 0) {
    held_ = true;
    return Result::kTaken;
  }
  if (errno == EWOULDBLOCK) return Result::kBusy;
  error_ = SystemError(errno);
  return Result::kFailed;
}

void DirectoryLock::Release() {
  fd_.reset();  // closing the last descriptor drops the flock
  held_ = false;
}

bool WriteWholeFile(const std::string& hostPath, std::string_view bytes, std::string& error) {
  const UniqueFd fd(
      OpenFollowingOwnLinks(hostPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateMode));
  if (!fd.valid() || WriteAll(fd.get(), bytes).end != WriteResult::End::kDone) {
    error = SystemError(errno);
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& hostPath, std::string& bytes, std::string& error) {
  bytes.clear();
  const UniqueFd fd(OpenFollowingOwnLinks(hostPath, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    error = SystemError(errno);
    return false;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = SystemError(errno);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool CreateFileIfMissing(const std::string& hostPath) {
  // O_EXCL creates nothing where any name exists, a dangling link included.
  const UniqueFd fd(RetryOpen(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  return fd.valid();
}

}  // namespace kestra
