// The drop-file reader: the command line and the BBS's drop file become the
// call record, or the program ends with the drop-file error on the console.
#pragma once

#include <string>

#include "app/call_record.h"
#include "platform/machine_services.h"

namespace kestra {

// commandLine is the program's arguments as one text. On a missing or
// unrecognised drop file: console cleared, an empty line and the error line
// printed, then ProgramEnd{0} is thrown.
CallRecord ReadDropFile(MachineServices& machine, const std::string& commandLine);
// The drop file's path as the sysop wrote it on the command line: leading
// blanks skipped, cut at the first blank or tab; empty for a local call.
std::string DropFilePathAsGiven(const std::string& commandLine);
// Find-first for a regular file matching the path.
bool FEXIST(MachineServices& machine, const std::string& path);

}  // namespace kestra
