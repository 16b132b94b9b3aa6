// What the door knows of the caller and the line, and the door library's
// tables built from it.
#pragma once

#include <cstdint>
#include <string>

#include "door/door_tables.h"
#include "platform/machine_services.h"

namespace kestra {

enum DropFileKind : int {
  kDropFileMissing = -1,
  kDropFileLocal = 0,
  kDropFileDorinfo = 1,
  kDropFileDoorSys = 2,
  kDropFileInfoBbs = 3,
  kDropFileCallinfo = 4,
  kDropFileSfDat = 5,
  kDropFileChainTxt = 6,
  kDropFilePcboardSys = 7,
  kDropFileDoor32Sys = 8,
};

struct CallRecord {
  std::string dropFilePath = "No file Name";  // command line, upper-cased
  int dropFileKind = kDropFileLocal;
  std::string userName = "Unknown";  // every format; ProperName at start-up
  std::string connectText = "0 BAUD,N,8,1";
  std::string commPort = "0";      // "0": local call
  std::string graphicsCode = "2";  // GraphicsMode as text; may be empty
  std::string minutesLeft = "180";
  std::int16_t nodeNumber = 0;  // DORINFO line 6, DOOR32.SYS line 11, or KESTRA_NODE
  // DOOR32.SYS: the line the BBS handed over ("fd:5"), used when KESTRA_LINE
  // is unset; empty for every other kind.
  std::string lineHint;
  // Who the caller is to the BBS, where the drop file says (empty where not):
  // the user record number (DOOR32.SYS line 5, DOOR.SYS line 26, CHAIN.TXT and
  // SFDOORS.DAT line 1), the handle (DOOR32.SYS line 7, CHAIN.TXT line 2) and
  // the BBS as it names itself (DOOR32.SYS line 4), CP437 as written.
  std::string userNumber;
  std::string userHandle;
  std::string bbsName;
};

// Whether the record makes a local call: port 0 (or no number), as the door
// library reads it.
bool IsLocalCall(const CallRecord& record);
// A line the sysop names (KESTRA_LINE) is the caller's whatever the drop file
// says (port 0, DOOR32.SYS comm type 0, "LOCAL", "TRUE"): such a record gets
// port 1, so the door library opens the line and never takes the caller's keys
// for the sysop's. A call without a drop file stays the sysop's own local call.
// True when the drop file had said local.
bool TakeNamedLine(CallRecord& record);

// KESTRA_NODE names the node when the drop file gives none (its format
// carries no node number, or it says 0): for the node marker file, the log
// and the register. A node the drop file gives stands. What became of the
// setting, for the sysop:
enum class NodeSetting {
  kUnset,      // empty
  kTaken,      // the record's node is now the setting's
  kDropFiles,  // the drop file's node stands
  kRefused,    // not a node number (digits, 0 to 32767): node 0 stays
};
NodeSetting TakeNodeSetting(CallRecord& record, const std::string& setting);
// What the sysop is told of a setting that was not used; empty when it was
// used or unset.
std::string NodeSettingNotice(NodeSetting outcome, const std::string& setting,
                              const CallRecord& record);

struct DoorTables {
  DoorMessages messages;
  DoorOptions options;
};

// Rewrites record.userName with ProperName, then fills both tables (with the
// status template, which needs the multitasker answer).
DoorTables BuildDoorTables(CallRecord& record, MachineServices& machine);
// Door message 24: 80 columns with the emulation tag at 66 and the
// multitasker tag at 74.
std::string StatusTemplate(const std::string& graphicsCode, int multitasker);

}  // namespace kestra
