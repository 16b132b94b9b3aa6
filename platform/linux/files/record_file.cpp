#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
}  // namespace

bool RecordFile::Open(const std::string& hostPath, Mode mode) {
  Close();
  path_ = hostPath;
  mode_ = mode;
  created_ = false;
  error_.clear();
  const int flags = O_WRONLY | O_CLOEXEC | (mode == Mode::kAppend ? O_APPEND : 0);
  // Try to create first, so that a failed run can tell whether it made the file.
  fd_ = RetryOpen(hostPath.c_str(), flags | O_CREAT | O_EXCL, 0666);
  if (fd_ >= 0) {
    created_ = true;
  } else if (errno == EEXIST) {
    fd_ = RetryOpen(hostPath.c_str(), flags);
  }
  if (fd_ < 0) {
    error_ = SystemError(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && !S_ISREG(info.st_mode)) {
    error_ = "not a regular file";
    Close();
    return false;
  }
  return true;
}

bool RecordFile::Start() {
  if (fd_ < 0) return false;
  if (mode_ == Mode::kAppend) return true;
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) {
    error_ = SystemError(errno);
    return false;
  }
  return true;
}

bool RecordFile::Write(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = SystemError(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RecordFile::Sync() {
  if (fd_ < 0) return false;
  if (::fsync(fd_) != 0) {
    error_ = SystemError(errno);
    return false;
  }
  return true;
}

void RecordFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RecordFile::Discard() {
  const bool remove = fd_ >= 0 && created_;
  Close();
  if (remove) ::unlink(path_.c_str());
  created_ = false;
}

DirectoryLock::Result DirectoryLock::TryTake(const std::string& hostDirectory) {
  if (held_ && hostDirectory == directory_) return Result::kTaken;
  if (fd_ < 0 || hostDirectory != directory_) {
    Release();
    directory_ = hostDirectory;
    fd_ = RetryOpen(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = SystemError(errno);
      return Result::kFailed;
    }
  }
  int status;
  do {
    status = ::flock(fd_, LOCK_EX | LOCK_NB);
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
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the flock
  fd_ = -1;
  held_ = false;
}

bool ReadWholeFile(const std::string& hostPath, std::string& bytes, std::string& error) {
  bytes.clear();
  const int fd = RetryOpen(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = SystemError(errno);
    return false;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = SystemError(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace kestra
