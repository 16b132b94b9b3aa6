/*
 * Keeps a record file open for writing and gives the rest of the program whole-file helpers and a
 * directory lock on the same footing. A RecordFile is opened first, then started, which empties it
 * unless it is appended to, and after that takes writes and syncs. A caller can note the length
 * before a record and cut back to it when the record fails. DirectoryLock owns its descriptor the
 * same way, so dropping the owner both closes it and gives up the lock.
 */
#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos_services.h"
#include "platform/linux/files/data_file.h"
#include "platform/linux/files/host_file.h"
#include "platform/linux/posix/same_file.h"
#include "platform/linux/posix/write_all.h"

namespace kestra {

namespace {

// Applications are the callers' own: nobody else on the machine reads them.
constexpr mode_t kPrivateMode = 0600;
}  // namespace

// Destroying the HostFile destroys the UniqueFd inside it, which closes the descriptor. A reset of
// the owner is therefore all that Close and Release need.
void HostFileCloser::operator()(HostFile* file) const {
  delete file;
}

namespace {
HostFileOwner Hold(UniqueFd fd) {
  return HostFileOwner(new HostFile{std::move(fd)});
}
}  // namespace

// Opening does not empty the file: old records stay until Start cuts them. path_ is kept because
// Discard and StillInPlace later look the file up by name.
bool RecordFile::Open(const std::string& hostPath, Mode mode) {
  Close();
  path_ = hostPath;
  mode_ = mode;
  created_ = false;
  error_.clear();
  Result<OpenedFile> opened =
      OpenDataFile(hostPath, {.access = O_WRONLY | (mode == Mode::kAppend ? O_APPEND : 0),
                              .create = true,
                              .mode = kPrivateMode});
  if (!opened) {
    error_ = opened.failure().text;
    return false;
  }
  file_ = Hold(std::move(opened->fd));
  created_ = opened->created;
  // Without this a crash could lose the whole new result file, every answer
  // in it synced or not.
  if (created_) SyncDirectoryAt(HostDirectoryOf(hostPath));
  return true;
}

// In append mode the old content stays. Otherwise both calls are needed, since ftruncate does not
// move the offset: after 100 bytes written, a cut alone would put the next write at 100, behind
// 100 zero bytes.
bool RecordFile::Start() {
  if (!file_) return false;
  if (mode_ == Mode::kAppend) return true;
  if (::ftruncate(file_->fd.get(), 0) != 0 || ::lseek(file_->fd.get(), 0, SEEK_SET) < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

// A failed write may leave the first part of the bytes in the file. CutBackTo, given the length
// from before the write, takes that part off.
bool RecordFile::Write(std::string_view bytes) {
  if (!file_) return false;
  if (WriteAll(file_->fd.get(), bytes).end != WriteResult::End::kDone) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

// Write only hands the bytes to the kernel; a record is meant to survive a power loss only once
// this has returned true.
bool RecordFile::Sync() {
  if (!file_) return false;
  if (::fsync(file_->fd.get()) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

void RecordFile::Close() {
  file_.reset();
}

void RecordFile::Discard() {
  std::string why;
  // Must come before Close, because StillInPlace needs the open descriptor. A file that was there
  // before Open, or another one now under the name, is left alone.
  const bool remove = file_ != nullptr && created_ && StillInPlace(why);
  Close();
  if (remove) ::unlink(path_.c_str());
  created_ = false;
}

Result<std::int64_t> RecordFile::Length() const {
  struct stat info {};
  if (!file_) return Failure{"is not open"};
  if (::fstat(file_->fd.get(), &info) != 0) return SystemFailure(errno);
  return static_cast<std::int64_t>(info.st_size);
}

// The length should be one that Length gave earlier: with 120 before a record and 150 after a
// broken one, CutBackTo(120) drops the last 30 bytes. A length beyond the end would make the file
// longer, filled with zeros.
Result<Done> RecordFile::CutBackTo(std::int64_t length) {
  if (!file_) return Failure{"is not open"};
  int status;
  do {
    status = ::ftruncate(file_->fd.get(), static_cast<off_t>(length));
  } while (status != 0 && errno == EINTR);
  if (status != 0 || ::fsync(file_->fd.get()) != 0) return SystemFailure(errno);
  // The next record of a file not opened for appending goes where this one
  // began, not after a gap.
  if (mode_ != Mode::kAppend &&
      ::lseek(file_->fd.get(), static_cast<off_t>(length), SEEK_SET) < 0) {
    return SystemFailure(errno);
  }
  return Done{};
}

// Compares the file behind the descriptor with the one the path names now. Writes to a removed or
// replaced file still succeed, so only this tells that nobody will find them under the name. why
// is set only when the answer is false.
bool RecordFile::StillInPlace(std::string& why) const {
  struct stat open {
  }, named{};
  if (!file_ || ::fstat(file_->fd.get(), &open) != 0) {
    why = "is not open";
    return false;
  }
  // A link count of 0 means the open file has no name left anywhere, whatever the path now leads
  // to.
  if (open.st_nlink == 0 || ::stat(path_.c_str(), &named) != 0) {
    why = "was removed";
    return false;
  }
  if (!SameFile(open, named)) {
    why = "was replaced";
    return false;
  }
  return true;
}

// Never waits. After kBusy the directory stays open, so the next try for it only repeats the
// flock. Asking for another directory gives up the present lock first, even if the new one then
// cannot be had.
DirectoryLock::Result DirectoryLock::TryTake(const std::string& hostDirectory) {
  if (held_ && hostDirectory == directory_) return Result::kTaken;
  if (!file_ || hostDirectory != directory_) {
    Release();
    directory_ = hostDirectory;
    UniqueFd fd(RetryOpen(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
      error_ = std::strerror(errno);
      return Result::kFailed;
    }
    file_ = Hold(std::move(fd));
  }
  int status;
  do {
    status = ::flock(file_->fd.get(), LOCK_EX | LOCK_NB);
  } while (status != 0 && errno == EINTR);
  if (status == 0) {
    held_ = true;
    return Result::kTaken;
  }
  if (errno == EWOULDBLOCK) return Result::kBusy;
  error_ = std::strerror(errno);
  return Result::kFailed;
}

// An open file_ alone is not enough: after kBusy it is set while the lock is someone else's.
int DirectoryLock::Descriptor() const {
  return held_ && file_ ? file_->fd.get() : -1;
}

void DirectoryLock::Release() {
  file_.reset();  // closing the last descriptor drops the flock
  held_ = false;
}

// The old content goes at the open, so a failed write leaves the file shorter, not as it was. The
// bytes are not synced.
bool WriteWholeFile(const std::string& hostPath, std::string_view bytes, std::string& error) {
  Result<OpenedFile> opened =
      OpenDataFile(hostPath, {.access = O_WRONLY | O_TRUNC, .create = true, .mode = kPrivateMode});
  if (!opened) {
    error = opened.failure().text;
    return false;
  }
  if (WriteAll(opened->fd.get(), bytes).end != WriteResult::End::kDone) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

Result<std::string> ReadDataFile(const std::string& hostPath, std::size_t mostBytes) {
  Result<OpenedFile> opened = OpenDataFile(hostPath, {.access = O_RDONLY});
  if (!opened) return opened.failure();
  // Turns a file away by its size before reading it. ReadToEnd gets the limit too, since the file
  // may grow after this look.
  if (static_cast<std::uintmax_t>(opened->info.st_size) > mostBytes) {
    return TooLong(static_cast<std::uintmax_t>(opened->info.st_size), mostBytes);
  }
  return ReadToEnd(opened->fd.get(), mostBytes);
}

// A missing file counts as length 0, not as a failure.
Result<std::int64_t> DataFileLength(const std::string& hostPath) {
  Result<DataFileLook> look = LookAtDataFile(hostPath);
  if (!look) return look.failure();
  return look->exists ? static_cast<std::int64_t>(look->info.st_size) : 0;
}

bool ReadWholeFile(const std::string& hostPath, std::string& bytes, std::string& error) {
  Result<std::string> read = ReadDataFile(hostPath);
  if (!read) {
    bytes.clear();
    error = read.failure().text;
    return false;
  }
  bytes = std::move(read.value());
  return true;
}

Result<Done> CanAppendTo(const std::string& hostPath) {
  Result<OpenedFile> opened = OpenDataFile(hostPath, {.access = O_WRONLY | O_APPEND});
  if (!opened) return opened.failure();
  return Done{};
}

// True only when this call made the file; one already there gives false, just as a failed creation
// does.
bool CreateFileIfMissing(const std::string& hostPath) {
  // O_EXCL creates nothing where any name exists, a dangling link included.
  const UniqueFd fd(RetryOpen(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  return fd.valid();
}

}  // namespace kestra
