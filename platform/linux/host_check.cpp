/*
 * Tries out, ahead of a call, what a door's setup names: directories, programs, the log and the
 * caller's line. Each check returns a Finding, a verdict with a sentence that explains it, and
 * keeps no state between calls. Checks look without changing much: network addresses are only
 * parsed, while a serial device is really opened for a moment. ToolCheck goes furthest, as it runs
 * a program and brings back its result and the start of its output.
 */
#include "platform/linux/host_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/linux/files/event_log.h"
#include "platform/linux/process/child_process.h"
#include "platform/linux/posix/unique_fd.h"
#include "platform/linux/posix/unix_address.h"

namespace kestra {

namespace {

// Reads errno, so it must be called before anything else can overwrite it.
std::string SystemError() {
  return std::strerror(errno);
}

// What an open descriptor is, as the door would tell a socket from a terminal.
std::string DescribeDescriptor(int fd, bool& usable) {
  struct stat status;
  // Set first, so that each early return below leaves it false; only a socket or a terminal turns
  // it true.
  usable = false;
  if (fstat(fd, &status) != 0) return "is not open";
  if (S_ISSOCK(status.st_mode)) {
    usable = true;
    return "is a socket";
  }
  // Asked before the character device test, since a terminal is one as well. ttyname may find no
  // name even for a terminal, and the text then goes without it.
  if (isatty(fd)) {
    usable = true;
    const char* name = ttyname(fd);
    return std::string("is a terminal") + (name ? std::string(" (") + name + ")" : "");
  }
  if (S_ISFIFO(status.st_mode)) return "is a pipe";
  if (S_ISREG(status.st_mode)) return "is a regular file";
  if (S_ISCHR(status.st_mode)) return "is a character device that is no terminal";
  return "is neither a socket nor a terminal";
}

Finding ExecutableFile(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return {false, path + ": " + SystemError()};
  // A directory usually has its execute bits set and would pass the access test below.
  if (!S_ISREG(status.st_mode)) return {false, path + " is not a regular file"};
  if (access(path.c_str(), X_OK) != 0) return {false, path + " is not executable"};
  return {true, path};
}

}  // namespace

// Empty when both are terminals. Otherwise it describes the first that is not, output before
// input: with output piped away the answer is "standard output is a pipe".
std::string OwnTerminalMissing() {
  for (const auto& [fd, name] : {std::pair{STDOUT_FILENO, "standard output"},
                                 std::pair{STDIN_FILENO, "standard input"}}) {
    if (isatty(fd)) continue;
    bool usable = false;
    return std::string(name) + " " + DescribeDescriptor(fd, usable);
  }
  return {};
}

Finding HostInspector::WritableDirectory(const std::string& hostPath) {
  struct stat status;
  if (stat(hostPath.c_str(), &status) != 0) return {false, hostPath + ": " + SystemError()};
  if (!S_ISDIR(status.st_mode)) return {false, hostPath + " is not a directory"};
  // Making a file in a directory takes both rights: write to add the name, execute to reach
  // through it.
  if (access(hostPath.c_str(), W_OK | X_OK) != 0) {
    return {false, hostPath + " is not writable: " + SystemError()};
  }
  return {true, hostPath + " is writable"};
}

// Finds a program much as a shell does. A name with a slash is a path, and a relative one starts
// at directory: "./tools/check" with "/srv/door" becomes "/srv/door/tools/check". A bare name is
// looked for in PATH.
Finding HostInspector::Executable(const std::string& program, const std::string& directory) {
  if (program.find('/') != std::string::npos) {
    const std::filesystem::path path = program[0] == '/' || directory.empty()
                                           ? std::filesystem::path(program)
                                           : std::filesystem::path(directory) / program;
    return ExecutableFile(path.lexically_normal().string());
  }
  const char* path = std::getenv("PATH");
  const std::string search = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    // With "/bin::/opt" the turns give "/bin" (start 0, end 4), an empty entry (5, 5) and "/opt"
    // (from 6, no further colon, so the rest is taken). An empty entry stands for the current
    // directory, by the old PATH convention.
    const std::size_t end = search.find(':', start);
    std::string folder = search.substr(start, end == std::string::npos ? end : end - start);
    if (folder.empty()) folder = ".";
    const Finding found = ExecutableFile(folder + "/" + program);
    // A file that is there but cannot be run does not end the search; a later folder may hold one
    // that can.
    if (found.ok) return found;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {false, program + " is not in PATH (" + search + ")"};
}

// Sorts the line by its prefix; whatever matches none is taken for a device path. For standard
// input and output the verdict is always good, because what they are now says nothing about the
// call.
Finding HostInspector::CallerLine(const std::string& line) {
  bool usable = false;
  if (line.empty() || line == "stdio") {
    const std::string in = DescribeDescriptor(0, usable);
    bool outUsable = false;
    const std::string out = DescribeDescriptor(1, outUsable);
    // Run from a shell these are the sysop's own terminal; the BBS gives the
    // door the caller's in their place.
    return {true, "standard input " + in + ", standard output " + out +
                      " now; under the BBS they are the caller's"};
  }
  if (line.starts_with("fd:")) {
    const int fd = DescriptorNumber(line.substr(3));
    if (fd < 0) return {false, line + " names no descriptor"};
    const std::string what = DescribeDescriptor(fd, usable);
    // Unlike the stdio case, the verdict depends on what the descriptor is now, so a pipe or a
    // closed number counts as a failure.
    return {usable, "descriptor " + std::to_string(fd) + " " + what +
                        " in this shell; the BBS must hand the door a socket or terminal there"};
  }
  if (line.starts_with("tcp:")) {
    const std::string address = line.substr(4);
    // The last colon divides host from port, so a host may contain colons: "[::1]:23" splits at 5
    // into "[::1]" and "23". An empty host or port is turned down; whether the port is a number is
    // not looked at.
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
      return {false, line + " is not tcp:HOST:PORT"};
    }
    return {true, "the door would connect to " + address.substr(0, colon) + " port " +
                      address.substr(colon + 1) + " (not tried)"};
  }
  if (line.starts_with("unix:")) {
    // The BBS makes its socket for each call, so none need be there now.
    sockaddr_un address;
    if (!UnixAddress(line.substr(5), address)) {
      return {false, line + " names no Unix socket path (empty, or longer than a socket's name)"};
    }
    return {true, "the door would connect to the Unix socket " + line.substr(5) + " (not tried)"};
  }
  // A device: opened without waiting for carrier and without becoming the
  // controlling terminal, then closed at once.
  bool terminal = false;
  {
    const UniqueFd device(open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!device.valid()) return {false, line + " does not open: " + SystemError()};
    terminal = isatty(device.get()) != 0;
  }
  // Something like /dev/null opens well enough but cannot carry a call.
  if (!terminal) return {false, line + " opens but is not a terminal device"};
  return {true, line + " opens (a terminal device)"};
}

