// The host's answers for `kestra --check`.
#pragma once

#include <string>

#include "platform/host_check.h"

namespace kestra {

class HostInspector final : public HostInspection {
 public:
  Finding WritableDirectory(const std::string& hostPath) override;
  Finding Executable(const std::string& program, const std::string& directory) override;
  Finding CallerLine(const std::string& line) override;
  Finding WritableLog(const std::string& hostPath) override;
  ToolAnswer ToolCheck(const std::vector<std::string>& argv, const std::string& directory,
                       std::int32_t timeoutSeconds) override;
};

// Why the door's own standard input and output cannot be a local call's
// screen and keyboard ("standard output is a pipe"); empty when both are
// terminals.
std::string OwnTerminalMissing();

}  // namespace kestra
