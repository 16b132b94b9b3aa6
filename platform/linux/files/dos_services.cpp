#include "platform/dos_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/linux/posix/user_name.h"
#include "platform/text/ascii_case.h"

namespace kestra {

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// The names in a directory other than "." and "..", sorted so that a choice
// between names differing only in case is always the same one.
std::vector<std::string> DirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// DOS wildcards over one name, case ignored: "?" one character, "*" any run.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// DOS lets "NAME.*" (and so "*.*") find a name that has no extension at all.
bool DosMaskMatch(std::string_view mask, std::string_view name) {
  if (WildcardMatch(mask, name)) return true;
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos) {
    return WildcardMatch(mask.substr(0, mask.size() - 2), name);
  }
  return false;
}

}  // namespace

std::string HostPath(std::string_view dosPath) {
  std::string path(dosPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || Exists(path)) return path;
  // A DOS drive ("E:") names nothing on this host unless an entry of that name
  // exists: the path goes on from the root ("E:\DOORS") or from the current
  // directory ("E:DOORS").
  if (HasDrive(path)) {
    const std::string head = path.substr(0, path.find('/'));
    const std::vector<std::string> names = DirectoryNames(".");
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& name) { return SameIgnoringCase(name, head); })) {
      path.erase(0, 2);
      if (path.empty()) return ".";
      if (Exists(path)) return path;
    }
  }

  std::string result = path.front() == '/' ? "/" : "";
  bool matching = true;  // false once a component named nothing: the rest is new
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string chosen = component;
    if (matching && component != "." && component != ".." && !Exists(HostJoinPath(result, component))) {
      const std::vector<std::string> names = DirectoryNames(result);
      const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
        return SameIgnoringCase(name, component);
      });
      if (found != names.end()) {
        chosen = *found;
      } else {
        matching = false;
      }
    }
    result = HostJoinPath(result, chosen);
  }
  if (path.back() == '/' && !result.empty() && result.back() != '/') result += '/';
  return result;
}

bool HostFileExists(const std::string& pattern) {
  std::string path = pattern;
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t slash = path.rfind('/');
  const std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
  if (mask.empty()) return false;
  if (mask.find_first_of("?*") == std::string::npos) return IsRegularFile(HostPath(path));

  std::string directory;
  if (slash != std::string::npos) {
    directory = HostPath(path.substr(0, slash + 1));
    if (directory.empty()) directory = "/";
  }
  for (const std::string& name : DirectoryNames(directory)) {
    if (DosMaskMatch(mask, name) && IsRegularFile(HostJoinPath(directory, name))) return true;
  }
  return false;
}

bool HostChangeDirectory(const std::string& path) {
  if (path.empty()) return false;
  return chdir(HostPath(path).c_str()) == 0;
}

std::string HostProgramPath() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return "";
  path.resize(static_cast<std::size_t>(length));
  // A program upgraded while it runs still names its old file, so marked.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::string HostLoginName() {
  // A sysop runs the review and --decide as the BBS's user (the register
  // belongs to it), usually through sudo, which sets LOGNAME and USER to that
  // user and SUDO_USER to the sysop who logged in.
  for (const char* variable : {"SUDO_USER", "LOGNAME", "USER"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  // Inside tmux or cron none may be set; the user who runs the door is
  // then the user database's entry of the real user id (not the session's
  // login, which after su or sudo names somebody else).
  const std::string name = UserNameOf(getuid());
  return name.empty() ? "sysop" : name;
}

std::string HostCurrentDirectory() {
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) return "";
  std::string path = here;
  std::free(here);
  return path;
}

std::string HostDirectoryOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

std::string HostJoinPath(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

std::string HostAbsolutePath(const std::string& hostPath) {
  std::filesystem::path path = hostPath;
  if (path.is_relative()) {
    const std::string current = HostCurrentDirectory();
    if (!current.empty()) path = std::filesystem::path(current) / path;
  }
  return path.lexically_normal().string();
}

bool HostRemoveFile(const std::string& hostPath) {
  return std::remove(hostPath.c_str()) == 0;
}


}  // namespace kestra
