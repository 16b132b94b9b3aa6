// The drop-file reader: the command line and the BBS's drop file become the
// call record, or the program ends with the drop-file error on the console.
#pragma once

#include <string>
#include <vector>

#include "app/call_record.h"
#include "platform/machine_services.h"

namespace kestra {

// arguments are the program's, after its name. On a missing or unrecognised
// drop file: console cleared, an empty line and the error line printed, then
// ProgramEnd{0} is thrown.
CallRecord ReadDropFile(MachineServices& machine, const std::vector<std::string>& arguments);
// The drop file's path as the sysop wrote it on the command line: the whole
// first argument when it names an existing file (a BBS here passes a path
// with a blank in it as one argument); otherwise the arguments as one text,
// leading blanks skipped, cut at the first blank or tab, as a DOS command
// tail was; empty for a local call.
std::string DropFilePathAsGiven(MachineServices& machine, const std::vector<std::string>& arguments);
// Find-first for a regular file matching the path.
bool FEXIST(MachineServices& machine, const std::string& path);

}  // namespace kestra
