#include "platform/outbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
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

// The entry's absolute folder: the mail tool runs elsewhere.
std::string EntryPath(const std::string& dataDirectory, const std::string& id) {
  return HostJoinPath(HostAbsolutePath(HostJoinPath(dataDirectory.empty() ? "." : dataDirectory, kOutboxFolder)),
              id);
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

// The outbox folder of a data directory, made when missing and make is set.
// Invalid with error empty when there is none; with error set when it cannot
// be opened or is refused.
UniqueFd OpenOutbox(const std::string& dataDirectory, bool make, std::string& error) {
  error.clear();
  const std::string path = HostJoinPath(dataDirectory.empty() ? "." : dataDirectory, kOutboxFolder);
  const UniqueFd data(open(dataDirectory.empty() ? "." : dataDirectory.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!data.valid()) {
    error = "data directory " + dataDirectory + ": " + std::strerror(errno);
    return {};
  }
  if (make && mkdirat(data.get(), kOutboxFolder, kFolderMode) != 0 && errno != EEXIST) {
    error = "outbox " + path + " cannot be made: " + std::strerror(errno);
    return {};
  }
  struct stat named {};
  if (fstatat(data.get(), kOutboxFolder, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) error = "outbox " + path + ": " + std::strerror(errno);
    return {};
  }
  if (std::string why = RefusalAt(data.get(), kOutboxFolder, true); !why.empty()) {
    error = "outbox " + path + " refused: " + why;
    return {};
  }
  UniqueFd outbox(OpenAt(data.get(), kOutboxFolder, O_RDONLY | O_DIRECTORY));
  struct stat opened {};
  if (!outbox.valid() || fstat(outbox.get(), &opened) != 0) {
    error = "outbox " + path + ": " + std::strerror(errno);
    return {};
  }
  if (!SameFile(opened, named)) {
    error = "outbox " + path + " was replaced while it was opened";
    return {};
  }
  return outbox;
}

// The names in an open folder other than "." and "..".
std::vector<std::string> NamesIn(int folder) {
  std::vector<std::string> names;
  UniqueFd copy(dup(folder));
  if (!copy.valid()) return names;
  DIR* dir = fdopendir(copy.get());
  if (dir == nullptr) return names;
  copy.release();  // the directory stream closes it
  rewinddir(dir);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Removes the files in the folder (never following a link) and then the
// folder itself by its name in the outbox.
bool RemoveFolder(int outbox, int folder, const std::string& name, std::string& error) {
  for (const std::string& file : NamesIn(folder)) {
    if (unlinkat(folder, file.c_str(), 0) != 0 && errno != ENOENT) {
      error = file + ": " + std::strerror(errno);
      return false;
    }
  }
  if (unlinkat(outbox, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    error = std::strerror(errno);
    return false;
  }
  fsync(outbox);
  return true;
}

bool WriteFileAt(int folder, const OutboxFile& file, std::string& error) {
  const UniqueFd fd(OpenAt(folder, file.name, O_WRONLY | O_CREAT | O_EXCL, kFileMode));
  if (!fd.valid()) {
    error = file.name + ": " + std::strerror(errno);
    return false;
  }
  if (WriteAll(fd.get(), file.bytes).end != WriteResult::End::kDone || fsync(fd.get()) != 0) {
    error = file.name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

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

bool OutboxEntry::Read(const std::string& name, std::string& bytes, std::string& error) const {
  bytes.clear();
  const UniqueFd fd(OpenAt(folder_, name, O_RDONLY | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0) {
    error = name + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = name + ": not a plain file";
    return false;
  }
  Result<std::string> read = ReadToEnd(fd.get());
  if (!read) {
    error = name + ": " + read.failure().text;
    return false;
  }
  bytes = std::move(read.value());
  return true;
}

bool OutboxEntry::Remove(std::string& error) {
  if (!Held()) {
    error = "the entry is not held";
    return false;
  }
  const std::filesystem::path path = path_;
  const UniqueFd outbox(open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!outbox.valid()) {
    error = std::strerror(errno);
    return false;
  }
  const bool removed = RemoveFolder(outbox.get(), folder_, id_, error);
  if (removed) Release();
  return removed;
}

void OutboxEntry::Release() {
  // The lock goes with the last descriptor of it.
  UniqueFd(std::exchange(folder_, -1)).reset();
}

bool WriteOutboxEntry(const std::string& dataDirectory, const std::string& id,
                      const std::vector<OutboxFile>& files, OutboxEntry& entry,
                      std::string& error) {
  entry.Release();
  if (!IsApplicationId(id)) {
    error = "\"" + id + "\" is no application id";
    return false;
  }
  const UniqueFd outbox = OpenOutbox(dataDirectory, true, error);
  if (!outbox.valid()) return false;
  const std::string unfinished = kUnfinishedPrefix + id;
  if (mkdirat(outbox.get(), unfinished.c_str(), kFolderMode) != 0) {
    error = unfinished + ": " + std::strerror(errno);
    return false;
  }
  UniqueFd folder(OpenAt(outbox.get(), unfinished, O_RDONLY | O_DIRECTORY));
  // Locked from the start, so that no clean-up takes a folder being written.
  if (!folder.valid() || flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    error = unfinished + ": " + std::strerror(errno);
    if (folder.valid()) {
      std::string ignored;
      RemoveFolder(outbox.get(), folder.get(), unfinished, ignored);
    }
    return false;
  }
  bool written = true;
  for (const OutboxFile& file : files) {
    if (!WriteFileAt(folder.get(), file, error)) {
      written = false;
      break;
    }
  }
  if (written && fsync(folder.get()) != 0) {
    error = unfinished + ": " + std::strerror(errno);
    written = false;
  }
  // Never over an entry already there: a name is one application's only.
  if (written &&
      renameat2(outbox.get(), unfinished.c_str(), outbox.get(), id.c_str(), RENAME_NOREPLACE) != 0) {
    error = id + ": " + std::strerror(errno);
    written = false;
  }
  if (!written) {
    std::string ignored;
    RemoveFolder(outbox.get(), folder.get(), unfinished, ignored);
    return false;
  }
  if (fsync(outbox.get()) != 0) {
    // The entry is whole in its place; only a power loss now could lose the
    // rename, and then the door has not said it was kept.
    error = std::string(kOutboxFolder) + ": " + std::strerror(errno);
    std::string ignored;
    RemoveFolder(outbox.get(), folder.get(), id, ignored);
    return false;
  }
  entry.folder_ = folder.release();
  entry.id_ = id;
  entry.path_ = EntryPath(dataDirectory, id);
  return true;
}

OutboxOpen OpenOutboxEntry(const std::string& dataDirectory, const std::string& id,
                           OutboxEntry& entry, std::string& why) {
  entry.Release();
  why.clear();
  if (!IsApplicationId(id)) {
    why = "not an application's name";
    return OutboxOpen::kRefused;
  }
  std::string error;
  const UniqueFd outbox = OpenOutbox(dataDirectory, false, error);
  if (!outbox.valid()) {
    why = error;
    if (error.empty()) return OutboxOpen::kGone;
    return error.find(" refused: ") != std::string::npos ? OutboxOpen::kRefused
                                                         : OutboxOpen::kFailed;
  }
  struct stat named {};
  if (fstatat(outbox.get(), id.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return OutboxOpen::kGone;
    why = std::strerror(errno);
    return OutboxOpen::kFailed;
  }
  if (std::string refusal = RefusalAt(outbox.get(), id, true); !refusal.empty()) {
    why = refusal;
    return OutboxOpen::kRefused;
  }
  UniqueFd folder(OpenAt(outbox.get(), id, O_RDONLY | O_DIRECTORY));
  struct stat opened {};
  if (!folder.valid() || fstat(folder.get(), &opened) != 0) {
    if (errno == ENOENT) return OutboxOpen::kGone;
    why = std::strerror(errno);
    return OutboxOpen::kFailed;
  }
  if (!SameFile(opened, named)) return OutboxOpen::kGone;
  if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return OutboxOpen::kBusy;
    why = std::strerror(errno);
    return OutboxOpen::kFailed;
  }
  // Whoever held it before may have posted and removed it meanwhile.
  struct stat now {};
  if (fstatat(outbox.get(), id.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, opened)) {
    return OutboxOpen::kGone;
  }
  for (const std::string& name : NamesIn(folder.get())) {
    if (std::string refusal = RefusalAt(folder.get(), name, false); !refusal.empty()) {
      why = name + ": " + refusal;
      return OutboxOpen::kRefused;
    }
  }
  entry.folder_ = folder.release();
  entry.id_ = id;
  entry.path_ = EntryPath(dataDirectory, id);
  return OutboxOpen::kOpened;
}

bool PendingApplicationIds(const std::string& dataDirectory, std::vector<std::string>& ids,
                           std::string& error) {
  ids.clear();
  const UniqueFd outbox = OpenOutbox(dataDirectory, false, error);
  if (!outbox.valid()) return error.empty();
  for (const std::string& name : NamesIn(outbox.get())) {
    if (IsApplicationId(name)) ids.push_back(name);
  }
  return true;
}

int RemoveAbandonedEntries(const std::string& dataDirectory, std::int64_t maxAgeSeconds) {
  std::string error;
  const UniqueFd outbox = OpenOutbox(dataDirectory, false, error);
  if (!outbox.valid()) return 0;
  const std::time_t now = std::time(nullptr);
  int removed = 0;
  for (const std::string& name : NamesIn(outbox.get())) {
    if (!name.starts_with(kUnfinishedPrefix) || !RefusalAt(outbox.get(), name, true).empty()) {
      continue;
    }
    const UniqueFd folder(OpenAt(outbox.get(), name, O_RDONLY | O_DIRECTORY));
    struct stat info {};
    if (!folder.valid() || fstat(folder.get(), &info) != 0) continue;
    if (now - info.st_mtime <= maxAgeSeconds) continue;
    if (flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // still being written
    if (RemoveFolder(outbox.get(), folder.get(), name, error)) ++removed;
  }
  return removed;
}

}  // namespace kestra
