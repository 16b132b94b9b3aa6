// `kestra --check`: the door directory read as a call would read it, with
// nothing changed, and a report of what a call would stumble over.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/forms/posting.h"
#include "platform/host_check.h"

namespace kestra {

struct CheckSettings {
  // The command line's words after --check, as a BBS would pass them to a
  // call; none: no drop file to check.
  std::vector<std::string> dropFile;
  MailToolSettings mail;
  // The caller's line KESTRA_LINE gives for a drop file's line hint (a
  // DOOR32.SYS handle as "fd:N", else empty).
  std::function<std::string(const std::string& lineHint)> lineFor;
  // KESTRA_LINE is set: the call is remote on that line whatever the drop
  // file says.
  bool lineNamed = false;
  // KESTRA_TELNET=1: the door speaks telnet on a socket line.
  bool telnet = false;
  // The log a call would write (an absolute path); empty: the door keeps none.
  std::string logPath;
  // KESTRA_DECISION_TOOL; empty: none.
  std::string decisionTool;
  // KESTRA_NODE as set; empty when unset.
  std::string nodeSetting;
};

// Writes the report, one finding a line, and returns 0 when a call would run
// cleanly, 1 when not. The current directory is the door directory.
int CheckDoorDirectory(HostInspection& host, const CheckSettings& settings, std::string& report);

// Whether the screen file stays inside the door's 80 x 23 window: false when
// showing it would scroll the window.
bool ScreenFitsWindow(const std::string& bytes);

}  // namespace kestra
