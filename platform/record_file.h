// The files a questionnaire run writes answer by answer (the form's result
// file and post.dat), and the lock that keeps two nodes from running forms in
// the same data directory at once. Names are host paths (see HostPath).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kestra {

// A file or directory as the host holds it open for one of the objects
// below; the host's side says what it is, and closes it when its owner goes.
struct HostFile;
struct HostFileCloser {
  void operator()(HostFile* file) const;
};
using HostFileOwner = std::unique_ptr<HostFile, HostFileCloser>;

class RecordFile {
 public:
  enum class Mode { kAppend, kReplace };

  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile() { Close(); }

  // Opens the file for writing, creating it when missing. A file opened for
  // kReplace is not emptied until Start, so a run that cannot begin leaves an
  // earlier application in place.
  bool Open(const std::string& hostPath, Mode mode);
  // kReplace: empties the file now. kAppend: nothing.
  bool Start();
  // Hands every byte to the system (nothing is buffered in the process).
  bool Write(std::string_view bytes);
  // Waits until what was written is on the disk, so a crash or a dropped call
  // loses no answer already given.
  bool Sync();
  void Close();
  // Closes the file and removes it when Open created it and the path still
  // names that file (a file put in its place meanwhile is left alone).
  void Discard();
  // The file's length now, taken before a record so that a record that
  // cannot be written whole can be cut off again.
  Result<std::int64_t> Length() const;
  // Cuts the file back to an earlier length and has that on the disk.
  Result<Done> CutBackTo(std::int64_t length);
  // True while the path still names the file this one has open; else why
  // ("was removed", "was replaced") for the sysop.
  bool StillInPlace(std::string& why) const;

  bool IsOpen() const { return file_ != nullptr; }
  bool Created() const { return created_; }
  const std::string& Path() const { return path_; }
  // The system's text for the last failure ("Permission denied").
  const std::string& Error() const { return error_; }

 private:
  HostFileOwner file_;  // nothing while closed
  bool created_ = false;
  Mode mode_ = Mode::kReplace;
  std::string path_;
  std::string error_;
};

// An exclusive lock on a directory, held by one process of this host at a
// time (flock on the directory itself, so no lock file is left behind). The
// lock goes with the process: a node that dies releases it.
class DirectoryLock {
 public:
  enum class Result { kTaken, kBusy, kFailed };

  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock() { Release(); }

  // One try, without waiting. kFailed when the directory cannot be opened.
  Result TryTake(const std::string& hostDirectory);
  void Release();

  bool Held() const { return held_; }
  const std::string& Error() const { return error_; }
  // The descriptor through which the lock is held, for a program that must
  // keep it as long as it runs (the mail tool of a fallback posting); -1
  // when it is not held.
  int Descriptor() const;

 private:
  HostFileOwner file_;  // the directory, once it has been opened
  bool held_ = false;
  std::string directory_;
  std::string error_;
};

// The lock of one form's run: runs/<id> in the data directory (a folder of
// the door's user, 0700), flock'ed by the door that runs the form for as long
// as the run is on. A run whose lock nobody holds belongs to a door that has
// gone (ended, killed, or its machine lost power), whatever its process id
// says. The file also says how the run stores its answers (Mark).
class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  RunLock(RunLock&& other) noexcept;
  RunLock& operator=(RunLock&& other) noexcept;
  ~RunLock() { Release(); }

  // One try, without waiting: kBusy while another process holds it. The file
  // is made when missing; one removed meanwhile by its last holder is made
  // again, so two takers never hold two files of one name.
  Result<Done> Take(const std::string& hostDataDirectory, const std::string& id);
  // Writes the words as the file's whole content, synced unless told not to
  // ("files": the run writes its records itself; a mark only its living
  // door means need not outlast a power loss).
  Result<Done> Mark(std::string_view words, bool synced = true);
  // The file's content.
  Result<std::string> ReadMark() const;
  // The content of a run's lock file that another door holds; kGone when
  // there is none.
  static Result<std::string> MarkOf(const std::string& hostDataDirectory, const std::string& id);
  // Writes the words as the content of a run's lock file that another door
  // holds (unsynced: a word to that door while it lives); kGone when there
  // is none.
  static Result<Done> MarkAnother(const std::string& hostDataDirectory, const std::string& id,
                                  std::string_view words);
  // Removes the file (the run is over), then lets the lock go.
  void Remove();
  void Release();
  bool Held() const { return file_ != nullptr; }

 private:
  HostFileOwner file_;
  HostFileOwner folder_;
  std::string id_;
};
inline constexpr const char* kRunsFolder = "runs";

// Reads the whole file; the failure says why not ("is a named pipe", "No such
// file or directory", or, for a file longer than mostBytes, "is N bytes long,
// more than the door reads (M)"). The door's own refusals have code 0.
Result<std::string> ReadDataFile(const std::string& hostPath,
                                 std::size_t mostBytes = std::numeric_limits<std::size_t>::max());
// The same, false with the failure's text in error.
bool ReadWholeFile(const std::string& hostPath, std::string& bytes, std::string& error);
// The file's length, 0 when it is missing (looked at by the data-file rules).
Result<std::int64_t> DataFileLength(const std::string& hostPath);
// Writes bytes as the whole file, creating it or emptying it first; false with
// the system's text in error when it cannot. A file it creates is readable and
// writable by its owner only (the node marker says who is applying); an
// existing file keeps its mode.
bool WriteWholeFile(const std::string& hostPath, std::string_view bytes, std::string& error);

// Whether the existing file at the path could be written, found out by
// opening it for appending, which changes nothing; nothing is created.
Result<Done> CanAppendTo(const std::string& hostPath);

// Creates an empty file when none exists at the path (never through a
// symbolic link, dangling or not); true when it created one.
bool CreateFileIfMissing(const std::string& hostPath);

// Every file above is opened through one rule: a symbolic link as the last
// component is followed only when it belongs to the user that runs the door
// or to root, a missing file is never created through one, and anything but a
// regular file (a named pipe, a directory, a device) is refused unopened, the
// error naming what it is ("is a named pipe").

}  // namespace kestra
