// The data directory's outbox: every complete application in a folder of its
// own, outbox/<id>/, until the mail tool has taken it. A folder is made whole
// under outbox/.tmp-<id> and renamed into place, so a crash or a power loss
// leaves no entry or a whole one; a posted one is renamed to .done-<id> (a
// name that is no id) before anything in it is deleted, so it is never torn
// under its own name. While anyone posts an entry, its folder's lock (flock)
// is held, and the mail tool inherits it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kestra {

inline constexpr const char* kOutboxFolder = "outbox";
inline constexpr const char* kUnfinishedPrefix = ".tmp-";
inline constexpr const char* kPostedPrefix = ".done-";
// The folder of a private copy of post.dat (PrivateCopy).
inline constexpr const char* kPrivateCopyPrefix = ".kestra-post-";

// A new application's id: the UTC time (so ids sort oldest first by name),
// this process's id, the application's count in the call and random
// characters, in [0-9A-Za-z-] only: 20261231T014700Z-4242-1-k3Xq9aZ0.
std::string NewApplicationId(int countInCall);
// Whether the name can be an id: [0-9A-Za-z-] only, not empty.
bool IsApplicationId(std::string_view name);

struct OutboxFile {
  std::string name;
  std::string bytes;
};

// One entry, locked for as long as this object holds it.
class OutboxEntry {
 public:
  OutboxEntry() = default;
  ~OutboxEntry() { Release(); }
  OutboxEntry(OutboxEntry&& other) noexcept;
  OutboxEntry& operator=(OutboxEntry&& other) noexcept;
  OutboxEntry(const OutboxEntry&) = delete;
  OutboxEntry& operator=(const OutboxEntry&) = delete;

  bool Held() const { return folder_ >= 0; }
  const std::string& Id() const { return id_; }
  // The entry's absolute host folder, without a "/" at the end.
  const std::string& Folder() const { return path_; }
  // The descriptor through which the lock is held, for the mail tool to
  // inherit: while any process has it, nobody else posts the entry.
  int LockDescriptor() const { return folder_; }
  // One of its files: a regular file, not a link. kGone when it is missing.
  Result<std::string> Read(const std::string& name) const;
  // Writes (or replaces) one of its files, 0600, synced.
  Result<Done> Write(const OutboxFile& file) const;
  // Deletes one of its files; nothing when it is not there.
  void Delete(const std::string& name) const;
  // Takes the entry out of the outbox (RemovePostedEntry); the lock goes
  // with it.
  Result<Done> Remove();
  // Lets the entry go; the lock with it unless a tool still has it.
  void Release();

 private:
  friend Result<OutboxEntry> WriteOutboxEntry(const std::string&, const std::string&,
                                              const std::vector<OutboxFile>&);
  friend Result<OutboxEntry> OpenOutboxEntry(const std::string&, const std::string&);
  friend OutboxEntry InheritedOutboxEntry(const std::string&, int);
  friend struct OutboxAccess;
  int folder_ = -1;  // the folder, open and locked
  std::string id_;
  std::string path_;
};

// Writes the files as the entry outbox/<id> of the data directory (a host
// path; outbox/ is made when missing, and the data directory synced then),
// each file 0600 and the folder 0700, every one synced before the rename and
// outbox/ after it. The entry is left locked. A failure (a full disk, no
// permission: kFailed; an outbox that is not to be trusted: kRefused) leaves
// nothing behind.
Result<OutboxEntry> WriteOutboxEntry(const std::string& dataDirectory, const std::string& id,
                                     const std::vector<OutboxFile>& files);

// Opens and locks the entry of that id, without waiting. The folder and each
// file in it must belong to the user the door runs as, be writable by nobody
// else and be no link (kRefused); kBusy while someone holds its lock; kGone
// when it is not (any more) there.
Result<OutboxEntry> OpenOutboxEntry(const std::string& dataDirectory, const std::string& id);

