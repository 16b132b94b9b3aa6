// kestra.log: the sysop's log as a file in the door directory.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/event_log.h"
#include "platform/result.h"

namespace kestra {

// Opens the file for each line and closes it again, so that a rotated log is
// picked up without a signal, and writes each line with one write at the end
// of the file, so that nodes appending at once never mix their lines. Created
// owner-only, like the applications, and opened by the record files' link
// rule; it may also be a terminal, another character device, a pipe or a
// socket the door was given (/dev/stderr), which is written without waiting.
class FileEventLog final : public EventLog {
 public:
  // trouble: told "log PATH: reason" when a line cannot be written, once
  // for each new reason, since the log itself cannot say so.
  explicit FileEventLog(std::string path, std::function<void(const std::string&)> trouble = {})
      : path_(std::move(path)), trouble_(std::move(trouble)) {}
  void Append(std::string_view line) override;
  const std::string& Path() const { return path_; }

 private:
  Result<Done> Write(const std::string& text);

  std::string path_;
  std::function<void(const std::string&)> trouble_;
  std::string lastTrouble_;
};

// Where the log goes: KESTRA_LOG when set ("none": nowhere, returned as ""),
// else kestra.log; a relative path is taken from the current directory now,
// so a posting that changes directory does not move the log.
std::string EventLogPathFromEnvironment();

// Whether a line could be written to the log at the path, found out without
// creating or changing anything: the file is opened for appending when it
// exists, else its directory must take a new file.
Result<Done> EventLogWritable(const std::string& path);

// "2026-12-23 22:10:05 +0100": the wall clock's local time with its offset.
std::string LocalTimeStamp();

}  // namespace kestra
