// A stand-in for a mail tool's own program: writes the descriptors it was
// started with to the file named by its first argument, one a line, each as
// "N" and, when a lock (flock) is held through it by anyone, " locked".
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::set<int> open;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 3;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) open.insert(fd);
  }
  closedir(dir);
  std::string report;
  for (const int fd : open) {
    report += std::to_string(fd);
    // A second open of the same file cannot take the lock while it is held.
    if (fd > 2) {
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      const int again = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (again >= 0) {
        if (flock(again, LOCK_EX | LOCK_NB) != 0) report += " locked";
        close(again);
      }
    }
    report += "\n";
  }
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 4;
  std::fputs(report.c_str(), out);
  return std::fclose(out) == 0 ? 0 : 5;
}
