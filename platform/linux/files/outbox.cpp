#include "platform/outbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <utility>

#include "platform/dos_services.h"
#include "platform/linux/files/data_file.h"
#include "platform/linux/posix/same_file.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/posix/write_all.h"

namespace kestra {

namespace {

// The callers' applications are nobody else's business on the machine.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int kIdRandomCharacters = 8;
// Deeper than any tool's own folders go: a deletion stops there.
constexpr int kDeepestFolder = 32;

std::string OutboxPath(const std::string& dataDirectory) {
  return HostJoinPath(dataDirectory.empty() ? "." : dataDirectory, kOutboxFolder);
}

// An entry's absolute folder: the mail tool runs elsewhere.
std::string EntryPath(const std::string& dataDirectory, const std::string& name) {
  return HostJoinPath(HostAbsolutePath(OutboxPath(dataDirectory)), name);
}

Failure Refused(std::string text) {
  return {.text = std::move(text), .kind = FailureKind::kRefused};
}

Failure Gone() {
  return {.text = "not there", .code = ENOENT, .kind = FailureKind::kGone};
}

// The failure of a system call that just failed, named after what it was
// about; one that found nothing there is kGone.
Failure SystemFailureOf(const std::string& what) {
  const int error = errno;
  return {.text = what + ": " + std::strerror(error),
          .code = error,
          .kind = error == ENOENT ? FailureKind::kGone : FailureKind::kFailed};
}

// Why a folder or file of the outbox is not to be trusted; empty when it is.
// Anything else the door made is the door user's and writable by nobody else.
std::string Refusal(const struct stat& info) {
  if (info.st_uid != geteuid()) return "not owned by the door's user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by others";
  return {};
}

// The refusal for a name in a folder, looked at on the name itself (a link is
// not followed); empty when it is a trusted thing of the wanted type.
std::string RefusalAt(int folder, const std::string& name, bool directory) {
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::strerror(errno);
  if (S_ISLNK(info.st_mode)) return "a link";
  if (directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
    return directory ? "not a folder" : "not a plain file";
  }
  return Refusal(info);
}

int OpenAt(int folder, const std::string& name, int flags, mode_t mode = 0) {
  return RetryOpenAt(folder, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

// The outbox folder of a data directory, made when missing and make is set
// (the data directory synced then, so the first entry is as durable as the
// rest). kGone when there is none.
Result<UniqueFd> OpenOutbox(const std::string& dataDirectory, bool make) {
  const std::string path = OutboxPath(dataDirectory);
  const std::string data = dataDirectory.empty() ? "." : dataDirectory;
  const UniqueFd dataFd(RetryOpen(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dataFd.valid()) return SystemFailureOf("data directory " + dataDirectory);
  if (make) {
    if (mkdirat(dataFd.get(), kOutboxFolder, kFolderMode) == 0) {
      if (Result<Done> synced = SyncDirectory(dataFd.get()); !synced) {
        return Failure{.text = "data directory " + data + ": " + synced.failure().text,
                       .code = synced.failure().code};
      }
    } else if (errno != EEXIST) {
      return SystemFailureOf("outbox " + path + " cannot be made");
    }
  }
  struct stat named {};
  if (fstatat(dataFd.get(), kOutboxFolder, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return SystemFailureOf("outbox " + path);
  }
  if (std::string why = RefusalAt(dataFd.get(), kOutboxFolder, true); !why.empty()) {
    return Refused("outbox " + path + " refused: " + why);
  }
  UniqueFd outbox(OpenAt(dataFd.get(), kOutboxFolder, O_RDONLY | O_DIRECTORY));
  struct stat opened {};
  if (!outbox.valid() || fstat(outbox.get(), &opened) != 0) {
    return SystemFailureOf("outbox " + path);
  }
  if (!SameFile(opened, named))
    return Refused("outbox " + path + " was replaced while it was opened");
  return outbox;
}

// Deletes everything in an open folder, folders a tool made too; a link is
// deleted as a name, never followed.
Result<Done> DeleteContents(int folder, int depth = 0) {
  if (depth > kDeepestFolder) return Failure{.text = "folders nested too deep", .code = ELOOP};
  for (const std::string& name : NamesInFolder(folder)) {
    struct stat info {};
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return SystemFailureOf(name);
    }
    if (S_ISDIR(info.st_mode)) {
      const UniqueFd inner(OpenAt(folder, name, O_RDONLY | O_DIRECTORY));
      if (!inner.valid()) return SystemFailureOf(name);
      if (Result<Done> deleted = DeleteContents(inner.get(), depth + 1); !deleted) return deleted;
    }
    if (unlinkat(folder, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
        errno != ENOENT) {
      return SystemFailureOf(name);
    }
  }
  return Done{};
}

// Deletes the open folder's contents and then the folder by its name in the
// outbox.
Result<Done> DeleteFolder(int outbox, int folder, const std::string& name) {
  if (Result<Done> emptied = DeleteContents(folder); !emptied) return emptied;
  if (unlinkat(outbox, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return SystemFailureOf(name);
  }
  SyncDirectory(outbox);
  return Done{};
}

Result<Done> WriteFileAt(int folder, const OutboxFile& file, int exclusive) {
  const UniqueFd fd(OpenAt(folder, file.name, O_WRONLY | O_CREAT | exclusive, kFileMode));
  if (!fd.valid()) return SystemFailureOf(file.name);
  if (WriteAll(fd.get(), file.bytes).end != WriteResult::End::kDone || fsync(fd.get()) != 0) {
    return SystemFailureOf(file.name);
  }
  return Done{};
}

// Whether the name in the folder is still the open folder itself.
bool StillNamed(int outbox, const std::string& name, int folder) {
  struct stat named {
  }, opened{};
  return fstatat(outbox, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(folder, &opened) == 0 && SameFile(named, opened);
}

}  // namespace

// TidyOutbox hands the check an unfinished folder as an entry.
struct OutboxAccess {
  static OutboxEntry Adopt(UniqueFd folder, std::string id, std::string path) {
    OutboxEntry entry;
    entry.folder_ = folder.release();
    entry.id_ = std::move(id);
    entry.path_ = std::move(path);
    return entry;
  }
};

std::string NewApplicationId(int countInCall) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char stamp[32] = "00000000T000000Z";
  if (gmtime_r(&now, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device source;
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
  std::string random;
  for (int i = 0; i < kIdRandomCharacters; ++i) random += kAlphabet[pick(source)];
  return std::string(stamp) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(std::max(countInCall, 0)) + "-" + random;
}

bool IsApplicationId(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

OutboxEntry::OutboxEntry(OutboxEntry&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)),
      id_(std::move(other.id_)),
      path_(std::move(other.path_)) {}

OutboxEntry& OutboxEntry::operator=(OutboxEntry&& other) noexcept {
  if (this != &other) {
    Release();
    folder_ = std::exchange(other.folder_, -1);
    id_ = std::move(other.id_);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<std::string> OutboxEntry::Read(const std::string& name) const {
  const UniqueFd fd(OpenAt(folder_, name, O_RDONLY | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0) {
    if (errno == ENOENT)
      return Failure{.text = name + " is missing", .code = ENOENT, .kind = FailureKind::kGone};
    return SystemFailureOf(name);
  }
  if (!S_ISREG(info.st_mode)) return Refused(name + ": not a plain file");
  Result<std::string> read = ReadToEnd(fd.get());
  if (!read) return Failure{.text = name + ": " + read.failure().text, .code = read.failure().code};
  return read;
}

Result<Done> OutboxEntry::Write(const OutboxFile& file) const {
  if (!Held()) return Failure{.text = "the entry is not held", .kind = FailureKind::kGone};
  return WriteFileAt(folder_, file, O_TRUNC);
}

void OutboxEntry::Delete(const std::string& name) const {
  if (Held()) unlinkat(folder_, name.c_str(), 0);
}

Result<Done> OutboxEntry::Remove() {
  if (!Held()) return Failure{.text = "the entry is not held", .kind = FailureKind::kGone};
  Result<Done> removed = RemovePostedEntry(path_, folder_);
  if (removed) Release();
  return removed;
}

void OutboxEntry::Release() {
  // The lock goes with the last descriptor of it.
  UniqueFd(std::exchange(folder_, -1)).reset();
}

Result<OutboxEntry> WriteOutboxEntry(const std::string& dataDirectory, const std::string& id,
                                     const std::vector<OutboxFile>& files) {
  if (!IsApplicationId(id)) return Refused("\"" + id + "\" is no application id");
  Result<UniqueFd> opened = OpenOutbox(dataDirectory, true);
  if (!opened) return opened.failure();
  const UniqueFd outbox = std::move(opened.value());
  const std::string unfinished = kUnfinishedPrefix + id;
  if (mkdirat(outbox.get(), unfinished.c_str(), kFolderMode) != 0) {
    return SystemFailureOf(unfinished);
  }
  UniqueFd folder(OpenAt(outbox.get(), unfinished, O_RDONLY | O_DIRECTORY));
  // Locked from the start, so that no clean-up takes a folder being written.
  if (!folder.valid() || flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    Failure failure = SystemFailureOf(unfinished);
    if (folder.valid()) DeleteFolder(outbox.get(), folder.get(), unfinished);
    failure.kind = FailureKind::kFailed;
    return failure;
  }
  Result<Done> written = Done{};
  for (const OutboxFile& file : files) {
    written = WriteFileAt(folder.get(), file, O_EXCL);
    if (!written) break;
  }
  if (written) {
    if (Result<Done> synced = SyncDirectory(folder.get()); !synced) {
      written = Failure{.text = unfinished + ": " + synced.failure().text,
                        .code = synced.failure().code};
    }
  }
  // Never over an entry already there: a name is one application's only.
  if (written && renameat2(outbox.get(), unfinished.c_str(), outbox.get(), id.c_str(),
                           RENAME_NOREPLACE) != 0) {
    written = SystemFailureOf(id);
  }
  if (!written) {
    DeleteFolder(outbox.get(), folder.get(), unfinished);
    Failure failure = written.failure();
    failure.kind = FailureKind::kFailed;
    return failure;
  }
  if (Result<Done> synced = SyncDirectory(outbox.get()); !synced) {
    // The entry is whole in its place; only a power loss now could lose the
    // rename, and then the door has not said it was kept.
    DeleteFolder(outbox.get(), folder.get(), id);
    return Failure{.text = std::string(kOutboxFolder) + ": " + synced.failure().text,
                   .code = synced.failure().code};
  }
  return OutboxAccess::Adopt(std::move(folder), id, EntryPath(dataDirectory, id));
}

Result<OutboxEntry> OpenOutboxEntry(const std::string& dataDirectory, const std::string& id) {
  if (!IsApplicationId(id)) return Refused("not an application's name");
  Result<UniqueFd> opened = OpenOutbox(dataDirectory, false);
  if (!opened) return opened.failure();
  const UniqueFd outbox = std::move(opened.value());
  struct stat named {};
  if (fstatat(outbox.get(), id.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return SystemFailureOf(id);
  }
  if (std::string refusal = RefusalAt(outbox.get(), id, true); !refusal.empty()) {
    return Refused(refusal);
  }
  UniqueFd folder(OpenAt(outbox.get(), id, O_RDONLY | O_DIRECTORY));
  struct stat held {};
  if (!folder.valid() || fstat(folder.get(), &held) != 0) return SystemFailureOf(id);
  if (!SameFile(held, named)) return Gone();
  if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Failure{.text = "busy", .code = EWOULDBLOCK, .kind = FailureKind::kBusy};
    }
    return SystemFailureOf(id);
  }
  // Whoever held it before may have posted and removed it meanwhile.
  if (!StillNamed(outbox.get(), id, folder.get())) return Gone();
  for (const std::string& name : NamesInFolder(folder.get())) {
    if (std::string refusal = RefusalAt(folder.get(), name, false); !refusal.empty()) {
      return Refused(name + ": " + refusal);
    }
  }
  return OutboxAccess::Adopt(std::move(folder), id, EntryPath(dataDirectory, id));
}

OutboxEntry InheritedOutboxEntry(const std::string& folder, int lockDescriptor) {
  return OutboxAccess::Adopt(UniqueFd(lockDescriptor), folder.substr(folder.rfind('/') + 1),
                             folder);
}

Result<Done> RemovePostedEntry(const std::string& folder, int lockDescriptor) {
  const std::string id = folder.substr(folder.rfind('/') + 1);
  const UniqueFd outbox(
      RetryOpen(HostDirectoryOf(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!outbox.valid()) return SystemFailureOf(HostDirectoryOf(folder));
  if (!IsApplicationId(id) || !StillNamed(outbox.get(), id, lockDescriptor)) return Gone();
  const std::string posted = kPostedPrefix + id;
  // Out of the outbox in one step: from here on nothing posts it again,
  // whatever happens to the deletion.
  if (renameat2(outbox.get(), id.c_str(), outbox.get(), posted.c_str(), RENAME_NOREPLACE) != 0) {
    return SystemFailureOf(id);
  }
  SyncDirectory(outbox.get());
  DeleteFolder(outbox.get(), lockDescriptor, posted);
  return Done{};
}

Result<std::vector<std::string>> PendingApplicationIds(const std::string& dataDirectory) {
  Result<UniqueFd> outbox = OpenOutbox(dataDirectory, false);
  if (!outbox) {
    if (outbox.failure().kind == FailureKind::kGone) return std::vector<std::string>{};
    return outbox.failure();
  }
  std::vector<std::string> ids;
  for (const std::string& name : NamesInFolder(outbox->get())) {
    if (IsApplicationId(name)) ids.push_back(name);
  }
  return ids;
}

PrivateCopy::~PrivateCopy() {
  if (!path_.empty()) {
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  // The lock goes last, so that nobody tidies a copy that is being removed.
  UniqueFd(std::exchange(lock_, -1)).reset();
}

PrivateCopy::PrivateCopy(PrivateCopy&& other) noexcept
    : folder_(std::move(other.folder_)),
      path_(std::exchange(other.path_, {})),
      lock_(std::exchange(other.lock_, -1)) {}

PrivateCopy& PrivateCopy::operator=(PrivateCopy&& other) noexcept {
  if (this != &other) {
    PrivateCopy gone(std::move(*this));
    folder_ = std::move(other.folder_);
    path_ = std::exchange(other.path_, {});
    lock_ = std::exchange(other.lock_, -1);
  }
  return *this;
}

namespace {

// A new, empty folder for a copy in place, open and locked. A round that
// tidies copies may take a folder in the moment before it is locked here;
// then it is gone once the lock is had, and another is made.
Result<UniqueFd> NewCopyFolder(const std::string& place, std::string& folder) {
  const UniqueFd placeFd(RetryOpen(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!placeFd.valid()) return SystemFailureOf(place);
  for (int tries = 0; tries < 3; ++tries) {
    // mkdtemp makes the folder 0700, nobody else's.
    folder = HostJoinPath(place, std::string(kPrivateCopyPrefix) + "XXXXXX");
    if (mkdtemp(folder.data()) == nullptr) return SystemFailureOf(place);
    const std::string name = folder.substr(folder.rfind('/') + 1);
    UniqueFd fd(OpenAt(placeFd.get(), name, O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) return SystemFailureOf(folder);
    if (flock(fd.get(), LOCK_EX) != 0) return SystemFailureOf(folder);
    if (StillNamed(placeFd.get(), name, fd.get())) return fd;
  }
  return Failure{.text = place + ": copies' folders removed as soon as they are made"};
}

// The copy of that name in the open data directory, opened and locked when
// it is the door user's own folder and nobody holds it.
UniqueFd AbandonedCopy(int data, const std::string& name) {
  if (!name.starts_with(kPrivateCopyPrefix) || !RefusalAt(data, name, true).empty()) return {};
  UniqueFd folder(OpenAt(data, name, O_RDONLY | O_DIRECTORY));
  if (!folder.valid() || flock(folder.get(), LOCK_EX | LOCK_NB) != 0 ||
      !StillNamed(data, name, folder.get())) {
    return {};
  }
  return folder;
}

UniqueFd OpenDataDirectory(const std::string& dataDirectory) {
  const std::string data = dataDirectory.empty() ? "." : dataDirectory;
  return UniqueFd(RetryOpen(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

Result<PrivateCopy> WritePrivateCopy(const std::string& dataDirectory, const OutboxFile& file) {
  const char* temporary = std::getenv("TMPDIR");
  const std::string places[] = {HostAbsolutePath(dataDirectory.empty() ? "." : dataDirectory),
                                temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp"};
  Failure failure{.text = "no place for a copy"};
  for (const std::string& place : places) {
    std::string folder;
    Result<UniqueFd> fd = NewCopyFolder(place, folder);
    if (!fd) {
      failure = fd.failure();
      continue;
    }
    if (Result<Done> written = WriteFileAt(fd->get(), file, O_EXCL); !written) {
      unlinkat(fd->get(), file.name.c_str(), 0);
      rmdir(folder.c_str());
      failure = written.failure();
      failure.text = place + ": " + failure.text;
      continue;
    }
    PrivateCopy copy;
    copy.path_ = HostJoinPath(folder, file.name);
    copy.folder_ = std::move(folder);
    copy.lock_ = fd->release();
    return copy;
  }
  failure.kind = FailureKind::kFailed;
  return failure;
}

std::vector<Leftover> TidyPrivateCopies(const std::string& dataDirectory) {
  std::vector<Leftover> done;
  const UniqueFd data = OpenDataDirectory(dataDirectory);
  if (!data.valid()) return done;
  for (const std::string& name : NamesInFolder(data.get())) {
    const UniqueFd folder = AbandonedCopy(data.get(), name);
    if (!folder.valid()) continue;
    Leftover leftover;
    leftover.name = name;
    if (Result<Done> removed = DeleteFolder(data.get(), folder.get(), name); !removed) {
      leftover.fate = Leftover::Fate::kFailed;
      leftover.why = removed.failure().text;
    }
    done.push_back(leftover);
  }
  return done;
}

std::size_t CountAbandonedPrivateCopies(const std::string& dataDirectory) {
  const UniqueFd data = OpenDataDirectory(dataDirectory);
  if (!data.valid()) return 0;
  std::size_t count = 0;
  for (const std::string& name : NamesInFolder(data.get())) {
    if (AbandonedCopy(data.get(), name).valid()) ++count;
  }
  return count;
}

std::vector<Leftover> TidyOutbox(const std::string& dataDirectory, std::int64_t maxAgeSeconds,
                                 const std::function<bool(const OutboxEntry&)>& isWhole) {
  std::vector<Leftover> done;
  Result<UniqueFd> opened = OpenOutbox(dataDirectory, false);
  if (!opened) return done;
  const int outbox = opened->get();
  const std::time_t now = std::time(nullptr);
  for (const std::string& name : NamesInFolder(outbox)) {
    const bool unfinished = name.starts_with(kUnfinishedPrefix);
    if ((!unfinished && !name.starts_with(kPostedPrefix)) ||
        !RefusalAt(outbox, name, true).empty()) {
      continue;
    }
    UniqueFd folder(OpenAt(outbox, name, O_RDONLY | O_DIRECTORY));
    struct stat info {};
    if (!folder.valid() || fstat(folder.get(), &info) != 0) continue;
    // A folder being written is unlocked for a moment after it is made; one
    // being removed never is.
    if (unfinished && now - info.st_mtime <= maxAgeSeconds) continue;
    if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0 || !StillNamed(outbox, name, folder.get())) {
      continue;
    }
    Leftover leftover;
    leftover.name = name;
    leftover.id =
        name.substr(unfinished ? std::strlen(kUnfinishedPrefix) : std::strlen(kPostedPrefix));
    if (unfinished && IsApplicationId(leftover.id)) {
      const OutboxEntry entry = OutboxAccess::Adopt(UniqueFd(dup(folder.get())), leftover.id,
                                                    EntryPath(dataDirectory, name));
      if (isWhole && isWhole(entry)) {
        if (renameat2(outbox, name.c_str(), outbox, leftover.id.c_str(), RENAME_NOREPLACE) == 0) {
          SyncDirectory(outbox);
          leftover.fate = Leftover::Fate::kFinished;
        } else {
          leftover.fate = Leftover::Fate::kFailed;
          leftover.why = SystemFailureOf(leftover.id).text;
        }
        done.push_back(leftover);
        continue;
      }
    }
    if (Result<Done> removed = DeleteFolder(outbox, folder.get(), name); !removed) {
      leftover.fate = Leftover::Fate::kFailed;
      leftover.why = removed.failure().text;
    }
    done.push_back(leftover);
  }
  return done;
}

}  // namespace kestra
