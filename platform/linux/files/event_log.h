// kestra.log: the sysop's log as a file in the door directory.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/event_log.h"

namespace kestra {

// Opens the file for each line and closes it again, so that a rotated log is
// picked up without a signal, and writes each line with one write at the end
// of the file, so that nodes appending at once never mix their lines. Created
// owner-only, like the applications.
class FileEventLog final : public EventLog {
 public:
  explicit FileEventLog(std::string path) : path_(std::move(path)) {}
  void Append(std::string_view line) override;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Where the log goes: KESTRA_LOG when set ("none": nowhere, returned as ""),
// else kestra.log; a relative path is taken from the current directory now,
// so a posting that changes directory does not move the log.
std::string EventLogPathFromEnvironment();

// "2026-12-23 22:10:05 +0100": the wall clock's local time with its offset.
std::string LocalTimeStamp();

}  // namespace kestra
