// The data directory's outbox: every complete application in a folder of its
// own, outbox/<id>/, until the mail tool has taken it. A folder is made whole
// under outbox/.tmp-<id> and renamed into place, so a crash or a power loss
// leaves no entry or a whole one; while anyone posts an entry, its folder's
// lock (flock) is held, and the mail tool inherits it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


namespace kestra {

inline constexpr const char* kOutboxFolder = "outbox";
inline constexpr const char* kUnfinishedPrefix = ".tmp-";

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

enum class OutboxOpen {
  kOpened,   // entry holds it, locked
  kBusy,     // its lock is held: a mail tool or another posting has it
  kGone,     // posted and removed meanwhile
  kRefused,  // not the door user's, writable by others, or a link: why says which
  kFailed,   // cannot be opened or read: why says why
};

// One entry, locked for as long as this object holds it.
class OutboxEntry {
 public:
  OutboxEntry() = default;
  ~OutboxEntry() { Release(); }
  OutboxEntry(const OutboxEntry&) = delete;
  OutboxEntry& operator=(const OutboxEntry&) = delete;

  bool Held() const { return folder_ >= 0; }
  const std::string& Id() const { return id_; }
  // The entry's absolute host folder, without a "/" at the end.
  const std::string& Folder() const { return path_; }
  // The descriptor through which the lock is held, for the mail tool to
  // inherit: while any process has it, nobody else posts the entry.
  int LockDescriptor() const { return folder_; }
  // Reads one of its files: a regular file, not a link.
  bool Read(const std::string& name, std::string& bytes, std::string& error) const;
  // Removes its files and the folder; the lock goes with it.
  bool Remove(std::string& error);
  // Lets the entry go; the lock with it unless a tool still has it.
  void Release();

 private:
  friend bool WriteOutboxEntry(const std::string&, const std::string&,
                               const std::vector<OutboxFile>&, OutboxEntry&, std::string&);
  friend OutboxOpen OpenOutboxEntry(const std::string&, const std::string&, OutboxEntry&,
                                    std::string&);
  int folder_ = -1;  // the folder, open and locked
  std::string id_;
  std::string path_;
};

// Writes the files as the entry outbox/<id> of the data directory (a host
// path; outbox/ is made when missing), each file 0600 and the folder 0700,
// every one synced before the rename and outbox/ after it. The entry is
// left locked in entry. False with the reason in error, and nothing left
// behind, when it cannot be written: a full disk, no permission, an outbox
// that is refused.
bool WriteOutboxEntry(const std::string& dataDirectory, const std::string& id,
                      const std::vector<OutboxFile>& files, OutboxEntry& entry,
                      std::string& error);


// Opens and locks the entry of that id, without waiting. The folder and each
// file in it must belong to the user the door runs as, be writable by nobody
// else and be no link.
OutboxOpen OpenOutboxEntry(const std::string& dataDirectory, const std::string& id,
                           OutboxEntry& entry, std::string& why);

// The ids of the data directory's entries, oldest first; folders being made
// (.tmp-) and names that are no id are left out. Empty when there is no
// outbox; false with the reason when it cannot be read or is refused.
bool PendingApplicationIds(const std::string& dataDirectory, std::vector<std::string>& ids,
                           std::string& error);

// Removes the unfinished folders (.tmp-) whose lock nobody holds and that
// were last changed more than maxAgeSeconds ago: left by a door that died
// while writing one. Returns how many it removed.
int RemoveAbandonedEntries(const std::string& dataDirectory, std::int64_t maxAgeSeconds);

}  // namespace kestra
