// What `kestra --check` asks of the host about a door directory without
// changing anything: whether a directory is writable, a program executable,
// and what the caller's line would be.
#pragma once

#include <string>
#include <vector>

#include "platform/machine_services.h"

namespace kestra {

struct Finding {
  bool ok = false;
  std::string text;  // what was found, or why not
};

// How a tool's check ended, and what it wrote.
struct ToolAnswer {
  CommandResult result;
  std::string output;  // its first few kilobytes, output and error together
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
  // A tool's own check mode: argv run in the directory, reading nothing,
  // for at most timeoutSeconds.
  virtual ToolAnswer ToolCheck(const std::vector<std::string>& argv, const std::string& directory,
                               std::int32_t timeoutSeconds) = 0;
};

}  // namespace kestra
