// The lines of the sysop's log as the door program words them: each names the
// node and the caller, then what happened.
#pragma once

#include <string>
#include <string_view>

#include "app/call_record.h"

namespace kestra {

// "node 3 "John Smith": TEXT"; with no record yet (the drop file is still
// being read) "node - (no caller yet): TEXT". The caller's name is turned from
// CP437 into UTF-8 and every control character is taken out of name and text,
// so that nothing a caller or a file holds can start a false line in the log.
std::string CallEventLine(const CallRecord* record, std::string_view text);

// What the log and `kestra --check` say of a drop file that makes the call
// local while KESTRA_LINE is unset.
std::string LocalDropFileWarning();

// "DORINFO", "DOOR32.SYS", ... "local call"; "no drop file" for -1.
std::string DropFileKindName(int kind);
// The emulation the door library will use for the graphics code: ASCII, ANSI
// or AVATAR.
std::string EmulationName(const std::string& graphicsCode);

}  // namespace kestra
