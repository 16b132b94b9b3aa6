// The sysop's ANSI screens, shown whole, with the optional AppendAnsi prompt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/forms/config.h"
#include "door/door.h"
#include "platform/result.h"

namespace kestra {

// Directory + baseName + ".ans", created empty when missing, sent unchanged.
// With noPrompt 0 and a non-blank AppendAnsi: line end, the prompt, a wait for
// Enter, another line end.
void ShowScreenFile(Door& door, const IniConfig& config, const std::string& baseName, int noPrompt);
// The door's own prompt before a wait for Enter, where the sysop's AppendAnsi
// is not at hand or is blank.
inline constexpr const char* kEnterPrompt = "Press ENTER to continue...";
// Takes keys until Enter; all others ignored and not shown.
void WaitForEnter(Door& door);

// Files the door only reads but that may be missing (kestra.ini, screen files,
// the caption file) are opened for reading and writing first, which leaves an
// empty file behind. The sysop learns of each file created so, since an empty
// screen or kestra.ini left behind hides the cause on the next call.
struct SysopFile {
  bool created = false;       // it was missing and is now there, empty
  Result<std::string> bytes;  // the whole file, or why it cannot be read
};
SysopFile ReadSysopFile(Door& door, const std::string& dosPath);
// The same for a screen or the caption file: empty when it cannot be read,
// which the sysop is told ("PATH is a named pipe; taken as empty").
std::string ReadFileCreatingEmpty(Door& door, const std::string& dosPath);
// The lines of a text: each ends at LF with an optional CR before it; a last
// line without a line end counts too.
std::vector<std::string> TextLines(std::string_view text);

}  // namespace kestra
