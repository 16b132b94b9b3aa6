// What `kestra --check` asks of the host about a door directory without
// changing anything: whether a directory is writable, a program executable,
// and what the caller's line would be.
#pragma once

#include <string>

namespace kestra {

struct Finding {
  bool ok = false;
  std::string text;  // what was found, or why not
};

class HostInspection {
 public:
  virtual ~HostInspection() = default;
  // The process may create files in the directory.
  virtual Finding WritableDirectory(const std::string& hostPath) = 0;
  // The program as a shell would find it: a name without "/" in PATH, else
  // the path from the directory; ok when it is a regular file that may be
  // executed. text is the path found, or why none was.
  virtual Finding Executable(const std::string& program, const std::string& directory) = 0;
  // The caller's line as KESTRA_LINE names it ("stdio", "fd:N",
  // "tcp:HOST:PORT", "unix:PATH" or a device): descriptors are described as
  // they are now, a device is opened and closed again, an address is never
  // connected to.
  virtual Finding CallerLine(const std::string& line) = 0;
  // Whether the log at the path could take a line: the file opened for
  // appending when it exists, else its directory able to take a new one.
  // Nothing is created. text is "log PATH", with ": why not" when it could not.
  virtual Finding WritableLog(const std::string& hostPath) = 0;
};

}  // namespace kestra
