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
}  // namespace

bool RecordFile::Open(const std::string& hostPath, Mode mode) {
  Close();
  path_ = hostPath;
  mode_ = mode;
  created_ = false;
  error_.clear();
  const int flags = O_WRONLY | O_CLOEXEC | (mode == Mode::kAppend ? O_APPEND : 0);
  // Try to create first, so that a failed run can tell whether it made the file.
  fd_.reset(RetryOpen(hostPath.c_str(), flags | O_CREAT | O_EXCL, 0666));
  if (fd_.valid()) {
    created_ = true;
  } else if (errno == EEXIST) {
    fd_.reset(RetryOpen(hostPath.c_str(), flags));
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
  const UniqueFd fd(RetryOpen(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid() || WriteAll(fd.get(), bytes).end != WriteResult::End::kDone) {
    error = SystemError(errno);
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& hostPath, std::string& bytes, std::string& error) {
  bytes.clear();
  const UniqueFd fd(RetryOpen(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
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

}  // namespace kestra
