// The sysop's log of what happened in calls: one line per event, appended by
// every node that shares a door directory.
#pragma once

#include <string_view>

namespace kestra {

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Appends the line, stamped with the wall clock's local time and ended; a
  // line that cannot be written is lost without a word, since the log is
  // where words would go.
  virtual void Append(std::string_view line) = 0;
};

}  // namespace kestra
