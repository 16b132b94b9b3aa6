// The host's answers for `kestra --check`.
#pragma once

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

}  // namespace kestra
