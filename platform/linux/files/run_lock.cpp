// runs/<id>: one lock file per form being answered, flock'ed by its door.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/dos_services.h"
#include "platform/linux/files/data_file.h"
#include "platform/linux/files/host_file.h"
#include "platform/linux/posix/same_file.h"
#include "platform/linux/posix/write_all.h"
#include "platform/outbox.h"
#include "platform/record_file.h"

namespace kestra {

namespace {

Failure Refused(std::string text) {
  return Failure{.text = std::move(text), .kind = FailureKind::kRefused};
}

// An empty data directory means the current one.
Result<UniqueFd> OpenRunsFolder(const std::string& dataDirectory) {
  return OpenPrivateFolder(
      HostJoinPath(dataDirectory.empty() ? "." : dataDirectory, kRunsFolder), true);
}

}  // namespace

RunLock::RunLock(RunLock&& other) noexcept
    : file_(std::move(other.file_)), folder_(std::move(other.folder_)), id_(std::move(other.id_)) {}

// The lock held so far is given up before the other's is taken over. Without the self check, a
// move onto itself would release its own lock.
RunLock& RunLock::operator=(RunLock&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = std::move(other.file_);
    folder_ = std::move(other.folder_);
    id_ = std::move(other.id_);
  }
  return *this;
}

// Opens the lock file, locks it, then makes sure the name still leads to it, and starts over if
// not. Any lock held before is released first, even when this call then fails. The id is checked
// before use because it becomes a file name.
Result<Done> RunLock::Take(const std::string& hostDataDirectory, const std::string& id) {
  Release();
  if (!IsApplicationId(id)) return Refused("\"" + id + "\" is no application id");
  Result<UniqueFd> folder = OpenRunsFolder(hostDataDirectory);
  if (!folder) return folder.failure();
  for (;;) {
    // No O_TRUNC here: until the flock succeeds, the words in the file are another door's.
    UniqueFd fd(::openat(folder->get(), id.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) return SystemFailure(errno);
    struct stat open {};
    if (::fstat(fd.get(), &open) != 0) return SystemFailure(errno);
    if (!S_ISREG(open.st_mode)) return Refused("runs/" + id + " is no regular file");
    int status;
    do {
      status = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
      // An flock belongs to the open file, not the process, so a second RunLock in this same
      // program finds the id busy too.
      if (errno == EWOULDBLOCK) {
        return Failure{.text = "runs/" + id + " is held by a door", .kind = FailureKind::kBusy};
      }
      return SystemFailure(errno);
    }
    // Its last holder may have removed it between the open and the lock:
    // then the name is another file's, or nobody's, and this one is taken
    // again.
    struct stat named {};
    // Say this door opened file 7, and its holder unlinked it and let go. The lock on 7 then
    // succeeds, but the next door creates file 9 under the name and locks that, and both would
    // believe they hold the id.
    if (::fstatat(folder->get(), id.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(open, named)) {
      file_.reset(new HostFile{std::move(fd)});
      // The folder stays open so that Remove unlinks in this very directory, even if its path is
      // renamed meanwhile.
      folder_.reset(new HostFile{std::move(folder.value())});
      id_ = id;
      return Done{};
    }
  }
}

Result<Done> RunLock::Mark(std::string_view words, bool synced) {
  if (!file_) return Failure{"is not held"};
  const int fd = file_->fd.get();
  // The cut drops what a shorter mark would not cover: 4 bytes over an old 9 would leave 5 old
  // ones behind. The rewind is needed because an earlier Mark or ReadMark left the offset further
  // on.
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) return SystemFailure(errno);
  if (WriteAll(fd, words).end != WriteResult::End::kDone || (synced && ::fsync(fd) != 0)) {
    return SystemFailure(errno);
  }
  return Done{};
}

namespace {

// Another door's lock file, opened as it is (never made, no link followed).
Result<UniqueFd> OpenAnothersLock(const std::string& hostDataDirectory, const std::string& id,
                                  int access) {
  if (!IsApplicationId(id)) return Refused("\"" + id + "\" is no application id");
  Result<UniqueFd> folder = OpenRunsFolder(hostDataDirectory);
  if (!folder) return folder.failure();
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the check for a
  // regular file below then turns it away.
  UniqueFd fd(::openat(folder->get(), id.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    Failure failure = SystemFailure(errno);
    if (errno == ENOENT) failure.kind = FailureKind::kGone;
    return failure;
  }
  struct stat open {};
  if (::fstat(fd.get(), &open) != 0) return SystemFailure(errno);
  if (!S_ISREG(open.st_mode)) return Refused("runs/" + id + " is no regular file");
  return fd;
}

}  // namespace

// Takes no lock, so it works while a door holds the file: flock does not stop reads or writes by
// others.
Result<std::string> RunLock::MarkOf(const std::string& hostDataDirectory, const std::string& id) {
  Result<UniqueFd> fd = OpenAnothersLock(hostDataDirectory, id, O_RDONLY);
  if (!fd) return fd.failure();
  return ReadToEnd(fd->get(), 4096);
}

// Writes into the file without holding its lock. No rewind is needed as in Mark, since a
// descriptor just opened stands at 0.
Result<Done> RunLock::MarkAnother(const std::string& hostDataDirectory, const std::string& id,
                                  std::string_view words) {
  Result<UniqueFd> fd = OpenAnothersLock(hostDataDirectory, id, O_WRONLY);
  if (!fd) return fd.failure();
  if (::ftruncate(fd->get(), 0) != 0) return SystemFailure(errno);
  if (WriteAll(fd->get(), words).end != WriteResult::End::kDone) return SystemFailure(errno);
  return Done{};
}

// Mark leaves the offset behind its last byte, so without the rewind there would be nothing to
// read.
Result<std::string> RunLock::ReadMark() const {
  if (!file_) return Failure{"is not held"};
  if (::lseek(file_->fd.get(), 0, SEEK_SET) < 0) return SystemFailure(errno);
  return ReadToEnd(file_->fd.get(), 4096);
}

// The name goes while the lock is still held. Released first, the file could be taken by another
// door, whose lock file would then be unlinked under it. A door that had it open already sees in
// Take that the name is gone and tries again.
void RunLock::Remove() {
  if (file_ && folder_) ::unlinkat(folder_->fd.get(), id_.c_str(), 0);
  Release();
}

// Leaves the lock file and its mark on disk; only Remove deletes them.
void RunLock::Release() {
  file_.reset();
  folder_.reset();
}

}  // namespace kestra
