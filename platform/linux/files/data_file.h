// The one way the door opens its data files (kestra.ini, screens, captions,
// questions, result files, post.dat, the node marker, the drop file, outbox
// entries) and its log. Each is looked at before it is opened, so a named pipe
// or a device put in a file's place can never hold the door in open() while a
// node waits on it; and a link in a writable door directory cannot send the
// door's writes to another user's file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/linux/posix/unique_fd.h"
#include "platform/result.h"

namespace kestra {

struct DataFileRequest {
  // O_RDONLY or O_WRONLY, with O_APPEND or O_TRUNC as wanted. O_TRUNC empties
  // the file only once it is known to be the file looked at.
  int access = O_RDONLY;
  // Creates the file when no name exists at the path. Never through a link,
  // dangling or not.
  bool create = false;
  mode_t mode = 0600;  // for a file created
  // A character device or a pipe is taken too (a log on /dev/stderr), and a
  // socket that is one of the door's own descriptors (/dev/stderr under
  // systemd); any other data file must be a regular file.
  bool streams = false;
};

struct OpenedFile {
  UniqueFd fd;
  bool created = false;
  struct stat info {};  // of the file opened
};

// The link rule: a symbolic link as the last component is followed only when
// it belongs to the user that runs the door or to root (looked at on the link
// itself, so it cannot be swapped between the look and the open), and a
// missing file is never created through one. Anyone may plant a link in a
// world-writable directory.
//
// Then the kind: anything but a regular file (or, with streams, a character
// device or a pipe) is refused without being opened, the failure naming what
// it is ("is a named pipe", "is a directory"). What is opened is opened with
// O_NONBLOCK and O_NOCTTY and checked with fstat to be the file looked at.
Result<OpenedFile> OpenDataFile(const std::string& path, const DataFileRequest& request);

// What the file at the path would be opened as, without opening or creating
// anything: its status (the link rule applied), or why it cannot be used.
// A missing file is not a failure: exists is false, and creatable tells
// whether OpenDataFile could create it (not when a link points at nothing).
struct DataFileLook {
  bool exists = false;
  bool creatable = false;  // missing, and not behind a link
  bool behindLink = false;  // the path is a (trusted) link
  struct stat info {};
  std::string target;  // where the link rule leads: the path, or its link's target
};
Result<DataFileLook> LookAtDataFile(const std::string& path, bool streams = false);

// Everything left to read on fd, to its end; more than mostBytes is a
// failure (TooLong).
Result<std::string> ReadToEnd(int fd,
                              std::size_t mostBytes = std::numeric_limits<std::size_t>::max());
// "is N bytes long, more than the door reads (M)": the door's own refusal.
Failure TooLong(std::uintmax_t length, std::size_t mostBytes);

// A name made, renamed or removed in a directory is on the disk only once
// the directory itself is synced: the one way every writer does it, on an
// open directory or on the one a path names.
Result<Done> SyncDirectory(int directory);
Result<Done> SyncDirectoryAt(const std::string& directoryPath);

// The names in an open folder other than "." and "..", sorted; empty when
// it cannot be read.
std::vector<std::string> NamesInFolder(int folder);

// A folder of the door's own in the data directory (register-pending/,
// runs/, ...): made 0700 when missing and make is set, opened without
// following a link, refused when it is another user's or writable by others;
// invalid with no failure when there is none and make is false.
Result<UniqueFd> OpenPrivateFolder(const std::string& path, bool make);

// "is a named pipe", "is a directory", ... for a kind the door does not open
// as a data file; empty for one it does.
std::string KindRefusal(mode_t mode, bool streams = false);

}  // namespace kestra
