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

// A BBS package as DOOR32.SYS line 4 names it (its leading word, then a
// version), with what it is known to write that the door must know of. Only
// the packages of the table are named: ENiGMA writes the board's own name
// there, and nothing is guessed from a name the table does not hold.
struct Door32Writer {
  struct Version {
    int major = 0;
    int minor = 0;
  };
  const char* leadingWord;  // exactly as written: "WWIV", "Synchronet"
  Version from;             // the first version the row covers
  Version before;           // the first it covers no more
  // Line 9 holds the seconds left, not the minutes.
  bool secondsInLine9;
  // A door on its standard I/O gets comm type 0 (local) for every caller.
  bool localForStandardIo;
  // Its socket doors get the caller's bytes with telnet taken out and byte
  // 255 escaped by the BBS itself.
  bool telnetHandled;
};
struct Door32WriterFound {
  const Door32Writer* writer = nullptr;  // nullptr: no package of the table
  std::string version;                   // as written: "5.9.0", "3.20a"
};
// The package of the table whose leading word and version DOOR32.SYS line 4
// carries; none for any other drop file.
Door32WriterFound FindDoor32Writer(const CallRecord& record);
// Mends what the drop file's writer is known to write wrongly (WWIV 5's
// seconds in line 9 become minutes); returns what it did, for the log once
// a call, or empty when it did nothing.
std::string MendWritersQuirks(CallRecord& record);

}  // namespace kestra