// The entry whose open, locked folder this process inherited (a posting's
// waiter): held through that descriptor from now on.
OutboxEntry InheritedOutboxEntry(const std::string& folder, int lockDescriptor);

// Takes a posted entry out of the outbox: the folder (absolute, as Folder()
// gives it) is renamed to .done-<id>, outbox/ synced, and then deleted with
// everything in it, a tool's own files and folders too, never following a
// link out of it. lockDescriptor is the entry's open folder: only that very
// folder is renamed. kGone when it is no longer there; a deletion that fails
// after the rename leaves a .done- folder that TidyOutbox removes later.
Result<Done> RemovePostedEntry(const std::string& folder, int lockDescriptor);

// The ids of the data directory's entries, oldest first; folders being made
// or removed (.tmp-, .done-) and names that are no id are left out. Empty
// when there is no outbox; a failure when it cannot be read or is refused.
Result<std::vector<std::string>> PendingApplicationIds(const std::string& dataDirectory);

// When the outbox cannot hold an application, the mail tool is given a
// private copy of its post.dat instead of the data directory's, which the
// next node rewrites: one file (0600) in a folder of its own (0700), in the
// data directory or, where that refuses, the system's temporary directory
// ($TMPDIR, else /tmp). Removed with this object. Its folder is locked
// (flock) from before the file is written, and the mail tool inherits the
// lock as it does an entry's: a copy nobody holds was left by a posting that
// was killed, and TidyPrivateCopies removes it.
class PrivateCopy {
 public:
  PrivateCopy() = default;
  ~PrivateCopy();
  PrivateCopy(PrivateCopy&& other) noexcept;
  PrivateCopy& operator=(PrivateCopy&& other) noexcept;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;

  // The file's absolute host path; empty when there is none.
  const std::string& Path() const { return path_; }
  // The descriptor through which the folder's lock is held, for the mail
  // tool to inherit; -1 when there is no copy.
  int LockDescriptor() const { return lock_; }

 private:
  friend Result<PrivateCopy> WritePrivateCopy(const std::string&, const OutboxFile&);
  std::string folder_;
  std::string path_;
  int lock_ = -1;  // the folder, open and locked
};
Result<PrivateCopy> WritePrivateCopy(const std::string& dataDirectory, const OutboxFile& file);

// What TidyOutbox did with one folder left behind.
struct Leftover {
  enum class Fate {
    kFinished,  // an unfinished entry found whole and renamed into place
    kRemoved,   // an unfinished entry found incomplete, or a posted one, removed
    kFailed,    // could not be finished or removed: why says why
  };
  std::string name;  // the folder's name in outbox/
  std::string id;    // the application's id, from the name
  Fate fate = Fate::kRemoved;
  std::string why;
};

// Finishes what a process that died left in the outbox, for folders whose
// lock nobody holds and that were last changed more than maxAgeSeconds ago:
// an unfinished entry (.tmp-<id>) that isWhole (given it opened and locked)
// says is complete is renamed into place, any other removed; a posted
// entry's .done-<id> is removed (at any age: it is locked for as long as it
// is being removed). One Leftover per folder acted on.
std::vector<Leftover> TidyOutbox(const std::string& dataDirectory, std::int64_t maxAgeSeconds,
                                 const std::function<bool(const OutboxEntry&)>& isWhole);

// Removes the private copies of post.dat in the data directory (the door
// user's own .kestra-post- folders) whose lock nobody holds: each was left
// by a posting that was killed, and holds a caller's answers. One Leftover
// per folder acted on, without an id. The system's temporary directory is
// left alone: the round may not run with the door's $TMPDIR, and what lies
// there is the system's to clean.
std::vector<Leftover> TidyPrivateCopies(const std::string& dataDirectory);
// How many TidyPrivateCopies would remove now; nothing is removed.
std::size_t CountAbandonedPrivateCopies(const std::string& dataDirectory);

}  // namespace kestra
