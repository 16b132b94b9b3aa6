// The sysop's ANSI screens, shown whole, with the optional AppendAnsi prompt.
#pragma once

#include <string>

#include "app/forms/config.h"
#include "door/door.h"

namespace kestra {

// Directory + baseName + ".ans", created empty when missing, sent unchanged.
// With noPrompt 0 and a non-blank AppendAnsi: line end, the prompt, a wait for
// Enter, another line end.
void ShowScreenFile(Door& door, const IniConfig& config, const std::string& baseName,
                    int noPrompt);
// Takes keys until Enter; all others ignored and not shown.
void WaitForEnter(Door& door);

}  // namespace kestra