Finding HostInspector::WritableLog(const std::string& hostPath) {
  const Result<Done> writable = EventLogWritable(hostPath);
  if (!writable) return {false, "log " + hostPath + ": " + writable.failure().text};
  return {true, "log " + hostPath};
}

ToolAnswer HostInspector::ToolCheck(const std::vector<std::string>& argv,
                                    const std::string& directory, std::int32_t timeoutSeconds) {
  // A check says a line or two: only the first few kilobytes are read, and
  // they go to a file of no name, so a tool that chatters never waits for a
  // reader.
  constexpr std::size_t kMostBytes = 4096;
  ToolAnswer answer;
  const UniqueFd nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const UniqueFd output(open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // The answer goes back as it was made, with no output. This also happens where the temporary
  // directory's filesystem does not support O_TMPFILE.
  if (!nothing.valid() || !output.valid()) return answer;  // not started
  ChildWatch watch;
  watch.timeoutSeconds = timeoutSeconds;
  watch.workingDirectory = directory;
  // The tool reads end of file at once from /dev/null. Its output and errors share one open file
  // and so one offset, which keeps them from overwriting each other.
  answer.result = RunChildProgram(argv, ChildStdio{nothing.get(), output.get(), output.get()}, watch);
  answer.output.resize(kMostBytes);
  // pread starts at 0 whatever the offset is; the tool's writes have moved the shared one to the
  // end, where a plain read would find nothing.
  const ssize_t n = pread(output.get(), answer.output.data(), answer.output.size(), 0);
  // Trims the buffer to what came: 30 bytes read leave 30 of the 4096, and a failed read (-1)
  // leaves none.
  answer.output.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return answer;
}

}  // namespace kestra
