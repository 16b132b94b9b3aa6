// register-pending/: the records the register could not take, each written
// to a hidden name, synced and renamed into place, so a crash leaves a whole
// record or none. The folder must be the door user's and writable by nobody
// else, and no name in it is followed as a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos_services.h"
#include "platform/linux/files/data_file.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/posix/write_all.h"
#include "platform/register.h"

namespace kestra {

namespace {

// Owner only from the moment the file is created; the umask can take bits away but never add any.
constexpr mode_t kFileMode = 0600;
// The leading dot matters: IsRegisterPendingName refuses it, so a half-written file is never
// listed or read, and no record can take such a name.
constexpr const char* kWritingPrefix = ".writing-";

Failure Refused(std::string text) {
  return Failure{.text = std::move(text), .kind = FailureKind::kRefused};
}

std::string FolderPath(const std::string& dataDirectory, const char* folder) {
  // An empty data directory stands for the current one.
  return HostJoinPath(dataDirectory.empty() ? "." : dataDirectory, folder);
}

// The folder, opened without following a link; invalid with no failure when
// there is none and make is false.
Result<UniqueFd> OpenFolder(const std::string& dataDirectory, bool make,
                            const char* name = kRegisterPendingFolder) {
  return OpenPrivateFolder(FolderPath(dataDirectory, name), make);
}

Failure BadName(const std::string& name) {
  return Refused("\"" + name + "\" is no name of a record for the register");
}

}  // namespace

// With no slash allowed, a name cannot lead out of the folder, and refusing a leading dot rules
// out "." and ".." along with the hidden names. So "a-1.json" passes, while "a/b",
// ".writing-a-1.json" and an empty name do not.
bool IsRegisterPendingName(std::string_view name) {
  return !name.empty() && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '-' || c == '.';
         });
}

namespace {

// Writes the file whole under a hidden name, then renames it into place.
Result<Done> WriteWhole(const std::string& dataDirectory, const char* folderName,
                        const std::string& name, const std::string& bytes) {
  // Checked before the folder is opened, so a bad name does not even create it.
  if (!IsRegisterPendingName(name)) return BadName(name);
  Result<UniqueFd> folder = OpenFolder(dataDirectory, true, folderName);
  if (!folder) return folder.failure();
  // The hidden name is the same at every try for a record, so a crash can leave one behind; it is
  // unlinked first, or O_EXCL below would fail with EEXIST.
  const std::string writing = kWritingPrefix + name;
  ::unlinkat(folder->get(), writing.c_str(), 0);
  {
    const UniqueFd file(RetryOpenAt(folder->get(), writing.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    kFileMode));
    if (!file.valid()) return SystemFailure(errno);
    // The bytes are synced before the rename; otherwise a power loss could leave the final name on
    // a file that is empty or cut short.
    if (WriteAll(file.get(), bytes).end != WriteResult::End::kDone || ::fsync(file.get()) != 0) {
      // Kept before unlinkat, which may overwrite errno.
      const int error = errno;
      ::unlinkat(folder->get(), writing.c_str(), 0);
      return SystemFailure(error != 0 ? error : EIO);
    }
  }
  // Both names are in one folder, so the rename is a single step that also replaces an earlier
  // record of that name: a reader finds the old one or the new one, whole.
  if (::renameat(folder->get(), writing.c_str(), folder->get(), name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folder->get(), writing.c_str(), 0);
    return SystemFailure(error);
  }
  // The rename itself lasts through a power loss only once the folder is synced. If this fails,
  // the caller gets a failure though the record already stands under its name.
  return SyncDirectory(folder->get());
}

}  // namespace

Result<Done> KeepForRegister(const std::string& dataDirectory, const std::string& name,
                             const std::string& bytes) {
  return WriteWhole(dataDirectory, kRegisterPendingFolder, name, bytes);
}

Result<std::string> KeepDecisionRecord(const std::string& dataDirectory, const std::string& id,
                                       const std::string& bytes) {
  // The name is checked with its ending on: id "42" becomes "42.json", and an empty id becomes
  // ".json", refused for its leading dot.
  const std::string name = id + ".json";
  if (Result<Done> written = WriteWhole(dataDirectory, kDecisionRecordsFolder, name, bytes);
      !written) {
    return written.failure();
  }
  return HostAbsolutePath(HostJoinPath(FolderPath(dataDirectory, kDecisionRecordsFolder), name));
}

Result<Done> RemoveDecisionRecord(const std::string& dataDirectory, const std::string& id) {
  const std::string name = id + ".json";
  if (!IsRegisterPendingName(name)) return BadName(name);
  Result<UniqueFd> folder = OpenFolder(dataDirectory, false, kDecisionRecordsFolder);
  if (!folder) return folder.failure();
  // A missing folder or file counts as removed.
  if (folder->valid() && ::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return SystemFailure(errno);
  }
  return Done{};
}

Result<std::vector<std::string>> RecordsForRegister(const std::string& dataDirectory) {
  Result<UniqueFd> folder = OpenFolder(dataDirectory, false);
  if (!folder) return folder.failure();
  std::vector<std::string> names;
  // No folder yet means nothing is waiting: an empty list, not a failure.
  if (!folder->valid()) return names;
  for (std::string& name : NamesInFolder(folder->get())) {
    if (IsRegisterPendingName(name)) names.push_back(std::move(name));
  }
  return names;
}

Result<std::string> ReadRecordForRegister(const std::string& dataDirectory,
                                          const std::string& name) {
  if (!IsRegisterPendingName(name)) return BadName(name);
  Result<UniqueFd> folder = OpenFolder(dataDirectory, false);
  if (!folder) return folder.failure();
  if (!folder->valid()) return Failure{.text = "no such record", .kind = FailureKind::kGone};
  // O_NONBLOCK keeps the open from hanging on a FIFO put under the name; the kind is checked only
  // afterwards.
  const UniqueFd file(RetryOpenAt(folder->get(), name.c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) return Failure{.text = "no such record", .kind = FailureKind::kGone};
    return SystemFailure(errno);
  }
  struct stat info {};
  // Asked of the open descriptor, not the name, so the file checked is the one read.
  if (::fstat(file.get(), &info) != 0) return SystemFailure(errno);
  if (std::string refusal = KindRefusal(info.st_mode); !refusal.empty()) return Refused(refusal);
  return ReadToEnd(file.get(), 16 * 1024 * 1024);
}

Result<Done> RemoveRecordForRegister(const std::string& dataDirectory, const std::string& name) {
  if (!IsRegisterPendingName(name)) return BadName(name);
  Result<UniqueFd> folder = OpenFolder(dataDirectory, false);
  if (!folder) return folder.failure();
  if (!folder->valid()) return Done{};
  // ENOENT passes, so a removal can be repeated, and the repeat still syncs the folder.
  if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return SystemFailure(errno);
  }
  // Without this sync a power loss could bring the removed record back into the list.
  return SyncDirectory(folder->get());
}

}  // namespace kestra
