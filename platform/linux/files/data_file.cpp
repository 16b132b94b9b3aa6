#include "platform/linux/files/data_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/linux/posix/same_file.h"

namespace kestra {

namespace {

// A chain of links longer than this is refused, as the system refuses loops.
constexpr int kMostLinks = 8;
// A file replaced between the look and the open is looked at again, a few
// times, before the door gives up on it.
constexpr int kMostTries = 4;
// procfs's magic number: its links (/proc/self/fd/2 behind /dev/stderr) name
// the process's own descriptors and can only be followed by the system.
constexpr long kProcSuperMagic = 0x9fa0;

struct KindName {
  mode_t kind;
  const char* refusal;
};

const KindName kKindNames[] = {
    {S_IFIFO, "is a named pipe"},      {S_IFDIR, "is a directory"},
    {S_IFCHR, "is a character device"}, {S_IFBLK, "is a block device"},
    {S_IFSOCK, "is a socket"},
};

// Where the link rule leads: the path to open, whether the system must follow
// its last link itself (a procfs link), and what is there now.
struct Resolved {
  std::string path;
  bool systemFollows = false;
  bool exists = false;
  bool behindLink = false;
  struct stat info {};
};

Result<Resolved> Resolve(const std::string& path) {
  Resolved resolved;
  resolved.path = path;
  for (int links = 0; links <= kMostLinks; ++links) {
    resolved.behindLink = links > 0;
    if (::fstatat(AT_FDCWD, resolved.path.c_str(), &resolved.info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return resolved;
      return SystemFailure(errno);
    }
    if (!S_ISLNK(resolved.info.st_mode)) {
      resolved.exists = true;
      return resolved;
    }
    // The link's owner and target are read from one descriptor of the link
    // itself, so another link cannot be put in its place between the two.
    const UniqueFd link(RetryOpen(resolved.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!link.valid() || ::fstat(link.get(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      continue;  // replaced meanwhile: looked at again
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return SystemFailure(EACCES);
    struct statfs where {};
    if (::fstatfs(link.get(), &where) == 0 && where.f_type == kProcSuperMagic) {
      resolved.systemFollows = true;
      if (::stat(resolved.path.c_str(), &resolved.info) != 0) {
        if (errno == ENOENT) return resolved;
        return SystemFailure(errno);
      }
      resolved.exists = true;
      return resolved;
    }
    char target[4096];
    const ssize_t length = ::readlinkat(link.get(), "", target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
      return SystemFailure(ELOOP);
    }
    std::string next(target, static_cast<std::size_t>(length));
    if (next.front() != '/') {
      const std::size_t slash = resolved.path.rfind('/');
      if (slash != std::string::npos) next = resolved.path.substr(0, slash + 1) + next;
    }
    resolved.path = next;
  }
  return SystemFailure(ELOOP);
}

// With streams, a socket is taken where the path names one of the door's
// own descriptors (/dev/stderr under systemd is the journal's socket): such a
// socket cannot be opened by its name, so its descriptor is duplicated.
// -1 for any other path.
int OwnDescriptorSocket(const Resolved& resolved, bool streams) {
  constexpr std::string_view kOwnDescriptors = "/proc/self/fd/";
  if (!streams || !resolved.systemFollows || !S_ISSOCK(resolved.info.st_mode)) return -1;
  const std::string_view path = resolved.path;
  if (!path.starts_with(kOwnDescriptors)) return -1;
  return DescriptorNumber(path.substr(kOwnDescriptors.size()));
}

}  // namespace

std::string KindRefusal(mode_t mode, bool streams) {
  const mode_t kind = mode & S_IFMT;
  if (kind == S_IFREG) return {};
  if (streams && (kind == S_IFCHR || kind == S_IFIFO)) return {};
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.refusal;
  }
  return "is not a regular file";
}

Result<DataFileLook> LookAtDataFile(const std::string& path, bool streams) {
  Result<Resolved> resolved = Resolve(path);
  if (!resolved) return resolved.failure();
  DataFileLook look;
  look.exists = resolved->exists;
  look.creatable = !resolved->exists && !resolved->behindLink;
  look.behindLink = resolved->behindLink;
  look.info = resolved->info;
  look.target = resolved->path;
  if (look.exists && OwnDescriptorSocket(resolved.value(), streams) < 0) {
    if (std::string refusal = KindRefusal(look.info.st_mode, streams); !refusal.empty()) {
      return Failure{refusal};
    }
  }
  return look;
}

Result<OpenedFile> OpenDataFile(const std::string& path, const DataFileRequest& request) {
  const int flags = (request.access & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NONBLOCK | O_NOCTTY |
                    O_CLOEXEC;
  for (int tries = 0; tries < kMostTries; ++tries) {
    Result<Resolved> resolved = Resolve(path);
    if (!resolved) return resolved.failure();
    OpenedFile opened;
    if (!resolved->exists) {
      if (!request.create || resolved->behindLink) return SystemFailure(ENOENT);
      // O_EXCL: should anything appear at the name meanwhile, it is looked
      // at afresh rather than opened unseen.
      opened.fd.reset(RetryOpen(resolved->path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW,
                                request.mode));
      if (!opened.fd.valid()) {
        if (errno == EEXIST) continue;
        return SystemFailure(errno);
      }
      opened.created = true;
    } else if (const int own = OwnDescriptorSocket(resolved.value(), request.streams); own >= 0) {
      opened.fd.reset(::fcntl(own, F_DUPFD_CLOEXEC, 3));
      if (!opened.fd.valid()) return SystemFailure(errno);
      if (::fstat(opened.fd.get(), &opened.info) != 0) return SystemFailure(errno);
      if (!SameFile(opened.info, resolved->info)) continue;
      return opened;
    } else {
      if (std::string refusal = KindRefusal(resolved->info.st_mode, request.streams);
          !refusal.empty()) {
        return Failure{refusal};
      }
      opened.fd.reset(RetryOpen(resolved->path.c_str(),
                                flags | (resolved->systemFollows ? 0 : O_NOFOLLOW)));
      if (!opened.fd.valid()) {
        if (errno == ELOOP || errno == ENOENT) continue;  // replaced by a link, or removed
        return SystemFailure(errno);
      }
    }
    if (::fstat(opened.fd.get(), &opened.info) != 0) return SystemFailure(errno);
    if (!opened.created && !SameFile(opened.info, resolved->info)) continue;
    if (std::string refusal = KindRefusal(opened.info.st_mode, request.streams);
        !refusal.empty()) {
      return Failure{refusal};
    }
    if ((request.access & O_TRUNC) != 0 && !opened.created && S_ISREG(opened.info.st_mode)) {
      if (::ftruncate(opened.fd.get(), 0) != 0) return SystemFailure(errno);
      opened.info.st_size = 0;
    }
    return opened;
  }
  return Failure{"was replaced while it was being opened"};
}

Failure TooLong(std::uintmax_t length, std::size_t mostBytes) {
  return Failure{"is " + std::to_string(length) + " bytes long, more than the door reads (" +
                 std::to_string(mostBytes) + ")"};
}

Result<std::string> ReadToEnd(int fd, std::size_t mostBytes) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemFailure(errno);
    }
    if (n == 0) return bytes;
    // A file that grows while it is read is not read past the limit.
    if (static_cast<std::size_t>(n) > mostBytes - bytes.size()) {
      return TooLong(bytes.size() + static_cast<std::size_t>(n), mostBytes);  // at least
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> NamesInFolder(int folder) {
  std::vector<std::string> names;
  UniqueFd copy(::dup(folder));
  if (!copy.valid()) return names;
  DIR* dir = ::fdopendir(copy.get());
  if (dir == nullptr) return names;
  copy.release();  // the directory stream closes it
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

Result<Done> SyncDirectory(int directory) {
  if (::fsync(directory) != 0) return SystemFailure(errno);
  return Done{};
}

Result<Done> SyncDirectoryAt(const std::string& directoryPath) {
  const UniqueFd fd(RetryOpen(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return SystemFailure(errno);
  return SyncDirectory(fd.get());
}

Result<UniqueFd> OpenPrivateFolder(const std::string& path, bool make) {
  const auto refused = [](std::string text) {
    return Failure{.text = std::move(text), .kind = FailureKind::kRefused};
  };
  if (make && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return SystemFailure(errno);
  UniqueFd folder(RetryOpen(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    if (errno == ENOENT && !make) return UniqueFd();
    if (errno == ELOOP || errno == ENOTDIR) return refused(path + " is no folder of its own");
    return SystemFailure(errno);
  }
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return SystemFailure(errno);
  if (info.st_uid != ::geteuid()) return refused(path + " is not the door user's");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refused(path + " is writable by others");
  return folder;
}

}  // namespace kestra
